#pragma once

// The capture subsystem's proxy as the application object drives it: one Proxy per epoch with the zombie-
// connection closer as its child, its signals handed on in the application object's terms.

#include "application/proxy_control.h"

#include <QPointer>

#include <memory>

namespace tarnova {

class Connection;
class Proxy;
class ZombieConnCloser;

class CaptureProxy : public ProxyControl {
    Q_OBJECT

public:
    CaptureProxy();
    ~CaptureProxy() override;

    bool start(DivertDriver method) override;
    void stop() override;
    void stopForDestruction() override;

    // Lets the zombie-connection closer watch a relayed connection of this epoch.
    void watchConnection(const std::shared_ptr<Connection>& connection);

private:
    std::shared_ptr<Proxy> proxy_;
    QPointer<ZombieConnCloser> zombieConnCloser_;
};

} // namespace tarnova
