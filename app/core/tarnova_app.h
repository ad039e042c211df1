#pragma once

// The program's application object: one per process, reachable through TarnovaApp::instance(). It owns the
// settings storage and the client base of the current epoch, carries the application status and orders the
// start and the end of a run.

#include "core/command_line.h"
#include "core/packet_redirection.h"

#include <QApplication>
#include <QFuture>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/system/system_info.h"

namespace libtarnova {
class API;
}

namespace tarnova {

class ClientBase;
class DiskStorage;

enum class AppStatus : int32_t {
    initialized = 0,
    started = 1,
    login = 2,
    loading_apps = 3,
    discover_network_interfaces = 4,
    network_map = 5,
    waiting_remote_config = 6,
    running = 7,
    do_logout = 8,
    logout = 9,
};

const char* appStatusName(AppStatus status);

class TarnovaApp : public QApplication {
    Q_OBJECT

public:
    // Sets every member to its initial value and connects aboutToQuit; reads no setting and creates nothing.
    TarnovaApp(int& argc, char** argv, CommandLineInterface* commandLine);
    ~TarnovaApp() override;

    // The process-wide application pointer; set by main after construction and cleared at tear-down.
    static TarnovaApp* instance();
    static void setInstance(TarnovaApp* app);

    // One-time initialisation with the opened storage, which the application object owns from here on.
    // Throws std::runtime_error "App already initialized" on a second call.
    void init(DiskStorage* storage);

    // Starts a client-base epoch: creates and starts the ClientBase, pushes the routing settings to the core
    // library on its I/O thread, emits started or restarted and sets the status started.
    void initClientBase(bool firstStart);

    // The stored routing switches into the core library; runs on the I/O thread.
    void applyRoutingSettings(const std::shared_ptr<libtarnova::API>& api);

    void setStatus(AppStatus status);
    AppStatus status() const { return status_; }

    DiskStorage* storage() const { return storage_; }
    std::shared_ptr<ClientBase> clientBase() const { return clientBase_; }
    CommandLineInterface* commandLine() const { return commandLine_; }
    const QString& portalAddress() const { return portalAddress_; }
    bool staging() const { return staging_; }
    bool sessionActive() const { return sessionActive_; }

    // The core library's version as its file carries it (e.g. "5.21.3" for libtarnova.so.5.21.3.0), with a
    // trailing ".0" removed; empty when the file carries none. Computed once.
    const std::string& coreLibraryVersion();

    // Ends the client-base epoch: with nothing else of a session to stop, goes straight to shutdownStep.
    void stopAndLogout(bool wait);
    // The sign-out sequence for the members that exist: releases the client base (joining its I/O thread) and
    // quits when a quit was requested, else starts a new client base.
    void shutdownStep();

    // Logs the process's memory counters with their changes since the previous report.
    void reportMemoryUsage();

    // How long a quit waits for the sign-out sequence before it quits anyway (10 s; tests shorten it).
    void setQuitDeadline(int milliseconds) { quitDeadlineMs_ = milliseconds; }

public slots:
    // Brings the main window to the front; until the user interface exists there is none to show.
    void showMainWindow();

    // Ends the program from inside the running event loop: runs the sign-out sequence and quits when it is
    // done, or after the quit deadline at the latest.
    void requestQuit(bool force);

protected:
    // The program's border for exceptions thrown by slots, timers and event handlers: logged, and the run is
    // torn down in order instead of leaving Qt's event loop with the exception.
    bool notify(QObject* receiver, QEvent* event) override;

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
    void proxy_stopped();
    void newLogLine(QString msg);
    void enableMultiInternetChanged(bool val);
    void divertDriverChanged(tarnova::DivertDriver driver);
    void dnsOptimizerInUseChanged(bool in_use);
    void tarnovaStatsJsonChanged(QString stats);
    void remoteNpsSurveysReady();

private:
    void onAboutToQuit();
    void onEventHandlerException(const std::string& what);

    AppStatus status_ = AppStatus::started;
    QFuture<void> networkMapTask_;
    QTimer* memoryUsageTimer_ = nullptr;
    DiskStorage* storage_ = nullptr;
    std::shared_ptr<ClientBase> clientBase_;
    CommandLineInterface* commandLine_ = nullptr;
    std::string coreLibraryVersion_;
    bool coreLibraryVersionKnown_ = false;
    QString portalAddress_;
    platform::ProcessMemoryCounters lastMemory_{};
    bool stopInProgress_ = false;
    bool quitRequested_ = false;
    bool awaitingSignIn_ = true;
    bool sessionActive_ = false;
    bool staging_ = false;
    int quitDeadlineMs_ = 10000;
    QTimer* quitDeadline_ = nullptr;
};

// Built-in addresses used when the options do not override them.
inline constexpr const char* kDefaultPortalAddress = "https://portal.tarnova.net";
inline constexpr const char* kStagingWebService = "staging-ws.tarnova.net";

} // namespace tarnova
