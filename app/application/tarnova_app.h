#pragma once

// The program's application object: one per process, reachable through TarnovaApp::instance(). It stands above
// every subsystem: it owns the settings storage, the client base of each epoch and the session's objects,
// carries the application status, keeps the program-wide view of relayed connections and their bridge sockets,
// and orders the start, the sign-out and the end of a run.

#include "account/account.h"
#include "account/initial_data.h"
#include "application/proxy_control.h"
#include "application/socket_record.h"
#include "core/app_frame.h"
#include "core/app_status.h"
#include "core/packet_redirection.h"
#include "shaper/system_flow_control.h"

#include "platform/system/system_info.h"

#include <QFuture>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QNetworkAccessManager;
class QNetworkInformation;
class QNetworkReply;

namespace tarnova {

class App;
class AppUpdater;
class AppsRegistry;
class RecentApps;
class ShaperHost;
class FlowJudge;
struct AppsData;
struct AppEnvironment;
class ApplicationAccountHost;
class ApplicationInterfacesHost;
class Connection;
class WinpkFilterThread;
class DialogCallback;
class DomainNameServer;
class GamePageNetworkInterfacesModel;
class LocalServer;
class MessageDialog;
class NetworkInterfacesModel;
class NetworkMap;
struct Account;
struct AppUpdaterResponse;

using ProcessID = uint32_t;

// The packet-redirection method to use now and whether any can be used.
struct PacketRedirectionChoice {
    DivertDriver method = DivertDriver::nfsdk;
    bool valid = false;
};

class TarnovaApp : public AppFrame {
    Q_OBJECT

public:
    // Sets every member to its initial value and connects aboutToQuit; reads no setting and creates nothing.
    TarnovaApp(int& argc, char** argv, CommandLineInterface* commandLine);
    ~TarnovaApp() override;

    // The process's application object when it is a TarnovaApp.
    static TarnovaApp* instance();

    // One-time initialisation with the opened storage, which the application object owns from here on.
    // Throws std::runtime_error "App already initialized" on a second call.
    void init(DiskStorage* storage) override;

    // Starts a client-base epoch: creates and starts the ClientBase, pushes the routing settings to the core
    // library on its I/O thread, emits started or restarted and sets the status started.
    void initClientBase(bool firstStart);

    // The stored routing switches into the core library; runs on the I/O thread.
    void applyRoutingSettings(const std::shared_ptr<libtarnova::API>& api);

    void setStatus(AppStatus status);
    AppStatus status() const { return status_; }

    const QString& portalAddress() const { return portalAddress_; }
    bool staging() const { return staging_; }
    bool clientBaseReady() const { return clientBaseReady_; }
    bool quitRequested() const { return quitRequested_; }
    bool stopInProgress() const { return stopInProgress_; }
    bool isOptionSet(const char* name) const;

    // Dialogs and notices for the user, each with its log line.
    DialogCallback* showError(const QString& title, const QString& text);
    DialogCallback* showInfo(const QString& title, const QString& text);
    void showNotification(const QString& title, const QString& text, int type);
    // The turn-off question; shown at once and returned so that the caller connects its answer.
    MessageDialog* askTurnOff();

    // Session.
    std::shared_ptr<Account> account() const { return account_; }
    void setAccount(std::shared_ptr<Account> account) { account_ = std::move(account); }
    // The sign-in has completed: creates the session's objects and emits loggedIn.
    void onLoggedIn(const QString& sessionId);
    const QString& sessionId() const { return sessionId_; }

