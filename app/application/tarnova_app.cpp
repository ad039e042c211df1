#include "application/tarnova_app.h"

#include "account/account.h"
#include "account/digest.h"
#include "application/app_updater.h"
#include "application/capture_proxy.h"
#include "application/session_apps.h"
#include "application/subsystem_hosts.h"
#include "apps/recent_apps.h"
#include "capture/flow_judge.h"
#include "core/blur_interface.h"
#include "core/client_base.h"
#include "core/disk_storage.h"
#include "core/error_interface.h"
#include "core/log.h"
#include "core/memory_format.h"
#include "core/message_dialog.h"
#include "core/run_on_main_thread.h"
#include "dns/domain_name_server.h"
#include "interception/connection.h"
#include "interception/local_server.h"
#include "interception/packet_redirection_method.h"
#include "interception/proxy_conn_owner.h"
#include "netifaces/game_page_network_interfaces_model.h"
#include "netifaces/network_interfaces_model.h"
#include "routes/network_map.h"
#include "routes/rtt_samples.h"
#include "shaper/shaper_host.h"
#include "shaper/traffic_shaper.h"

#include "platform/instance_lock/reboot_marker.h"
#include "platform/netif/netif.h"
#include "platform/process/rights.h"

#include <libtarnova/api.h>
#include <libtarnova/servers.h>
#include <libtarnova/webservice.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQuickWindow>
#include <QUrl>
#include <QWindow>
#include <QtConcurrent>

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tarnova {

namespace {

// The core library's socket and web-service callbacks: plain functions without state. Each copies what it needs
// and posts the handler to the GUI thread; nothing is posted when there is no application object.
void socketCreated(const libtarnova::BridgePoolSocketStartupInfo* info) {
    TarnovaApp* app = TarnovaApp::instance();
    if (app == nullptr || info == nullptr) {
        return;
    }
    runOnMainThread(app, [app, copy = *info]() { app->onSocketCreated(copy); });
}

void socketClosed(const std::shared_ptr<libtarnova::BridgePoolSocket>& socket) {
    TarnovaApp* app = TarnovaApp::instance();
    if (app == nullptr) {
        return;
    }
    const libtarnova::BridgePoolSocket* address = socket.get();
    runOnMainThread(app, [app, address]() { app->onSocketClosed(address); });
}

void socketDeleted(libtarnova::BridgePoolSocket* socket) {
    TarnovaApp* app = TarnovaApp::instance();
    if (app == nullptr) {
        return;
    }
    const libtarnova::BridgePoolSocket* address = socket;
    runOnMainThread(app, [app, address]() { app->onSocketClosed(address); });
}

void socketRttMeasured(const std::shared_ptr<libtarnova::BridgePoolSocket>& socket, libtarnova::Ping ping) {
    TarnovaApp* app = TarnovaApp::instance();
    if (app == nullptr) {
        return;
    }
    runOnMainThread(app, [app, socket, ping]() { app->onSocketRttMeasured(socket.get(), ping); });
}

void authenticationExpired() {
    TarnovaApp* app = TarnovaApp::instance();
    if (app != nullptr) {
        runOnMainThread(app, [app]() { app->onAuthenticationExpired(); });
    }
}

void passwordExpiredNotice() {
    TarnovaApp* app = TarnovaApp::instance();
    if (app != nullptr) {
        runOnMainThread(app, [app]() { app->onPasswordExpired(); });
    }
}

void subscriptionDays(int days) {
    TarnovaApp* app = TarnovaApp::instance();
    if (app != nullptr) {
        runOnMainThread(app, [app, days]() { emit app->subscriptionDaysReceived(days); });
    }
}

const char* kAuthenticationExpiredText = "Your session has ended because the account was signed in elsewhere.";
const char* kPasswordExpiredText = "Your password has expired. Please sign in with a new password.";

} // namespace

TarnovaApp::TarnovaApp(int& argc, char** argv, CommandLineInterface* commandLine) : AppFrame(argc, argv, commandLine) {
    qRegisterMetaType<AppStatus>();
    qRegisterMetaType<std::shared_ptr<Connection>>();
    qRegisterMetaType<std::shared_ptr<Socket>>();
    // The name the socket signals' argument is known by outside this namespace.
    qRegisterMetaType<std::shared_ptr<Socket>>("std::shared_ptr<Socket>");
    connect(this, &QCoreApplication::aboutToQuit, this, &TarnovaApp::onAboutToQuit, Qt::DirectConnection);
}

TarnovaApp::~TarnovaApp() {
    if (proxy_) {
        proxy_->stopForDestruction();
    }
    networkMapTask_.waitForFinished();
    // Callbacks of a core library that outlives this object must find no application to post to.
    tarnova_callback_connection_socket_created = nullptr;
    tarnova_callback_connection_socket_closed = nullptr;
    tarnova_callback_connection_socket_deleted = nullptr;
    tarnova_callback_connection_socket_rtt_measured = nullptr;
    tarnova_webservice_on_authentication_expired = nullptr;
    tarnova_webservice_on_password_expired = nullptr;
    tarnova_webservice_on_subscription_days_received = nullptr;
    if (AccountHost::instance() == accountHost_) {
        AccountHost::install(nullptr);
    }
    if (NetworkInterfacesHost::instance() == interfacesHost_) {
        NetworkInterfacesHost::setInstance(nullptr);
    }
    connections_.clear();
    proxy_.reset();
    domainNameServer_.reset();
    account_.reset();
    // Whoever still holds the shaper, no limit stays on the system after the program.
    stopFlowControls();
}

TarnovaApp* TarnovaApp::instance() {
    return qobject_cast<TarnovaApp*>(AppFrame::instance());
}

bool TarnovaApp::isOptionSet(const char* name) const {
    return tarnova::isOptionSet(name);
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

    accountHost_ = new ApplicationAccountHost(this);
    AccountHost::install(accountHost_);
    interfacesHost_ = new ApplicationInterfacesHost(this);
    NetworkInterfacesHost::setInstance(interfacesHost_);
    networkInterfacesModel_ = new NetworkInterfacesModel(platform::netif::linux_backend(), interfacesHost_, this);
    gamePageNetworkInterfacesModel_ = new GamePageNetworkInterfacesModel(networkInterfacesModel_, this);

    detectPacketRedirectionMethods();
    multiInternetEnabled_ = storage_->replication.is_enabled.read().toBool();
    if (multiInternetEnabled_) {
        const PacketRedirectionChoice method = packetRedirectionMethod();
        if (!method.valid || method.method != DivertDriver::nfsdk) {
            multiInternetEnabled_ = false;
        }
    }
    connect(this, &TarnovaApp::divertDriverChanged, this, &TarnovaApp::onDivertDriverChanged);

    tarnova_callback_connection_socket_created = &socketCreated;
    tarnova_callback_connection_socket_closed = &socketClosed;
    tarnova_callback_connection_socket_deleted = &socketDeleted;
    tarnova_callback_connection_socket_rtt_measured = &socketRttMeasured;
    tarnova_webservice_on_authentication_expired = &authenticationExpired;
    tarnova_webservice_on_password_expired = &passwordExpiredNotice;
    tarnova_webservice_on_subscription_days_received = &subscriptionDays;

    if (!proxyFactory_) {
        proxyFactory_ = [this]() {
            return std::make_shared<CaptureProxy>(flowJudge_, domainNameServer_,
                                                  shaperHost_ != nullptr ? shaperHost_->current() : nullptr);
        };
    }
    staging_ = commandLine_ != nullptr && commandLine_->ws == kStagingWebService;
    QTimer::singleShot(0, this, [this]() {
        if (isOptionSet("skip-update") || isOptionSet("debug-banners")) {
            initClientBase(true);
        } else {
            startUpdateCheck();
        }
    });
}

void TarnovaApp::startUpdateCheck() {
    if (appUpdater_ == nullptr) {
        appUpdater_ = new AppUpdater(commandLine_, this);
    }
    emit checkUpdates(false);
    connect(
        appUpdater_, &AppUpdater::updates_checked, appUpdater_,
        [this](const std::optional<AppUpdaterResponse>& response) { onUpdatesChecked(response); },
        Qt::DirectConnection);
    appUpdater_->startCheck();
}

void TarnovaApp::onUpdatesChecked(const std::optional<AppUpdaterResponse>& response) {
    if (quitRequested_) {
        QCoreApplication::quit();
    }
    if (response) {
        // Nothing here installs a program: the new version is announced and the start goes on with this one.
        const QString version = QString::fromStdString(response->version);
        logNotice("[AppUpdater] Version " + response->version +
                  " is available; install it through the system's package manager");
        QTimer::singleShot(0, this, [this, version]() {
            emit updateAvailable(version);
            showInfo(tr("Update available"),
                     tr("Tarnova %1 is available. Install it through your system's package manager.").arg(version));
        });
    }
    QTimer::singleShot(0, this, [this]() {
        emit checkUpdates(true);
        if (!quitRequested_) {
            initClientBase(true);
        }
    });
}

void TarnovaApp::initClientBase(bool firstStart) {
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
    clientBase_->run_in_io_thread([this, api]() { applyRoutingSettings(api); });
    if (shaperHost_ == nullptr) {
        shaperHost_ = new ShaperHost(storage_, this);
    }
    if (!flowControlProvider_) {
        const QString marker = storage_ != nullptr
                                   ? QFileInfo(storage_->database.databaseName()).absolutePath() + "/flow_controls"
                                   : QString();
        flowControlProvider_ = systemFlowControl(marker);
    }
    if (firstStart && flowControlProvider_->removeLeftovers) {
        flowControlProvider_->removeLeftovers();
    }
    TrafficShaper::Environment shaping;
    shaping.storage = storage_;
    // Asked when shaping is switched on: nothing is set up on the system while it is off.
    const QPointer<TarnovaApp> guard(this);
    shaping.flowControlSource = [guard]() -> std::shared_ptr<platform::flow_control::Backend> {
        if (!guard || !guard->flowControlProvider_->start) {
            return nullptr;
        }
        guard->stopFlowControls();
        FlowControlLease lease = guard->flowControlProvider_->start();
        guard->flowControlStop_ = std::move(lease.stop);
        return lease.backend;
    };
    shaping.io = clientBase_->ioContext();
    shaping.packetMethod = [this]() -> std::optional<DivertDriver> {
        const PacketRedirectionChoice choice = packetRedirectionMethod();
        return choice.valid ? std::optional<DivertDriver>(choice.method) : std::nullopt;
    };
    shaperHost_->setCurrent(std::make_shared<TrafficShaper>(std::move(shaping)));
    emit trafficShaperLoaded();
    if (firstStart) {
        emit started();
    } else {
        emit restarted();
    }
    clientBaseReady_ = true;
    setStatus(AppStatus::started);
}

void TarnovaApp::stopFlowControls() {
    if (auto stop = std::exchange(flowControlStop_, nullptr)) {
        stop();
    }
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

DialogCallback* TarnovaApp::showError(const QString& title, const QString& text) {
    logErrorFormat(boost::format("Error: %1% - %2%") % title.toStdString() % text.toStdString());
    return ErrorInterface::instance()->addDialog(title, text, 3, QString(), QString(), false, QString());
}

DialogCallback* TarnovaApp::showInfo(const QString& title, const QString& text) {
    logInfoFormat(boost::format("Info: %1% - %2%") % title.toStdString() % text.toStdString());
    return ErrorInterface::instance()->addDialog(title, text, 1, QString(), QString(), false, QString());
}

void TarnovaApp::showNotification(const QString& title, const QString& text, int type) {
    const QString typeName = dialogTypeName(type);
    logInfoFormat(boost::format("Notification [%1%]: %2% - %3%") % typeName.toStdString() % title.toStdString() %
                  text.toStdString());
    emit ErrorInterface::instance()->displayNotification(title, text, typeName);
}

MessageDialog* TarnovaApp::askTurnOff() {
    MessageDialog* dialog = MessageDialog::create(
        tr("Turn off Tarnova optimization"),
        tr("All active connections will be stopped. You won’t be able to optimize any applications until the toggle "
           "is turned back on."),
        tr("Do you want to continue?"), tr("Cancel"), tr("Yes, turn off?"), false);
    dialog->show();
    return dialog;
}

// Session.

bool TarnovaApp::keepPingRule(const std::optional<AuthenticationPingRule>& rule) {
    if (pingRuleKept_) {
        return false;
    }
    pingRuleKept_ = true;
    pingRule_ = rule;
    if (!rule) {
        logDebug("Initial ping rule is not defined");
    }
    return true;
}

void TarnovaApp::onLoggedIn(const QString& sessionId) {
    domainNameServer_ = std::make_shared<DomainNameServer>();
    sessionId_ = sessionId;
    loadTotalConnections();
    if (!statsRequested_) {
        requestStats();
        statsRequested_ = true;
    }
    emit loggedIn();
}

// The network-map start of a session.

bool TarnovaApp::startNetworkMap(QSharedPointer<InitialData> data) {
    if (networkMap_ || appsRegistry_ != nullptr || !data) {
        return false;
    }
    networkMap_ = std::make_shared<NetworkMap>(clientBase_);
    networkMap_->load_servers(*data);
    cities_ = std::move(data->cities);
    data->cities.clear();
    sessionData_ = data;

    // What the apps ask of the rest of the program. The DNS server is held weakly: the apps may ask from the
    // packet thread while a sign-out releases it.
    auto environment = std::make_shared<AppEnvironment>();
    std::weak_ptr<DomainNameServer> dns = domainNameServer_;
    environment->findDomain = [dns](const std::string& name) -> std::shared_ptr<domain_name_server::SniffedRecord> {
        auto server = dns.lock();
        return server ? server->find_domain(name) : nullptr;
    };
    QSharedPointer<InitialData> servers = data;
    environment->findFinalServer = [servers](int32_t id) -> std::optional<FinalServerInfo> {
        for (const FinalServer& fs : servers->finalServers) {
            if (fs.id == id) {
                return FinalServerInfo{fs.id,          fs.name,      fs.alias,         fs.groupAlias,
                                       fs.countryCode, fs.continent, fs.canProxifyIpv6};
            }
        }
        return std::nullopt;
    };
    // The apps' route questions go to the session's network map, held weakly: an app may ask from another
    // thread while a sign-out releases the map. Without the map nothing is known.
    std::weak_ptr<NetworkMap> routes = networkMap_;
    environment->hasRoutesTo = [routes](int32_t fs, bool preferLocal, bool preferIpv6, int32_t count,
                                        uint32_t requester) {
        auto map = routes.lock();
        if (!map) {
            return true;
        }
        // Only an app on a static final server asks, and such an app has no community server chosen: the
        // requester is the app itself.
        const RouteSet found = map->get_best_routes(
            libtarnova::FinalServerID(fs), libtarnova::Port(NetworkMap::kDefaultPort), preferLocal, preferIpv6,
            static_cast<std::size_t>(std::max(count, 0)), libtarnova::AppID(static_cast<int32_t>(requester)));
        return std::any_of(found.begin(), found.end(), [](const auto& entry) { return !entry.second.empty(); });
    };
    environment->bestPingForRule = [routes](const RouteRequest& request, int32_t fs) -> std::optional<int32_t> {
        auto map = routes.lock();
        if (!map) {
            return std::nullopt;
        }
        OptimizedPingParams params;
        params.prefer_local_bridges = request.prefer_local_bridges ? 1 : 0;
        params.prefer_ipv6_routes = request.prefer_ipv6_routes ? 1 : 0;
        params.tcp_connection_routes = request.tcp_total;
        params.udp_connection_routes = request.udp_total;
        params.target = request.requester;
        return map->get_best_ping_for_rule(params, libtarnova::FinalServerID(fs),
                                           libtarnova::Port(NetworkMap::kDefaultPort));
    };
    appEnvironment_ = environment;

    AppsRegistryContext context;
    context.storage = storage_;
    context.loadingInterrupted = [this]() {
        return quitRequested_ || status_ == AppStatus::do_logout || status_ == AppStatus::logout;
    };
    context.showError = [this](const QString& title, const QString& text) { showError(title, text); };
    context.proxifyTools = commandLine_ != nullptr ? commandLine_->proxifyTools : std::string();
    context.findFinalServer = environment->findFinalServer;
    context.findFinalServerByAlias = [servers](const std::string& alias) -> std::optional<FinalServerInfo> {
        for (const FinalServer& fs : servers->finalServers) {
            if (fs.alias == alias) {
                return FinalServerInfo{fs.id,          fs.name,      fs.alias,         fs.groupAlias,
                                       fs.countryCode, fs.continent, fs.canProxifyIpv6};
            }
        }
        return std::nullopt;
    };
    context.findFinalServerByDisplayName = [servers](const std::string& name) -> std::optional<FinalServerInfo> {
        for (const FinalServer& fs : servers->finalServers) {
            if (fs.name.toStdString() == name) {
                return FinalServerInfo{fs.id,          fs.name,      fs.alias,         fs.groupAlias,
                                       fs.countryCode, fs.continent, fs.canProxifyIpv6};
            }
        }
        return std::nullopt;
    };
    context.rulesOptions.verify = isOptionSet("verify-proxy-rules-from-ws");
    context.rulesOptions.showError = context.showError;
    appsRegistry_ = new AppsRegistry(std::move(context), this);
    connect(appsRegistry_, &AppsRegistry::error_occurred, this,
            [this](const QString& text) { showError(QStringLiteral("Apps registry error"), text); });
    connect(appsRegistry_, &AppsRegistry::app_region_not_found, this,
            [](App* app, const std::string& fsName, const std::string& fsCountry) {
                const std::string name = fsName;
                const std::string country = fsCountry;
                logInfoFormat(boost::format("Region '%1%' removed for app #%2%") % name % app->id().value);
                emit ErrorInterface::instance()->displayFsRemoved(app->id().value, app->name(), app->category(),
                                                                  QString::fromStdString(name),
                                                                  QString::fromStdString(country));
            });
    connect(appsRegistry_, &AppsRegistry::app_community_server_not_found, this,
            [](App* app, const std::string& csName) {
                logInfoFormat(boost::format("Community server '%1%' removed for app #%2%") % csName % app->id().value);
                emit ErrorInterface::instance()->displayCustomServerRemoved(
                    app->id().value, app->name(), app->category(), QString::fromStdString(csName));
            });
    connect(appsRegistry_, &AppsRegistry::app_asia_automatic_fs_continent, this, []() {
        logInfo("Detected at least one app configured in automatic FS mode with Asia continent");
        emit ErrorInterface::instance()->displayAsiaAutomaticFSDialog();
    });

    networkMapTaskRunning_ = true;
    // No remote configuration is fetched by this program yet, so the start never waits for one.
    if (webServiceUrlList_.isEmpty()) {
        logWarning("RemoteConfig not requested (no WS endpoints), proceeding without it");
    }
    waitingForRemoteConfig_ = false;

    DiskStorage* storage = storage_;
    QPointer<TarnovaApp> self(this);
    auto base = clientBase_;
    networkMapTask_ = QtConcurrent::run([storage, data]() -> std::shared_ptr<AppsData> {
                          // A failure here must not cut the chain: its last step is what a waiting sign-out resumes on.
                          try {
                              return prepareAppsData(storage, *data);
                          } catch (const std::exception& e) {
                              logError(std::string("Cannot prepare the session's apps: ") + e.what());
                              return nullptr;
                          }
                      })
                          .then([self, data, base](std::shared_ptr<AppsData> prepared) {
                              if (self) {
                                  runOnMainThread(self.data(), [self, data, prepared]() {
                                      if (self) {
                                          self->onAppsPrepared(data, prepared);
                                      }
                                  });
                              }
                          })
                          .then([self]() {
                              if (self) {
                                  runOnMainThread(self.data(), [self]() {
                                      if (self) {
                                          self->onNetworkMapTaskFinished();
                                      }
                                  });
                              }
                          });
    setStatus(AppStatus::loading_apps);
    return true;
}

void TarnovaApp::onAppsPrepared(const QSharedPointer<InitialData>& data, const std::shared_ptr<AppsData>& prepared) {
    if (status_ == AppStatus::do_logout || status_ == AppStatus::logout || appsRegistry_ == nullptr) {
        return;
    }
    if (!prepared) {
        showError(QStringLiteral("Apps registry error"), tr("The apps of this session could not be prepared"));
    }
    AppFactory factory;
    factory.datacenters = data->datacenters ? data->datacenters : std::make_shared<Datacenters>();
    factory.environment = appEnvironment_;
    if (prepared && !isOptionSet("debug-banners")) {
        factory.rules = std::move(prepared->rules);
        prepared->rules.clear();
        appsRegistry_->load_applications(factory, registryInputOf(*data), prepared->preferences);
        if (quitRequested_ || status_ == AppStatus::do_logout || status_ == AppStatus::logout) {
            return;
        }
        recentApps_ = new RecentApps(storage_, this);
        recentApps_->load(*appsRegistry_);
        std::shared_ptr<const RedirectorDns> redirectorDns;
        if (std::shared_ptr<DomainNameServer> dns = domainNameServer_) {
            auto names = std::make_shared<RedirectorDns>();
            std::weak_ptr<DomainNameServer> weak = dns;
            names->find_domain = [weak](const std::string& domain) -> std::function<bool(uint32_t)> {
                auto server = weak.lock();
                auto record = server ? server->find_domain(domain) : nullptr;
                if (!record) {
                    return {};
                }
                return [record](uint32_t address) {
                    std::array<uint8_t, 4> bytes;
                    std::memcpy(bytes.data(), &address, 4);
                    return record->contains_ipv4(bytes);
                };
            };
            names->add_simple_record = [weak](const std::string& host) -> std::function<std::optional<uint32_t>()> {
                auto server = weak.lock();
                auto record = server ? server->resolve_domain(host) : nullptr;
                if (!record) {
                    return {};
                }
                return [record]() { return record->get_address(); };
            };
            redirectorDns = names;
        }
        for (const auto& [id, app] : appsRegistry_->apps()) {
            if (redirectorDns) {
                app->setup_game_redirectors(redirectorDns);
            }
            connect(app, &App::enabled, this, [this, app]() { onAppStateChanged(app); });
            connect(app, &App::disabled, this, [this, app]() { onAppStateChanged(app); });
        }
    }
    emit appsLoaded();
    bool wait = false;
    if (multiInternetEnabled_) {
        logInfo("Waiting for multi-internet interfaces discovery to finish...");
        setStatus(AppStatus::discover_network_interfaces);
        wait = networkInterfacesModel_ != nullptr && !networkInterfacesModel_->isMonitoring();
    }
    if (networkInterfacesModel_ != nullptr) {
        networkInterfacesModel_->setPingRoutesAllowed(false);
        if (wait) {
            connect(networkInterfacesModel_, &NetworkInterfacesModel::miInterfacesApplied, this,
                    &TarnovaApp::onAppsLoaded, Qt::SingleShotConnection);
            networkInterfacesModel_->startMonitoring();
            return;
        }
        networkInterfacesModel_->startMonitoring();
    }
    onAppsLoaded();
}

void TarnovaApp::onNetworkMapTaskFinished() {
    networkMapTaskRunning_ = false;
    if (shutdownDeferred_) {
        shutdownDeferred_ = false;
        shutdownStep();
    }
}

void TarnovaApp::onAppsLoaded() {
    if (!waitingForRemoteConfig_) {
        proceedToNetworkMap();
        return;
    }
    logInfo("Waiting for remote config...");
    setStatus(AppStatus::waiting_remote_config);
}

void TarnovaApp::proceedToNetworkMap() {
    if (quitRequested_) {
        logDebug("Not running the network map, as app is closing");
        return;
    }
    emit startNetworkMapAfterLogin();
    setStatus(AppStatus::network_map);
    // No remote configuration exists here to list the overlay's apps.
    logWarning("Getting the remote config failed, the overlay will be unvailable");
}

void TarnovaApp::onInitialNetworkMapDone(bool success) {
    logDebug("On initial network map done...");
    if (status_ == AppStatus::do_logout || status_ == AppStatus::logout) {
        return;
    }
    if (success && appsRegistry_ != nullptr) {
        std::vector<App*> apps;
        for (const auto& [id, app] : appsRegistry_->apps()) {
            apps.push_back(app);
        }
        std::sort(apps.begin(), apps.end(), [](App* a, App* b) { return a->id().value < b->id().value; });
        for (App* app : apps) {
            if (!app->is_enabled() || !app->static_fs_has_no_routes()) {
                continue;
            }
            const auto fsId = app->get_static_fs_id();
            const auto server = fsId ? findFinalServer(*fsId) : std::nullopt;
            if (!server) {
                continue;
            }
            logInfoFormat(boost::format("FS '%1%' unavailable for app #%2%") % server->name.toStdString() %
                          app->id().value);
            emit ErrorInterface::instance()->displayFsUnavailable(app->id().value, app->name(), app->category(),
                                                                  server->name,
                                                                  QString::fromStdString(server->country_code));
        }
    }
    if (networkInterfacesModel_ != nullptr) {
        networkInterfacesModel_->setPingRoutesAllowed(true);
    }
    setStatus(AppStatus::running);
}

const CityInfo* TarnovaApp::findCity(int32_t id) const {
    auto found = cities_.find(id);
    return found == cities_.end() ? nullptr : &found->second;
}

std::optional<FinalServerInfo> TarnovaApp::findFinalServer(int32_t id) const {
    if (appEnvironment_ && appEnvironment_->findFinalServer) {
        return appEnvironment_->findFinalServer(id);
    }
    return std::nullopt;
}

void TarnovaApp::onAppStateChanged(App* app) {
    if (app != nullptr && recentApps_ != nullptr) {
        recentApps_->update_app_state(*app);
    }
}

void TarnovaApp::releaseSessionApps() {
    flowJudge_.reset();
    if (recentApps_ != nullptr) {
        recentApps_->deleteLater();
        recentApps_ = nullptr;
    }
    if (appsRegistry_ != nullptr) {
        delete appsRegistry_;
        appsRegistry_ = nullptr;
    }
    appEnvironment_.reset();
    sessionData_.reset();
    cities_.clear();
    waitingForRemoteConfig_ = false;
}

QNetworkAccessManager* TarnovaApp::networkAccessManager() {
    if (networkAccessManager_ == nullptr) {
        networkAccessManager_ = new QNetworkAccessManager(this);
        networkAccessManager_->setTransferTimeout(5000);
    }
    return networkAccessManager_;
}

void TarnovaApp::requestStats() {
    QNetworkRequest request(QUrl(webServiceAddress() + QLatin1String(kStatsPath)));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("X-Tarnova-Client", "desktop");
    QNetworkReply* reply = networkAccessManager()->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { onStatsReply(reply); });
}

void TarnovaApp::onStatsReply(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        logError("Cannot get tarnova stats: " + reply->errorString().toStdString());
        return;
    }
    statsJson_ = QString::fromUtf8(reply->readAll());
    emit tarnovaStatsJsonChanged(statsJson_);
}

