#include "core/tarnova_app.h"

#include "core/client_base.h"
#include "core/disk_storage.h"
#include "core/log.h"
#include "core/memory_format.h"

#include <libtarnova/api.h>
#include <libtarnova/plain.h>

#include <QThread>

#include <boost/format.hpp>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <stdexcept>

namespace tarnova {

namespace {
TarnovaApp* appPointer = nullptr;
} // namespace

const char* appStatusName(AppStatus status) {
    switch (status) {
    case AppStatus::initialized:
        return "initialized";
    case AppStatus::started:
        return "started";
    case AppStatus::login:
        return "login";
    case AppStatus::loading_apps:
        return "loading_apps";
    case AppStatus::discover_network_interfaces:
        return "discover_network_interfaces";
    case AppStatus::network_map:
        return "network_map";
    case AppStatus::waiting_remote_config:
        return "waiting_remote_config";
    case AppStatus::running:
        return "running";
    case AppStatus::do_logout:
        return "do_logout";
    case AppStatus::logout:
        return "logout";
    }
    return "unknown";
}

TarnovaApp::TarnovaApp(int& argc, char** argv, CommandLineInterface* commandLine)
    : QApplication(argc, argv), commandLine_(commandLine) {
    connect(this, &QCoreApplication::aboutToQuit, this, &TarnovaApp::onAboutToQuit, Qt::DirectConnection);
}

TarnovaApp::~TarnovaApp() {
    networkMapTask_.waitForFinished();
    // A client base still running here (a start-up that ended early) is joined by its own destructor.
    clientBase_.reset();
    if (appPointer == this) {
        appPointer = nullptr;
    }
}

TarnovaApp* TarnovaApp::instance() {
    return appPointer;
}

void TarnovaApp::setInstance(TarnovaApp* app) {
    appPointer = app;
}

void TarnovaApp::init(DiskStorage* storage) {
    if (storage_ != nullptr) {
        throw std::runtime_error("App already initialized");
    }
    storage_ = storage;
    if (isOptionSet("print-memory-usage")) {
        memoryUsageTimer_ = new QTimer(this);
        memoryUsageTimer_->setTimerType(Qt::PreciseTimer);
        memoryUsageTimer_->setInterval(1000);
        connect(memoryUsageTimer_, &QTimer::timeout, this, &TarnovaApp::reportMemoryUsage);
        memoryUsageTimer_->start();
    }
    if (commandLine_ != nullptr && !commandLine_->portalApi.empty()) {
        portalAddress_ = QStringLiteral("https://") + QString::fromStdString(commandLine_->portalApi);
    } else {
        portalAddress_ = QString::fromLatin1(kDefaultPortalAddress);
    }
    staging_ = commandLine_ != nullptr && commandLine_->ws == kStagingWebService;
    // The update check before the client base arrives with the updater; until then every start is direct.
    QTimer::singleShot(0, this, [this]() { initClientBase(true); });
}

void TarnovaApp::initClientBase(bool firstStart) {
    awaitingSignIn_ = true;
    if (storage_ != nullptr) {
        storage_->user.email.setCacheEnabled(false);
        storage_->user.auth_token_enc2.setCacheEnabled(false);
        storage_->user.jwt_token.setCacheEnabled(false);
    }
    clientBase_ = std::make_shared<ClientBase>();
    static const CommandLineInterface noOptions;
    if (!clientBase_->init(commandLine_ != nullptr ? *commandLine_ : noOptions)) {
        throw std::runtime_error("Cannot initialize client base");
    }
    auto api = clientBase_->api();
    clientBase_->runOnIoThreadAndWait([this, api]() { applyRoutingSettings(api); });
    if (firstStart) {
        emit started();
    } else {
        emit restarted();
    }
    sessionActive_ = true;
    setStatus(AppStatus::started);
}

void TarnovaApp::applyRoutingSettings(const std::shared_ptr<libtarnova::API>& api) {
    if (storage_ == nullptr || !api) {
        return;
    }
    auto& routes = storage_->routes;
    api->set_multibridge_routes(routes.dual_bridge.read().toBool());
    api->set_high_udp_ports(routes.high_udp_ports.read().toBool());
    api->set_qualitative_socket_qos(routes.high_qos.read().toBool());
    (void)api->set_background_routes_update(routes.realtime_optimization.read().toBool());
    if (auto filter = api->get_background_ping_smart_optimization_filter__threadsafe()) {
        filter->enabled.exchange(routes.smart_optimization2.read().toBool());
    }
}

void TarnovaApp::setStatus(AppStatus status) {
    if (status == status_) {
        return;
    }
    status_ = status;
    emit statusChanged(status);
    logDebugFormat(boost::format("App status: %1%") % appStatusName(status));
}

const std::string& TarnovaApp::coreLibraryVersion() {
    if (coreLibraryVersionKnown_) {
        return coreLibraryVersion_;
    }
    coreLibraryVersionKnown_ = true;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&tarnova_error_to_string), &info) == 0 || info.dli_fname == nullptr) {
        return coreLibraryVersion_;
    }
    char resolved[PATH_MAX];
    std::string file = ::realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    file = file.substr(file.rfind('/') + 1);
    auto so = file.find(".so.");
    if (so == std::string::npos) {
        return coreLibraryVersion_;
    }
    std::string version = file.substr(so + 4);
    if (version.size() > 2 && version.compare(version.size() - 2, 2, ".0") == 0) {
        version.resize(version.size() - 2);
    }
    coreLibraryVersion_ = version;
    return coreLibraryVersion_;
}

