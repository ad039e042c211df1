#pragma once

// The capture subsystem's proxy as the application object drives it: one Proxy per epoch with the zombie-
// connection closer as its child, its signals handed on in the application object's terms.

#include "application/proxy_control.h"

#include <QPointer>

#include <memory>

namespace tarnova {

class Connection;
class Proxy;
class WinpkFilterThread;
class ZombieConnCloser;

class CaptureProxy : public ProxyControl {
    Q_OBJECT

public:
    CaptureProxy();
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
