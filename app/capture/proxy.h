#pragma once

// One switch-on of optimisation: the connection table, the local server and the packet side of the run, started
// in the order that lets each find what it needs (the local server first, since its ports go to the packet side)
// and stopped the other way round.

#include "capture/countable.h"
#include "capture/winpk_filter_thread.h"
#include "interception/local_server.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace tarnova {

// What a run takes from the application; tests fill it themselves.
struct ProxyEnvironment {
    CaptureContext capture;
    std::shared_ptr<libtarnova::API> api; // with capture.io, the core library of the run
    // Where the local server's TCP acceptors listen: the capture's own addresses, which turned-around frames are
    // addressed to. Found from the stack-side interface when not given.
    std::optional<LocalServer::ListenAddresses> listen;
    std::optional<libtarnova::BridgePoolTimings> pool_timings;

    static ProxyEnvironment fromApplication();
};

class Proxy : public QObject, public Countable<Proxy> {
    Q_OBJECT

public:
    explicit Proxy(QObject* parent = nullptr, ProxyEnvironment environment = ProxyEnvironment::fromApplication());
    ~Proxy() override;

    bool start(DivertDriver method);
    void stop();
    void stopForDestruction();
    void recreateFirewallRules();

    std::shared_ptr<LocalServer> localServer() const { return local_server; }
    std::shared_ptr<WinpkFilterThread> winpkfThread() const { return winpkf_thread; }

signals:
    void local_server_is_about_to_start(std::shared_ptr<tarnova::LocalServer> local_server);
    void winpkf_thread_is_about_to_start(std::shared_ptr<tarnova::WinpkFilterThread> winpkf_thread);
    void stopped();
    void generic_error_occurred(QString text);
    void specific_error_occurred(tarnova::ProxyErrorCode ec);

private:
    ProxyEnvironment environment;
    bool destructing = false;
    std::atomic<bool> stop_called{false};
    std::shared_ptr<LocalServer> local_server;
    std::shared_ptr<WinpkFilterThread> winpkf_thread;
};

// The IPv4 and IPv6 addresses of a network interface of the calling thread's namespace; no value when it has
// no IPv4 address.
std::optional<LocalServer::ListenAddresses> interfaceAddresses(const std::string& name);

} // namespace tarnova