    // The network-map start of a session: makes the session's NetworkMap from the initial data's servers, takes
    // the session's cities, creates the apps registry and prepares the apps off the GUI thread (status
    // loading_apps). False, doing nothing, when the session has a network map already.
    bool startNetworkMap(QSharedPointer<InitialData> data);
    // The session's view of the relay network; null until startNetworkMap, released at sign-out.
    std::shared_ptr<NetworkMap> networkMap() const { return networkMap_; }
    // The apps are loaded (and the interfaces discovered with multi-internet): on to the network map.
    void onAppsLoaded();
    void proceedToNetworkMap();
    // The first network map of the session is done; tells about enabled apps whose chosen server has no route.
    void onInitialNetworkMapDone(bool success);
    // Whether the network-map task of the session is still running.
    bool networkMapTaskRunning() const { return networkMapTaskRunning_; }
    AppsRegistry* appsRegistry() const { return appsRegistry_; }
    RecentApps* recentApps() const { return recentApps_; }
    // Holds the traffic shaper of the current client base (none between a sign-out and the next client base).
    ShaperHost* shaperHost() const { return shaperHost_; }
    // Where the shapers get their flow controls (this system's by default; tests give a simulated backend or
    // one inside their own namespace). Set before init.
    void setFlowControlProvider(FlowControlProvider provider) { flowControlProvider_ = std::move(provider); }
    // Takes the current client base's flow controls off the system.
    void stopFlowControls();
    // The session's city of that id; null when there is none.
    const CityInfo* findCity(int32_t id) const;
    // The session's final server of that id, from the servers the sign-in delivered.
    std::optional<FinalServerInfo> findFinalServer(int32_t id) const;
    // An app was switched on or off: the recent apps follow it.
    void onAppStateChanged(App* app);
    // The judge that the running proxy's packet side was given; empty outside a proxy epoch.
    std::shared_ptr<FlowJudge> flowJudge() const { return flowJudge_; }
    // Keeps the sign-in's ping rule for the session; false when the session has one already.
    bool keepPingRule(const std::optional<AuthenticationPingRule>& rule);
    QString recaptchaSiteKey() const;
    std::shared_ptr<DomainNameServer> domainNameServer() const { return domainNameServer_; }
    void setWebServiceUrls(const QStringList& urls) { webServiceUrlList_ = urls; }
    const QStringList& webServiceUrls() const { return webServiceUrlList_; }
    // The first web-service endpoint, else the built-in address; as host and port (443 when none is named).
    QString webServiceAddress() const;
    void webServiceHostAndPort(QString& host, int& port) const;
    QNetworkInformation* networkInformation();
    // Created on first use and kept for the process.
    QNetworkAccessManager* networkAccessManager();
    // The service statistics, asked once per process at the first sign-in; empty until a reply arrived.
    const QString& statsJson() const { return statsJson_; }
    // Whether portal requests go through the web service (no remote configuration says otherwise here), and
    // the address they go to.
    bool portalApiViaWebService() const { return true; }
    QString portalApiUrl() const;
    NetworkInterfacesModel* networkInterfacesModel() const { return networkInterfacesModel_; }

    // "%1@%2": the user id and a digest of the hardware identity, so that the count's key (stored and sent to
    // analytics) never carries the identity itself. Empty without an account.
    QString totalConnectionsId() const;
    int64_t totalConnections() const { return totalConnections_; }
    void loadTotalConnections();
    void saveTotalConnections();

    // Sign-out and quitting.
    void logout(bool forget);
    void stopAndLogout(bool wait);
    // The sign-out sequence: a step function that returns early while it waits and is called again by what it
    // waits for; quits at its end when a quit was requested, else starts a new client base.
    void shutdownStep();
    void onAuthenticationExpired();
    void onPasswordExpired();
    // How long a quit waits for the sign-out sequence before it quits anyway (10 s; tests shorten it).
    void setQuitDeadline(int milliseconds) { quitDeadlineMs_ = milliseconds; }
    // The forced sign-out's interval after an authentication-expired notice (10 s; tests shorten it).
    void setForcedSignOutInterval(int milliseconds) { forcedSignOutIntervalMs_ = milliseconds; }

    // The proxy epoch: optimisation switched on until the proxy reports that it stopped.
    void setProxyFactory(ProxyFactory factory) { proxyFactory_ = std::move(factory); }
    bool startProxy();
    // With `ask` and live connections, asks first; otherwise stops at once.
    void stopProxy(bool ask);
    // Stops and starts the proxy so that a new packet-redirection method takes effect.
    void restartProxy();
    std::shared_ptr<ProxyControl> proxy() const { return proxy_; }
    // The running proxy's packet thread (packet-filter method only); empty without one.
    std::shared_ptr<WinpkFilterThread> winpkFilterThread() const;
    // The proxy's known failures (0 driver not loaded, 1 firewall blocking, 2 bad driver version); throws
    // std::runtime_error "Unknown proxy error code: %1%" for any other code.
    void showProxyError(int ec);

    // Packet redirection and multi-internet.
    PacketRedirectionChoice packetRedirectionMethod();
    bool isMultiInternetEnabled() const { return multiInternetEnabled_; }
    bool setMultiInternetEnabled(bool enable);
    bool onDivertDriverChanged(DivertDriver driver);

    // The pending-restart marker: whether a marker program holds its lock (asked once, then cached), and the
    // start of the marker program that lies next to this program.
    bool isRebootRequired();
    bool markRebootRequired();
    // The process id of the marker program this run started; 0 when it started none.
    int rebootMarkerPid() const { return rebootMarkerPid_; }