QString TarnovaApp::portalApiUrl() const {
    return portalApiViaWebService() ? webServiceAddress() + QLatin1String(kPortalApiPath) : portalAddress_;
}

QString TarnovaApp::webServiceAddress() const {
    return webServiceUrlList_.isEmpty() ? QString::fromLatin1(kDefaultWebServiceAddress) : webServiceUrlList_.front();
}

void TarnovaApp::webServiceHostAndPort(QString& host, int& port) const {
    const QUrl url(webServiceAddress());
    host = url.host(QUrl::FullyDecoded);
    port = url.port(443);
}

QString TarnovaApp::recaptchaSiteKey() const {
    if (storage_ != nullptr) {
        const QString stored = storage_->state.recaptcha_site_key.read().toString();
        if (!stored.isEmpty()) {
            return stored;
        }
    }
    return staging_ ? QStringLiteral("6LcStagingKeyForTarnovaSignInPage000000")
                    : QStringLiteral("6LcTarnovaSignInPageSiteKey0000000000000");
}

QNetworkInformation* TarnovaApp::networkInformation() {
    if (!networkInformationLoaded_) {
        networkInformationLoaded_ = true;
        networkInformation_ = QNetworkInformation::instance();
        if (networkInformation_ == nullptr && QNetworkInformation::loadDefaultBackend()) {
            networkInformation_ = QNetworkInformation::instance();
        }
        if (networkInformation_ == nullptr) {
            logError("Cannot load network information backend");
        }
    }
    return networkInformation_;
}

