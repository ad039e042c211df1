#pragma once

// The capture subsystem's proxy as the application object drives it: one Proxy per epoch with the zombie-
// connection closer as its child, its signals handed on in the application object's terms.

#include "application/proxy_control.h"

#include <QPointer>

#include <memory>

namespace tarnova {

class Connection;
class FlowJudge;
class DomainNameServer;
class Proxy;
class WinpkFilterThread;
class ZombieConnCloser;
class TrafficShaper;

class CaptureProxy : public ProxyControl {
    Q_OBJECT

public:
    // The judge decides the new flows from the session's apps; the session's DNS server sniffs the answers of
    // the intercepted datagrams before any app sees them; the client base's traffic shaper binds the flows to
    // their classes (the packet side refuses to start without one). Any may be empty.
    explicit CaptureProxy(std::shared_ptr<FlowJudge> judge = nullptr, std::shared_ptr<DomainNameServer> dns = nullptr,
                          std::shared_ptr<TrafficShaper> shaper = nullptr);
    ~CaptureProxy() override;

    bool start(DivertDriver method) override;
    void stop() override;
    void stopForDestruction() override;

    // The packet thread of the packet-filter method; empty before the start and with the other method.
    std::shared_ptr<WinpkFilterThread> winpkfThread() const;

    // Lets the zombie-connection closer watch a relayed connection of this epoch.
    void watchConnection(const std::shared_ptr<Connection>& connection);

signals:
    void winpkf_thread_is_about_to_start(std::shared_ptr<tarnova::WinpkFilterThread> winpkf_thread);

private:
    std::shared_ptr<Proxy> proxy_;
    QPointer<ZombieConnCloser> zombieConnCloser_;
};

} // namespace tarnova
