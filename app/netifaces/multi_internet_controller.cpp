#include "netifaces/multi_internet_controller.h"

#include "core/log.h"
#include "core/run_on_main_thread.h"
#include "netifaces/netifaces_host.h"

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrent>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarnova {

MultiInternetController::MultiInternetController(NetworkInterfacesModel* model,
                                                 GamePageNetworkInterfacesModel* gamePageModel,
                                                 NetworkInterfacesHost* host, QObject* parent)
    : AsyncController(parent), interfacesModel_(model), gamePageModel_(gamePageModel), host_(host) {
    discoveryDebounceTimer.setInterval(1000);
    discoveryDebounceTimer.setSingleShot(true);
    connect(interfacesModel_, &NetworkInterfacesModel::miInterfaceDisconnected, this,
            &MultiInternetController::interfaceDisconnected);
    connect(interfacesModel_, &NetworkInterfacesModel::miInterfacesModelChanged, this,
            &MultiInternetController::onMiInterfacesModelChanged);
    connect(interfacesModel_, &NetworkInterfacesModel::discoveryStarted, this,
            &MultiInternetController::onDiscoveryStarted);
    connect(interfacesModel_, &NetworkInterfacesModel::discoveryFinished, this,
            &MultiInternetController::onDiscoveryFinished);
    connect(&discoveryDebounceTimer, &QTimer::timeout, this, &MultiInternetController::onDiscoveryPeriodEnded);
    if (host_ != nullptr) {
        connect(host_, &NetworkInterfacesHost::enableMultiInternetChanged, this,
                &MultiInternetController::enableMultiInternetChanged);
    }
}

MultiInternetController::~MultiInternetController() = default;

bool MultiInternetController::enableMultiInternet() const {
    return host_ != nullptr && host_->isMultiInternetEnabled();
}

void MultiInternetController::setEnableMultiInternet(bool val) {
    if (host_ != nullptr) {
        host_->setMultiInternetEnabled(val);
    }
}

void MultiInternetController::resetEnableMultiInternet() {
    if (enableMultiInternet()) {
        setProperty("enableMultiInternet", false);
    }
}

void MultiInternetController::setIpAddressRenewNeeded(bool value) {
    if (ipAddressRenewNeeded_ != value) {
        ipAddressRenewNeeded_ = value;
        emit ipAddressRenewNeededChanged(value);
    }
}

QStringList MultiInternetController::getEnabledInterfaces() const {
    QStringList names;
    if (!enableMultiInternet()) {
        return names;
    }
    for (const auto& record : interfacesModel_->miInterfaces()) {
        if (record->miEnabled()) {
            names.append(record->name);
        }
    }
    return names;
}

void MultiInternetController::enableNetworkInterface(int ifindex, bool enable) {
    interfacesModel_->enableMultiInternetInterface(ifindex, enable);
}

void MultiInternetController::onMiInterfacesModelChanged() {
    int enabled = 0;
    int active = 0;
    for (const auto& record : interfacesModel_->miInterfaces()) {
        enabled += record->miEnabled() ? 1 : 0;
        active += record->isMiReady() ? 1 : 0;
    }
    if (enabled != numEnabledInterfaces_) {
        numEnabledInterfaces_ = enabled;
        emit numEnabledInterfacesChanged(enabled);
    }
    if (active != numActiveInterfaces_) {
        numActiveInterfaces_ = active;
        emit numActiveInterfacesChanged(active);
    }
    emit networkInterfacesModelChanged(interfacesModel_->miInterfacesModel());
}

void MultiInternetController::onDiscoveryStarted() {
    if (enableMultiInternet() && !interfacesDiscoveryRunning_) {
        interfacesDiscoveryRunning_ = true;
        emit interfacesDiscoveryRunningChanged(true);
    }
    discoveryDebounceTimer.stop();
}

void MultiInternetController::onDiscoveryFinished() {
    discoveryDebounceTimer.start();
}

void MultiInternetController::onDiscoveryPeriodEnded() {
    if (interfacesDiscoveryRunning_) {
        interfacesDiscoveryRunning_ = false;
        emit interfacesDiscoveryRunningChanged(false);
    }
    if (enableMultiInternet()) {
        emit finished();
    }
}

void MultiInternetController::restartInterfacesDiscovery() {
    if (!enableMultiInternet()) {
        return;
    }
    if (renewInProgress_) {
        logDebug("Discovery requested during IP renew \u2014 scheduling deferred restart.");
        discoveryRestartPending_ = true;
        return;
    }
    discoveryRestartPending_ = false;
    interfacesModel_->stopMonitoring();
    interfacesModel_->startMonitoring();
}

void MultiInternetController::renewIpAddresses() {
    if (renewInProgress_) {
        return;
    }
    logDebug("Renewing IP addresses");
    ipAddressRenewNeeded_ = false;
    renewInProgress_ = true;
    emit ipAddressRenewNeededChanged(false);
    interfacesModel_->pauseConnectivityCheck(10000);

    // Each known interface asks the system for a new lease on its own; nothing is released machine-wide and
    // no program is started.
    std::vector<uint32_t> indices;
    for (const auto& record : interfacesModel_->interfaces()) {
        indices.push_back(record->index);
    }
    QPointer<MultiInternetController> self(this);
    std::shared_ptr<platform::netif::Backend> backend = interfacesModel_->sharedBackend();
    QtConcurrent::run([backend, indices] {
        for (const uint32_t index : indices) {
            const int error = backend->renew_addresses(index);
            if (error == ENOTSUP) {
                logInfoFormat(boost::format("Renewing the addresses of interface #%1% is not available on this "
                                            "system") %
                              index);
            } else if (error != 0) {
                logErrorFormat(boost::format("Renewing the addresses of interface #%1% failed: %2%") % index %
                               std::strerror(error));
            }
        }
        return true;
    }).then(QtFuture::Launch::Sync, [self](bool) {
        // The controller lives on the GUI thread and may be destroyed while the renewal runs: it is tested
        // there, never dereferenced or posted to from the worker thread.
        runOnMainThread(QCoreApplication::instance(), [self] {
            if (self) {
                QTimer::singleShot(self->renewSettleMs, self.data(), [self] { self->onRenewSettled(); });
            }
        });
    });
}

void MultiInternetController::onRenewSettled() {
    renewInProgress_ = false;
    if (discoveryRestartPending_) {
        logDebug("Running deferred discovery after IP renew.");
        restartInterfacesDiscovery();
    } else {
        logDebug("IP renew completed \u2014 no pending discovery.");
    }
}

bool MultiInternetController::setInterfaceMetric(int family, uint32_t interfaceIndex, uint32_t metric) {
    const int error = interfacesModel_->backend().set_interface_metric(family, interfaceIndex, metric);
    if (error != 0) {
        logErrorFormat(boost::format("Setting interface #%1% (#%2%) metric to %3% failed: %4%") % interfaceIndex %
                       (family == AF_INET ? "IPv4" : "IPv6") % metric % error);
        if (error == EPERM || error == EACCES) {
            logError("[NetworkInterfaces] Interface priorities not available: needs network administration rights");
        }
        return false;
    }
    return true;
}

bool MultiInternetController::setNetworkInterfacesPriorities(const QVariantMap& priorities) {
    const std::vector<NetworkInterfacesModel::InterfacePtr> records = interfacesModel_->miInterfaces();
    std::vector<int> order(records.size(), 0);
    for (auto it = priorities.cbegin(); it != priorities.cend(); ++it) {
        bool ok = false;
        const int priority = it.value().toInt(&ok);
        if (!ok || priority <= 0) {
            logErrorFormat(boost::format("Invalid interface priority for %1%: %2%") % it.key().toStdString() %
                           it.value().toString().toStdString());
            return false;
        }
        auto found = std::find_if(records.begin(), records.end(),
                                  [&](const auto& record) { return record->macAddress == it.key(); });
        if (found == records.end()) {
            logErrorFormat(boost::format("Interface with mac address %1% not found") % it.key().toStdString());
            return false;
        }
        order[static_cast<std::size_t>(found - records.begin())] = priority;
    }
    if (std::find(order.begin(), order.end(), 0) != order.end()) {
        logError("Not all the interfaces priorities have been specified");
        return false;
    }
    struct RefreshAtEnd {
        NetworkInterfacesModel* model;
        ~RefreshAtEnd() { model->refreshMetrics(); }
    } refresh{interfacesModel_};

    const InterfaceMetrics table = readInterfaceMetrics(interfacesModel_->backend());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        const auto metric = static_cast<uint32_t>(order[i] + 9);
        logDebugFormat(boost::format("Set interface %1% (#%2%) metric to %3%") % record->name.toStdString() %
                       record->index % metric);
        if (!setInterfaceMetric(AF_INET, record->index, metric) ||
            !setInterfaceMetric(AF_INET6, record->index, metric)) {
            return false;
        }
        // Route metrics set here last until the interface's configuration is applied again; the system keeps
        // no per-interface settings key we could write them to.
        const auto entry = table.constFind(record->index);
        if (entry == table.cend() || entry->guid.isEmpty()) {
            logErrorFormat(boost::format("Cannot persist interface %1% (#%2%) priority across reboots") %
                           record->name.toStdString() % record->index);
        }
    }
    ipAddressRenewNeeded_ = true;
    emit ipAddressRenewNeededChanged(true);
    return true;
}

} // namespace tarnova