QString TarnovaApp::totalConnectionsId() const {
    if (!account_) {
        return {};
    }
    const QByteArray identity = digestStdString(Sha256, account_->hardwareId).toHex();
    return QStringLiteral("%1@%2").arg(account_->userId).arg(QString::fromLatin1(identity));
}

void TarnovaApp::loadTotalConnections() {
    totalConnections_ = 0;
    if (storage_ == nullptr) {
        return;
    }
    const QJsonDocument document =
        QJsonDocument::fromJson(storage_->state.total_connections_json.read().toString().toUtf8());
    const QJsonValue value = document.object().value(totalConnectionsId());
    if (document.isObject() && value.isDouble()) {
        const auto count = value.toInteger(0);
        if (count > 0 && static_cast<double>(count) == value.toDouble()) {
            totalConnections_ = count;
        }
    }
}

void TarnovaApp::saveTotalConnections() {
    if (totalConnections_ == 0 || storage_ == nullptr) {
        return;
    }
    QJsonDocument document = QJsonDocument::fromJson(storage_->state.total_connections_json.read().toString().toUtf8());
    QJsonObject object = document.isObject() ? document.object() : QJsonObject();
    object.insert(totalConnectionsId(), static_cast<qint64>(totalConnections_));
    storage_->state.total_connections_json.write(
        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// Sign-out and quitting.

void TarnovaApp::logout(bool forget) {
    if (forget && storage_ != nullptr) {
        storage_->user.email.erase();
        storage_->user.auth_token_enc2.erase();
        storage_->user.jwt_token.erase();
    }
    stopAndLogout(false);
}

void TarnovaApp::requestQuit(bool force) {
    if (stopInProgress_) {
        logDebug("Stop already in progress");
        return;
    }
    logDebug("Close requested");
    if (!force && hasLiveConnections()) {
        MessageDialog* question = askTurnOff();
        connect(question, &MessageDialog::accepted, this, [this]() { requestQuit(true); });
        return;
    }
    if (networkInterfacesModel_ != nullptr) {
        networkInterfacesModel_->stopMonitoring();
    }
    BlurInterface::queueDisplayBlur(BlurInterface::instance(), tr("Closing Tarnova"), QString());
    quitRequested_ = true;
    armQuitDeadline();
    if (clientBaseReady_) {
        stopAndLogout(false);
    } else {
        // No client base (the update check still runs, or it ended early): nothing to sign out of. The update
        // check's answer quits as well when it comes first.
        QCoreApplication::quit();
    }
}

void TarnovaApp::armQuitDeadline() {
    if (quitDeadline_ != nullptr) {
        return;
    }
    // The sign-out sequence has no bound of its own (it waits for the proxy and the network-map task); quitting
    // gives it this long and then ends the run anyway.
    quitDeadline_ = new QTimer(this);
    quitDeadline_->setSingleShot(true);
    connect(quitDeadline_, &QTimer::timeout, this, []() {
        logWarning("Sign-out did not finish in time; quitting anyway");
        QCoreApplication::quit();
    });
    quitDeadline_->start(quitDeadlineMs_);
}

void TarnovaApp::onAboutToQuit() {
    logDebug("About to quit");
    quitRequested_ = true;
    stopAndLogout(true);
}

void TarnovaApp::stopAndLogout(bool wait) {
    if (stopInProgress_ || !clientBaseReady_) {
        return;
    }
    stopInProgress_ = true;
    if (account_ && account_->userId != 0) {
        saveTotalConnections();
    }
    if (!proxy_) {
        shutdownStep();
        return;
    }
    if (!quitRequested_) {
        BlurInterface::queueDisplayBlur(BlurInterface::instance(), tr("Stopping Proxy"), QString());
    }
    proxy_->stop();
    if (!wait) {
        return;
    }
    logWarning("Waiting for proxy to stop...");
    // Bounded like every quit: a proxy that never reports its stop does not keep the program alive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(quitDeadlineMs_);
    while (proxy_) {
        if (std::chrono::steady_clock::now() >= deadline) {
            logWarning("Proxy did not stop in time; going on without it");
            break;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    networkMapTaskRunning_ = false;
    logDebug("Logout");
    account_.reset();
    setStatus(AppStatus::logout);
    emit onLogout();
    if (accountHost_ != nullptr) {
        accountHost_->clearSession();
    }
    sessionId_.clear();
    if (networkInterfacesModel_ != nullptr) {
        networkInterfacesModel_->stopMonitoring();
    }
    releaseSessionApps();
    // Readers elsewhere may still hold it; its queries answer nothing once the client base below has stopped.
    networkMap_.reset();
    if (shaperHost_ != nullptr) {
        shaperHost_->setCurrent(nullptr);
    }
    stopFlowControls();
    if (domainNameServer_) {
        domainNameServer_->stop();
        domainNameServer_.reset();
    }
    if (clientBase_) {
        clientBase_->join();
        clientBase_.reset();
    }
    if (logoutTimer_ != nullptr) {
        logoutTimer_->stop();
        logoutTimer_->deleteLater();
        logoutTimer_ = nullptr;
        if (!quitRequested_) {
            QTimer::singleShot(100, this, []() { emit ErrorInterface::instance()->reuseDetected(); });
        }
    }
    pingRuleKept_ = false;
    pingRule_.reset();
    totalConnections_ = 0;
    stopInProgress_ = false;
    emit loggedOut();
    clientBaseReady_ = false;
    if (quitRequested_) {
        QCoreApplication::quit();
    } else {
        initClientBase(false);
    }
}

void TarnovaApp::on_mixpanel_events_send_completed() {
    logDebug("Mixpanel events send completed...");
    if (status_ == AppStatus::do_logout || status_ == AppStatus::logout) {
        shutdownStep();
    }
}

void TarnovaApp::on_icon_cache_completed() {
    logDebug("Icon cache completed...");
    if (status_ == AppStatus::do_logout || status_ == AppStatus::logout) {
        shutdownStep();
    }
}

void TarnovaApp::onAuthenticationExpired() {
    // A notice repeated while the forced sign-out is armed changes nothing: one sign-out per expiry.
    if (logoutTimer_ != nullptr) {
        return;
    }
    try {
        showNotification(applicationName(), tr(kAuthenticationExpiredText), 2);
        logoutTimer_ = new QTimer(this);
        connect(
            logoutTimer_, &QTimer::timeout, this, [this]() { logout(false); }, Qt::DirectConnection);
        logoutTimer_->start(forcedSignOutIntervalMs_);
        logWarning("Authentication expired; signing out in 10 seconds");
    } catch (const std::exception& e) {
        logError(std::string("Cannot handle the expired authentication: ") + e.what());
    }
}

void TarnovaApp::onPasswordExpired() {
    showNotification(applicationName(), tr(kPasswordExpiredText), 2);
    if (!passwordExpiredConnection_) {
        passwordExpiredConnection_ = connect(this, &TarnovaApp::restarted, this, [this]() {
            emit passwordExpired();
            disconnect(passwordExpiredConnection_);
            passwordExpiredConnection_ = {};
        });
    }
    logout(false);
    logWarning(kPasswordExpiredText);
}

void TarnovaApp::onEventHandlerException(const std::string& what) {
    logError("Exception in event handler: " + what);
    if (stopInProgress_ && quitRequested_) {
        // The tear-down itself failed: its own deadline still ends the run.
        return;
    }
    const QString text = QString::fromStdString(what);
    QMetaObject::invokeMethod(
        this,
        [this, text]() {
            showError(tr("Unexpected error"), text);
            requestQuit(true);
        },
        Qt::QueuedConnection);
}

// The proxy epoch.

bool TarnovaApp::startProxy() {
    if (status_ == AppStatus::do_logout || status_ == AppStatus::logout || proxy_) {
        return false;
    }
    const PacketRedirectionChoice method = packetRedirectionMethod();
    if (!method.valid) {
        if (isRebootRequired() && platform::canOpenTunDevice()) {
            // The packet-filter method waits for the restart that its installation asked for. This program does
            // not restart the machine itself: the dialog tells the user, and "Restart" is left to the system.
            DialogCallback* dialog = ErrorInterface::instance()->addDialog(
                tr("Restart needed"), tr("Please restart the system to use the NDIS driver"), 1, tr("Cancel"),
                tr("Restart"), false, QString());
            connect(dialog, &DialogCallback::rightButtonClicked, this,
                    []() { logNotice("A system restart was asked for; restart the system to finish it"); });
            return false;
        }
        showError(tr("Proxy error"), tr("No packet redirection methods available"));
        logError("No packet redirection methods available");
        return false;
    }
    if (!proxyFactory_) {
        showError(tr("Proxy error"), tr("Packet capture is not available in this build"));
        return false;
    }
    if (!proxyRestartPending_) {
        BlurInterface::queueDisplayBlur(BlurInterface::instance(), tr("Starting Proxy"), QString());
    }
    logDebug("Start proxy");
    // The packet side decides each new flow from the session's apps; without a loaded registry it has none.
    flowJudge_ = appsRegistry_ != nullptr
                     ? makeRegistryFlowJudge(*appsRegistry_, accountHost_ ? accountHost_->sessionIpGroups() : nullptr,
                                             !isOptionSet("dont-ignore-19216800"))
                     : nullptr;
    proxy_ = proxyFactory_();
    if (!proxy_) {
        showError(tr("Proxy error"), tr("Packet capture is not available in this build"));
        return false;
    }
    ProxyControl* proxy = proxy_.get();
    // Direct: the proxy emits it on this thread from inside start(), and the callbacks must be in place before
    // the local server accepts.
    connect(
        proxy, &ProxyControl::local_server_is_about_to_start, this,
        [this](const std::shared_ptr<LocalServer>& server) {
            if (server) {
                installConnectionCallbacks(*server);
            }
            emit local_server_is_about_to_start(server);
        },
        Qt::DirectConnection);
    if (auto* capture = qobject_cast<CaptureProxy*>(proxy)) {
        connect(capture, &CaptureProxy::winpkf_thread_is_about_to_start, this,
                &TarnovaApp::winpkf_thread_is_about_to_start, Qt::DirectConnection);
    }
    connect(proxy, &ProxyControl::stopped, this, &TarnovaApp::onProxyStopped);
    connect(proxy, &ProxyControl::generic_error_occurred, this, [this](const QString& text) {
        showError(tr("Proxy error"), text);
        if (proxy_) {
            proxy_->stop();
        }
    });
    connect(proxy, &ProxyControl::specific_error_occurred, this, &TarnovaApp::showProxyError);
    if (!proxy->start(method.method)) {
        return false;
    }
    logDebug("Proxy is now running");
    emit proxy_started(method.method);
    return true;
}

std::shared_ptr<WinpkFilterThread> TarnovaApp::winpkFilterThread() const {
    auto* capture = qobject_cast<CaptureProxy*>(proxy_.get());
    return capture != nullptr ? capture->winpkfThread() : nullptr;
}

void TarnovaApp::stopProxy(bool ask) {
    if (!proxy_) {
        return;
    }
    if (ask && hasLiveConnections()) {
        MessageDialog* question = askTurnOff();
        connect(question, &MessageDialog::accepted, this, [this]() { stopProxy(false); });
        return;
    }
    if (!proxyRestartPending_) {
        BlurInterface::queueDisplayBlur(BlurInterface::instance(), tr("Stopping Proxy"), QString());
    }
    logDebug("Stop proxy");
    proxy_->stop();
    proxyStopping_ = true;
    if (!proxyRestartPending_) {
        driverSwitchedForBadVersion_ = false;
    }
}

void TarnovaApp::onProxyStopped() {
    proxyStopping_ = false;
    if (proxy_) {
        logDebug("Proxy is now stopped");
        proxy_.reset();
        flowJudge_.reset();
        const auto remaining = connections_;
        for (const auto& connection : remaining) {
            onConnectionClosed(connection);
        }
        connections_.clear();
        emit proxy_stopped();
    }
    processConnectionCounts_.clear();
    if (proxyRestartPending_) {
        QTimer::singleShot(0, this, [this]() { restartProxy(); });
    }
    if (stopInProgress_) {
        if (networkMapTaskRunning_) {
            shutdownDeferred_ = true;
        } else {
            shutdownStep();
        }
    }
}

void TarnovaApp::restartProxy() {
    if (!proxyRestartPending_) {
        logDebug("Restart proxy");
        const PacketRedirectionChoice method = packetRedirectionMethod();
        if (!method.valid) {
            return;
        }
        const QString name = method.method == DivertDriver::winpkf ? QStringLiteral("NDIS") : QStringLiteral("WFP");
        BlurInterface::queueDisplayBlur(BlurInterface::instance(), tr("Changing Packet Redirection"),
                                        tr("to %1").arg(name));
    }
    if (proxyStopping_) {
        proxyRestartPending_ = true;
        BlurInterface::queueHideBlur(BlurInterface::instance());
    } else if (proxy_) {
        proxyRestartPending_ = true;
        stopProxy(false);
    } else {
        proxyRestartPending_ = false;
        startProxy();
        BlurInterface::queueHideBlur(BlurInterface::instance());
    }
}

void TarnovaApp::showProxyError(int ec) {
    if (ec < 0 || ec > 2) {
        throw std::runtime_error("Unknown proxy error code: " + std::to_string(ec));
    }
    if (ec == 0) {
        showError(tr("Proxy error"), tr("Tarnova driver is not installed or failed to load. Please reboot your machine "
                                        "and reinstall Tarnova, if the error persists, contact our support."));
        stopProxy(false);
        return;
    }
    if (ec == 2) {
        showError(tr("Proxy"), tr("A bad driver version was detected. Please reinstall Tarnova, and if the problem "
                                  "persists, contact our support."));
        if (isPacketRedirectionMethodAvailable(DivertDriver::winpkf)) {
            storage_->packetRedirection.method2.write(packetRedirectionMethodToString(DivertDriver::winpkf));
            emit divertDriverChanged(DivertDriver::winpkf);
            driverSwitchedForBadVersion_ = true;
            restartProxy();
        } else {
            stopProxy(false);
        }
        return;
    }
    const PacketRedirectionChoice method = packetRedirectionMethod();
    if (!method.valid) {
        return;
    }
    if (method.method == DivertDriver::winpkf && isPacketRedirectionMethodAvailable(DivertDriver::nfsdk) &&
        !driverSwitchedForBadVersion_) {
        showNotification(tr("Proxy is inactive"),
                         tr("Seems that a Firewall is blocking Tarnova driver. The packet redirection method will be "
                            "changed in an attempt to solve the problem."),
                         2);
        logWarning("Firewall blocked Tarnova. Switching to NFSDK.");
        storage_->packetRedirection.method2.write(packetRedirectionMethodToString(DivertDriver::nfsdk));
        emit divertDriverChanged(DivertDriver::nfsdk);
        restartProxy();
        return;
    }
    showNotification(tr("Proxy is inactive"), tr("Firewall blocked Tarnova."), 2);
    showError(tr("Proxy is inactive"), tr("Firewall blocked Tarnova.") + QStringLiteral("\n\n") +
                                           tr("Please disable Firewall or add Tarnova to exceptions. If error persist "
                                              "contact our support."));
}

// Packet redirection and multi-internet.

PacketRedirectionChoice TarnovaApp::packetRedirectionMethod() {
    if (storage_ == nullptr) {
        return {};
    }
    const QString stored = storage_->packetRedirection.method2.read().toString();
    const bool automatic = stored == QLatin1String("auto");
    const DivertDriver preferred = storage_->preferredPacketRedirectionMethod();
    if (isPacketRedirectionMethodAvailable(preferred)) {
        return {preferred, true};
    }
    const DivertDriver other = preferred == DivertDriver::winpkf ? DivertDriver::nfsdk : DivertDriver::winpkf;
    if (!isPacketRedirectionMethodAvailable(other)) {
        return {preferred, false};
    }
    // The stored choice is rewritten, and the change announced, only when it really changes: a binding that
    // reads the method must not write and signal on every read.
    const QString otherText = packetRedirectionMethodToString(other);
    if (!automatic && stored != otherText) {
        storage_->packetRedirection.method2.write(otherText);
        emit divertDriverChanged(other);
    }
    return {other, true};
}

bool TarnovaApp::setMultiInternetEnabled(bool enable) {
    if (enable == multiInternetEnabled_) {
        return false;
    }
    if (enable) {
        const PacketRedirectionChoice method = packetRedirectionMethod();
        if (!method.valid || method.method != DivertDriver::nfsdk) {
            logError("Cannot enable multi-internet without WFP");
            return false;
        }
    }
    logDebugFormat(boost::format("Multi-internet changed: enabled=%1%") % enable);
    multiInternetEnabled_ = enable;
    if (storage_ != nullptr) {
        storage_->replication.is_enabled.write(enable);
    }
    emit enableMultiInternetChanged(enable);
    if (networkInterfacesModel_ != nullptr) {
        networkInterfacesModel_->rediscover();
    }
    return true;
}

bool TarnovaApp::onDivertDriverChanged(DivertDriver driver) {
    if (!multiInternetEnabled_ || driver == DivertDriver::nfsdk) {
        return multiInternetEnabled_;
    }
    logInfo("Disabling multi-internet, as the driver changed");
    return setMultiInternetEnabled(false);
}

bool TarnovaApp::isRebootRequired() {
    if (rebootRequiredKnown_) {
        return rebootRequired_;
    }
    std::string error;
    const std::string folder = platform::userLockDirectory(error);
    rebootRequired_ = !folder.empty() && platform::isRebootMarkerHeld(folder);
    rebootRequiredKnown_ = true;
    return rebootRequired_;
}

bool TarnovaApp::markRebootRequired() {
    if (isRebootRequired()) {
        return true;
    }
    rebootRequiredKnown_ = false;
    // By its absolute path next to this program, never by a bare name that the search path would resolve.
    const std::string program =
        QCoreApplication::applicationDirPath().toStdString() + "/" + platform::kRebootMarkerProgram;
    std::string error;
    if (!platform::startRebootMarker(program, error, &rebootMarkerPid_)) {
        logError("Cannot start the restart marker: " + error);
        return false;
    }
    return true;
}

// Connection bookkeeping.

void TarnovaApp::installConnectionCallbacks(LocalServer& server) {
    QPointer<TarnovaApp> guard(this);
    TarnovaApp* app = this;
    server.on_connection_rejected = [guard, app](const std::shared_ptr<Connection>& connection, const char* reason) {
        if (!guard) {
            return;
        }
        const QString text = QString::fromLatin1(reason != nullptr ? reason : "");
        runOnMainThread(app, [app, connection, text]() { app->onConnectionRejected(connection, text); });
    };
    server.on_connection_created = [guard, app](const std::shared_ptr<Connection>& connection) {
        if (guard) {
            runOnMainThread(app, [app, connection]() { app->onConnectionCreated(connection); });
        }
    };
    // Pings watch for spikes only while the shaper waits for one; the epoch's shaper is the client base's.
    std::weak_ptr<TrafficShaper> epochShaper = shaperHost_ != nullptr ? shaperHost_->current() : nullptr;
    server.shape_only_on_slow = [epochShaper]() {
        const auto shaper = epochShaper.lock();
        return shaper && shaper->is_enabled() && shaper->is_only_on_slow();
    };
    server.on_high_rtt_detected = [guard, app]() {
        if (!guard) {
            return;
        }
        runOnMainThread(app, [app]() {
            if (app->shaperHost_ == nullptr) {
                return;
            }
            if (const auto shaper = app->shaperHost_->current()) {
                shaper->enable_temporarily();
            }
        });
    };
    server.on_connection_closing = [guard, app](const std::shared_ptr<Connection>& connection) {
        if (!guard) {
            return;
        }
        // The sockets are taken now, on the I/O thread, while the pool still holds them.
        std::vector<std::shared_ptr<libtarnova::BridgePoolSocket>> sockets;
        for (const auto& record : app->socketsOfConnection(connection->id.value)) {
            if (auto socket = record->bridgeSocket.lock()) {
                sockets.push_back(std::move(socket));
            }
        }
        runOnMainThread(app, [app, connection, sockets]() { app->sendConnectionEndReport(connection, sockets); });
    };
    server.on_connection_closed = [guard, app](const std::shared_ptr<Connection>& connection) {
        if (!guard) {
            return;
        }
        runOnMainThread(app, [app, connection]() {
            QTimer::singleShot(1000, app, [app, connection]() { app->onConnectionClosed(connection); });
        });
    };
}

void TarnovaApp::onConnectionCreated(const std::shared_ptr<Connection>& connection) {
    connections_.push_back(connection);
    if (auto* capture = qobject_cast<CaptureProxy*>(proxy_.get())) {
        capture->watchConnection(connection);
    }
    startReportsSent_[connection->id.value] = false;
    const int lifetime = isOptionSet("debug-report") ? 10 : 60;
    logDebugFormat(boost::format("[Connection #%1%] Required lifetime to send report is %2% seconds") %
                   connection->id.value % lifetime);
    std::weak_ptr<Connection> weak = connection;
    QTimer::singleShot(static_cast<int>(lifetime * 1000 * reportLifetimeScale_), this,
                       [this, weak]() { sendConnectionStartReport(weak); });
    ++totalConnections_;
    emit connection_created(connection);
    const ProcessID pid = connection->owner ? connection->owner->pid : 0;
    if (processConnectionCounts_[pid]++ == 0) {
        onFirstConnectionOfProcess(connection);
    }
}

void TarnovaApp::onFirstConnectionOfProcess(const std::shared_ptr<Connection>& connection) {
    const ProcessID pid = connection->owner ? connection->owner->pid : 0;
    std::string name;
    if (connection->owner) {
        for (wchar_t c : connection->owner->name) {
            name += static_cast<char>(c & 0xff);
        }
    }
    logDebugFormat(boost::format("Created the first bridge for process %1% (%2%) at FS #%3%") % pid % name %
                   (connection->pool && connection->pool->get_fs() ? connection->pool->get_fs()->id.value : 0));
    emit first_app_connection_created(connection);
    if (storage_ != nullptr && storage_->general.display_notifications.read().toBool()) {
        showNotification(QString(), tr("Running: %1 (%2)").arg(QString::fromStdString(name)).arg(pid), 1);
    }
}

void TarnovaApp::sendConnectionStartReport(const std::weak_ptr<Connection>& weak) {
    auto connection = weak.lock();
    if (!connection || connection->closed.load()) {
        return;
    }
    // The event service that carries connection reports is not part of this build: the report is not sent,
    // and no end report follows.
    logError("Cannot send connection start report because event sender does not exist");
}

void TarnovaApp::sendConnectionEndReport(const std::shared_ptr<Connection>& connection,
                                         const std::vector<std::shared_ptr<libtarnova::BridgePoolSocket>>& sockets) {
    (void)sockets;
    if (!startReportSent(connection->id.value)) {
        return;
    }
    logError("Cannot send connection end report because event sender does not exist");
}

bool TarnovaApp::startReportSent(uint32_t connectionId) const {
    auto found = startReportsSent_.find(connectionId);
    return found != startReportsSent_.end() && found->second;
}

void TarnovaApp::onConnectionRejected(const std::shared_ptr<Connection>& connection, const QString& reason) {
    (void)connection;
    if (reason == QLatin1String(kFinalServerOfflineReason)) {
        logWarning("BS notified that used FS is offline");
        return;
    }
    showNotification(QStringLiteral("Connected rejected"), reason, 3);
}

void TarnovaApp::onConnectionClosed(std::shared_ptr<Connection> connection) {
    connection->closed.store(true);
    auto found = std::find(connections_.begin(), connections_.end(), connection);
    if (found == connections_.end()) {
        logWarningFormat(boost::format("[Connections] Closed connection %1% not found") % connection->id.value);
        return;
    }
    connections_.erase(found);
    startReportsSent_.erase(connection->id.value);
    emit connection_closed(connection);
    const ProcessID pid = connection->owner ? connection->owner->pid : 0;
    auto count = processConnectionCounts_.find(pid);
    if (count != processConnectionCounts_.end() && --count->second < 1) {
        logDebugFormat(boost::format("Deleted the last bridge for process %1%") % pid);
        processConnectionCounts_.erase(count);
        emit last_app_connection_closed(pid);
    }
}

std::shared_ptr<Connection> TarnovaApp::findConnection(uint32_t id) const {
    for (const auto& connection : connections_) {
        if (connection->id.value == id) {
            return connection;
        }
    }
    return nullptr;
}

int32_t TarnovaApp::processConnectionCount(ProcessID pid) const {
    auto found = processConnectionCounts_.find(pid);
    return found == processConnectionCounts_.end() ? 0 : found->second;
}

bool TarnovaApp::hasLiveConnections() {
    return Connection::liveCount() > 0;
}

// Bridge sockets.

void TarnovaApp::onSocketCreated(const libtarnova::BridgePoolSocketStartupInfo& info) {
    std::lock_guard lock(socketsMutex_);
    auto record = std::make_shared<Socket>(info, this);
    // Two seconds of warm-up leave out the round trips of the socket's start; one value per half second.
    record->rttGenerator = new RTT_SamplesGenerator(this, 2, true);
    sockets_[info.socket.get()] = record;
    emit socket_created(record);
}

void TarnovaApp::onSocketRttMeasured(const libtarnova::BridgePoolSocket* socket, libtarnova::Ping ping) {
    std::lock_guard lock(socketsMutex_);
    auto found = sockets_.find(socket);
    if (found != sockets_.end()) {
        addRoundTrip(*found->second, static_cast<uint16_t>(ping.milliseconds));
    }
}

void TarnovaApp::onSocketClosed(const libtarnova::BridgePoolSocket* socket) {
    std::lock_guard lock(socketsMutex_);
    auto found = sockets_.find(socket);
    if (found == sockets_.end()) {
        return;
    }
    // Holds the record while it leaves the table; readers that keep it see it closed with frozen statistics.
    const std::shared_ptr<Socket> record = found->second;
    record->closed = true;
    emit socket_closed(record);
    if (record->rttGenerator != nullptr) {
        record->rttGenerator->deleteLater();
        record->rttGenerator = nullptr;
    }
    sockets_.erase(socket);
}

std::vector<std::shared_ptr<Socket>> TarnovaApp::socketsOfConnection(uint32_t connectionId) {
    std::vector<std::shared_ptr<Socket>> result;
    std::lock_guard lock(socketsMutex_);
    for (const auto& [address, record] : sockets_) {
        if (record->bridgePool && record->bridgePool->get_id().value == connectionId) {
            result.push_back(record);
        }
    }
    return result;
}

std::shared_ptr<Socket> TarnovaApp::findSocket(const libtarnova::BridgePoolSocket* socket) {
    std::lock_guard lock(socketsMutex_);
    auto found = sockets_.find(socket);
    return found == sockets_.end() ? nullptr : found->second;
}

// Window and memory report.

void TarnovaApp::showMainWindow() {
    QWindow* window = nullptr;
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        if (candidate->objectName() == QLatin1String("main")) {
            window = candidate;
            break;
        }
    }
    if (window == nullptr) {
        for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
            if (qobject_cast<QQuickWindow*>(candidate) != nullptr) {
                window = candidate;
                break;
            }
        }
    }
    if (window == nullptr) {
        logDebug("Main window requested; there is no window to show");
        return;
    }
    if (window->windowStates() & Qt::WindowMinimized) {
        window->setWindowStates(Qt::WindowNoState);
    }
    window->setVisibility(QWindow::Windowed);
    window->show();
    window->raise();
    window->requestActivate();
}

void TarnovaApp::reportMemoryUsage() {
    platform::ProcessMemoryCounters now;
    if (!platform::processMemoryCounters(now)) {
        logError("Cannot get memory process informations");
        return;
    }
    const auto& was = lastMemory_;
    const std::string text =
        (boost::format("Memory usage: %5%\n  PageFaultCount             : %1%%2%\n"
                       "  PeakWorkingSetSize         : %3%%4%\n  WorkingSetSize             : %5%%6%\n"
                       "  PeakPrivateUsage           : %7%%8%\n  PrivateUsage               : %9%%10%\n"
                       "  SwapUsage                  : %11%%12%\n") %
         now.pageFaultCount % formatCountDelta(was.pageFaultCount, now.pageFaultCount) %
         formatByteSize(now.peakWorkingSetSize) % formatByteSizeDelta(was.peakWorkingSetSize, now.peakWorkingSetSize) %
         formatByteSize(now.workingSetSize) % formatByteSizeDelta(was.workingSetSize, now.workingSetSize) %
         formatByteSize(now.peakPagefileUsage) % formatByteSizeDelta(was.peakPagefileUsage, now.peakPagefileUsage) %
         formatByteSize(now.pagefileUsage) % formatByteSizeDelta(was.pagefileUsage, now.pagefileUsage) %
         formatByteSize(now.swapUsage) % formatByteSizeDelta(was.swapUsage, now.swapUsage))
            .str();
    std::fprintf(stderr, "%s\n", text.c_str());
    logDebug(text);
    lastMemory_ = now;
}

} // namespace tarnova
