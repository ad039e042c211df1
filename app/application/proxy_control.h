#pragma once

// What the application object needs of the packet interception of one switch-on of optimisation (a proxy
// epoch): start it with a packet-redirection method, stop it, and hear when it is about to accept connections,
// when it has stopped and when it fails. The capture subsystem's proxy answers for it (CaptureProxy); tests
// install a factory of their own.

#include "core/packet_redirection.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tarnova {

class LocalServer;

class ProxyControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // False when the run cannot start; `stopped` still follows once the parts that did start have ended.
    virtual bool start(DivertDriver method) = 0;
    // Idempotent; `stopped` follows when the packet side has ended.
    virtual void stop() = 0;
    // The application object is going away: stop without anything being delivered to it afterwards.
    virtual void stopForDestruction() = 0;

signals:
    // Emitted on the GUI thread from inside start(), before the local server accepts its first connection.
    void local_server_is_about_to_start(std::shared_ptr<tarnova::LocalServer> local_server);
    void stopped();
    void generic_error_occurred(QString text);
    // 0 driver not loaded, 1 firewall blocking, 2 bad driver version.
    void specific_error_occurred(int ec);
};

using ProxyFactory = std::function<std::shared_ptr<ProxyControl>()>;

} // namespace tarnova