    // Connection bookkeeping of a proxy epoch. The five callbacks go into the local server before it accepts.
    void installConnectionCallbacks(LocalServer& server);
    void onConnectionCreated(const std::shared_ptr<Connection>& connection);
    void onConnectionRejected(const std::shared_ptr<Connection>& connection, const QString& reason);
    // By value: a caller may pass an element of the list that this removes.
    void onConnectionClosed(std::shared_ptr<Connection> connection);
    void sendConnectionEndReport(const std::shared_ptr<Connection>& connection,
                                 const std::vector<std::shared_ptr<libtarnova::BridgePoolSocket>>& sockets);
    const std::vector<std::shared_ptr<Connection>>& connections() const { return connections_; }
    std::shared_ptr<Connection> findConnection(uint32_t id) const;
    int32_t processConnectionCount(ProcessID pid) const;
    static bool hasLiveConnections();
    // Whether the start report of a connection was sent; a connection that ends before its required lifetime
    // sends neither report.
    bool startReportSent(uint32_t connectionId) const;
    // Scales the connections' required lifetimes (1.0; tests shorten them).
    void setReportLifetimeScale(double scale) { reportLifetimeScale_ = scale; }

    // Bridge sockets, kept from the core library's socket callbacks (posted to the GUI thread). The first of the
    // closed and deleted reports retires a record; the signals are emitted with the socket-table mutex held.
    void onSocketCreated(const libtarnova::BridgePoolSocketStartupInfo& info);
    void onSocketRttMeasured(const libtarnova::BridgePoolSocket* socket, libtarnova::Ping ping);
    void onSocketClosed(const libtarnova::BridgePoolSocket* socket);
    // Any thread: the records of the connection's bridge sockets, taken under the socket-table mutex.
    std::vector<std::shared_ptr<Socket>> socketsOfConnection(uint32_t connectionId);
    std::shared_ptr<Socket> findSocket(const libtarnova::BridgePoolSocket* socket);

    // Logs the process's memory counters with their changes since the previous report.
    void reportMemoryUsage();

public slots:
    // Brings the main window to the front: the window named "main", else the first Qt Quick window.
    void showMainWindow() override;

    // Ends the program from inside the running event loop: asks first when connections are live (unless
    // forced), then runs the sign-out sequence and quits when it is done, or after the quit deadline.
    void requestQuit(bool force) override;

    void on_mixpanel_events_send_completed();
    void on_icon_cache_completed();

signals:
    void started();
    void restarted();
    void checkUpdates(bool done);
    void loggedIn();
    void onLogout();
    void loggedOut();
    void passwordExpired();
    void statusChanged(tarnova::AppStatus status);
    void appsLoaded();
    void startNetworkMapAfterLogin();
    void mainScreenShown();
    void trafficShaperLoaded();
    void connection_created(std::shared_ptr<tarnova::Connection> connection);
    void connection_closed(std::shared_ptr<tarnova::Connection> connection);
    void first_app_connection_created(std::shared_ptr<tarnova::Connection> connection);
    void last_app_connection_closed(tarnova::ProcessID process_id);
    void local_server_is_about_to_start(std::shared_ptr<tarnova::LocalServer> local_server);
    void winpkf_thread_is_about_to_start(std::shared_ptr<tarnova::WinpkFilterThread> winpkf_thread);
    void proxy_started(tarnova::DivertDriver driver);
    void proxy_stopped();
    void socket_created(std::shared_ptr<tarnova::Socket> socket);
    void socket_closed(std::shared_ptr<tarnova::Socket> socket);
    void enableMultiInternetChanged(bool val);
    void divertDriverChanged(tarnova::DivertDriver driver);
    void appSessionStarted(tarnova::App* app);
    void subscriptionDaysReceived(int32_t days_left);
    void tarnovaStatsJsonChanged(QString stats);
    void remoteNpsSurveysReady();
    // An update is available; on this system it is reported, never installed.
    void updateAvailable(QString version);

protected:
    void onEventHandlerException(const std::string& what) override;

private:
    void onAppsPrepared(const QSharedPointer<InitialData>& data, const std::shared_ptr<AppsData>& prepared);
    void onNetworkMapTaskFinished();
    void releaseSessionApps();
    void onAboutToQuit();
    void onProxyStopped();
    void requestStats();
    void onStatsReply(QNetworkReply* reply);
    void startUpdateCheck();
    void onUpdatesChecked(const std::optional<AppUpdaterResponse>& response);
    void onFirstConnectionOfProcess(const std::shared_ptr<Connection>& connection);
    void sendConnectionStartReport(const std::weak_ptr<Connection>& connection);
    void armQuitDeadline();

