#pragma once

// What the interfaces side needs of the application object and of the network-map controller, as two small
// interfaces of its own: the application object and the controller are built elsewhere and adapt to these.

#include "core/disk_storage.h"

#include <libtarnova/countries.h>

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>

namespace tarnova {

class ClientBase;

class NetworkInterfacesHost : public QObject {
    Q_OBJECT

public:
    explicit NetworkInterfacesHost(QObject* parent = nullptr) : QObject(parent) {}

    // The process-wide host; null when there is none (tests without one, or before the program made it).
    static NetworkInterfacesHost* instance();
    static void setInstance(NetworkInterfacesHost* host);

    virtual bool isMultiInternetEnabled() const = 0;
    // False when nothing changed (same value, or switching on refused); emits enableMultiInternetChanged
    // only on a real change.
    virtual bool setMultiInternetEnabled(bool enabled) = 0;
    // Empty before the first client base and while a sign-out replaces it.
    virtual std::shared_ptr<ClientBase> clientBase() const = 0;
    // Host and port of the service's web address; 443 when it names none, an empty host when unparsable.
    virtual void webServiceHostAndPort(QString& host, int& port) const = 0;
    // The stored multi-internet choice ("mac_addrs" of "replication__text"); null when there is no storage.
    virtual DiskStorage::Setting* multiInternetAddressesSetting() = 0;
    // The command-line switch `no-nlm`.
    virtual bool nlmDisabled() const = 0;

signals:
    void enableMultiInternetChanged(bool value);
};

// The part of the network-map controller that the interfaces model drives.
class NetworkMapControl : public QObject {
    Q_OBJECT

public:
    // Becomes the process-wide instance; the destructor clears it again.
    explicit NetworkMapControl(QObject* parent = nullptr);
    ~NetworkMapControl() override;

    static NetworkMapControl* instance();

    virtual void schedulePingForExplicitOptimization(int reason, libtarnova::Continents continents,
                                                     std::size_t attempt) = 0;

signals:
    void networkMapCompleted(bool success);
};

} // namespace tarnova