void TarnovaApp::onAboutToQuit() {
    logDebug("About to quit");
    quitRequested_ = true;
    stopAndLogout(true);
}

void TarnovaApp::stopAndLogout(bool wait) {
    (void)wait; // there is no proxy yet to wait for
    if (stopInProgress_ || !sessionActive_) {
        return;
    }
    stopInProgress_ = true;
    shutdownStep();
}

void TarnovaApp::shutdownStep() {
    if (status_ == AppStatus::logout) {
        return;
    }
    setStatus(AppStatus::do_logout);
    if (!networkMapTask_.isFinished()) {
        logDebug("Waiting for network map task to finish...");
        networkMapTask_.waitForFinished();
    }
    logDebug("Logout");
    setStatus(AppStatus::logout);
    emit onLogout();
    if (clientBase_) {
        clientBase_->join();
        clientBase_.reset();
    }
    stopInProgress_ = false;
    emit loggedOut();
    sessionActive_ = false;
    if (quitRequested_) {
        QCoreApplication::quit();
    } else {
        initClientBase(false);
    }
}

void TarnovaApp::requestQuit(bool force) {
    (void)force; // nothing is relayed yet, so there is no running optimisation to confirm
    quitRequested_ = true;
    if (quitDeadline_ == nullptr) {
        quitDeadline_ = new QTimer(this);
        quitDeadline_->setSingleShot(true);
        connect(quitDeadline_, &QTimer::timeout, this, []() {
            logWarning("Sign-out did not finish in time; quitting anyway");
            QCoreApplication::quit();
        });
        quitDeadline_->start(quitDeadlineMs_);
    }
    if (sessionActive_) {
        stopAndLogout(false);
    } else if (!stopInProgress_) {
        QCoreApplication::quit();
    }
}

bool TarnovaApp::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        onEventHandlerException(e.what());
    } catch (...) {
        onEventHandlerException("unknown exception");
    }
    return false;
}

void TarnovaApp::onEventHandlerException(const std::string& what) {
    logError("Exception in event handler: " + what);
    if (stopInProgress_ && quitRequested_) {
        // The tear-down itself failed: its own deadline still ends the run.
        return;
    }
    QMetaObject::invokeMethod(this, [this]() { requestQuit(true); }, Qt::QueuedConnection);
}

void TarnovaApp::showMainWindow() {
    logDebug("Main window requested; the user interface is not loaded");
}

void TarnovaApp::reportMemoryUsage() {
    platform::ProcessMemoryCounters now;
    if (!platform::processMemoryCounters(now)) {
        return;
    }
    const auto& was = lastMemory_;
    logInfo("Memory usage: working set " + formatByteSize(now.workingSetSize) +
            formatByteSizeDelta(was.workingSetSize, now.workingSetSize) + ", peak working set " +
            formatByteSize(now.peakWorkingSetSize) +
            formatByteSizeDelta(was.peakWorkingSetSize, now.peakWorkingSetSize) + ", private " +
            formatByteSize(now.pagefileUsage) + formatByteSizeDelta(was.pagefileUsage, now.pagefileUsage) +
            ", peak private " + formatByteSize(now.peakPagefileUsage) +
            formatByteSizeDelta(was.peakPagefileUsage, now.peakPagefileUsage) + ", page faults " +
            std::to_string(now.pageFaultCount) + formatCountDelta(was.pageFaultCount, now.pageFaultCount));
    lastMemory_ = now;
}

} // namespace tarnova