    AppStatus status_ = AppStatus::started;
    QFuture<void> networkMapTask_;
    QTimer* memoryUsageTimer_ = nullptr;
    QTimer* logoutTimer_ = nullptr;
    QTimer* quitDeadline_ = nullptr;
    NetworkInterfacesModel* networkInterfacesModel_ = nullptr;
    GamePageNetworkInterfacesModel* gamePageNetworkInterfacesModel_ = nullptr;
    ApplicationAccountHost* accountHost_ = nullptr;
    ApplicationInterfacesHost* interfacesHost_ = nullptr;
    AppUpdater* appUpdater_ = nullptr;
    QNetworkInformation* networkInformation_ = nullptr;
    QNetworkAccessManager* networkAccessManager_ = nullptr;
    QString statsJson_;
    bool statsRequested_ = false;
    bool networkInformationLoaded_ = false;

    std::vector<std::shared_ptr<Connection>> connections_;
    std::unordered_map<uint32_t, bool> startReportsSent_;
    // Recursive: slots of socket_created and socket_closed run with it held and may read the table again.
    mutable std::recursive_mutex socketsMutex_;
    std::unordered_map<const libtarnova::BridgePoolSocket*, std::shared_ptr<Socket>> sockets_;
    std::unordered_map<ProcessID, int32_t> processConnectionCounts_;

    std::shared_ptr<Account> account_;
    std::shared_ptr<DomainNameServer> domainNameServer_;
    std::shared_ptr<NetworkMap> networkMap_;
    AppsRegistry* appsRegistry_ = nullptr;
    RecentApps* recentApps_ = nullptr;
    ShaperHost* shaperHost_ = nullptr;
    std::optional<FlowControlProvider> flowControlProvider_;
    std::function<void()> flowControlStop_;
    QSharedPointer<InitialData> sessionData_;
    std::unordered_map<int32_t, CityInfo> cities_;
    std::shared_ptr<AppEnvironment> appEnvironment_;
    std::shared_ptr<FlowJudge> flowJudge_;
    bool waitingForRemoteConfig_ = false;
    std::shared_ptr<ProxyControl> proxy_;
    ProxyFactory proxyFactory_;
    QString sessionId_;
    QStringList webServiceUrlList_;
    QString portalAddress_;
    platform::ProcessMemoryCounters lastMemory_{};
    bool rebootRequired_ = false;
    bool rebootRequiredKnown_ = false;
    int rebootMarkerPid_ = 0;
    int64_t totalConnections_ = 0;
    bool pingRuleKept_ = false;
    std::optional<AuthenticationPingRule> pingRule_;
    QMetaObject::Connection passwordExpiredConnection_;

    bool networkMapTaskRunning_ = false;
    bool shutdownDeferred_ = false;
    bool stopInProgress_ = false;
    bool proxyStopping_ = false;
    bool proxyRestartPending_ = false;
    bool driverSwitchedForBadVersion_ = false;
    bool quitRequested_ = false;
    bool clientBaseReady_ = false;
    bool staging_ = false;
    bool multiInternetEnabled_ = false;
    int quitDeadlineMs_ = 10000;
    int forcedSignOutIntervalMs_ = 10000;
    double reportLifetimeScale_ = 1.0;
};

// Built-in addresses used when the options do not override them.
inline constexpr const char* kDefaultPortalAddress = "https://portal.tarnova.net";
inline constexpr const char* kStagingWebService = "staging-ws.tarnova.net";
inline constexpr const char* kDefaultWebServiceAddress = "https://ws.tarnova.net:443";
// The service statistics and the portal's requests through the web service, below the web-service address.
inline constexpr const char* kStatsPath = "/v2/client_stats";
inline constexpr const char* kPortalApiPath = "/portal-api";
// The reason id a bridge sends when the final server in use is offline.
inline constexpr const char* kFinalServerOfflineReason = "{DEA74309-7A32-4EAA-B3CB-1FC1883C0C30}";

} // namespace tarnova

Q_DECLARE_METATYPE(std::shared_ptr<tarnova::Connection>)
Q_DECLARE_METATYPE(std::shared_ptr<tarnova::Socket>)
