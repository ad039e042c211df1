#pragma once

// The program's one view of the machine's network interfaces: which of them reach the internet and through
// which addresses, whether each address is online (the system's verdict, or a probe of our own), the public
// address behind each online address, the two published lists ordered by metric, and the multi-internet
// choice, which it stores and hands to the core library. GUI thread only.

#include "netifaces/network_interface.h"
#include "platform/netif/netif.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnova {

class ConnectivityProbe;
class IpInfo;
class NetworkInterfacesHost;
class NlmConnectivityMonitor;

struct InterfaceSnapshot {
    QStringList addresses; // accepted address texts, sorted
    QString name;
};
using AddressSnapshot = QHash<int32_t, InterfaceSnapshot>;

struct InterfaceMetricEntry {
    uint32_t metric = 0;
    QString guid; // where the system keeps per-interface settings; empty when it has no such place
};
using InterfaceMetrics = QHash<uint32_t, InterfaceMetricEntry>;

// The IPv4 metric of every interface that has one; empty (logged) when it cannot be read.
InterfaceMetrics readInterfaceMetrics(platform::netif::Backend& backend);

class NetworkInterfacesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QJsonArray miInterfacesModel READ miInterfacesModel NOTIFY miInterfacesModelChanged)
    Q_PROPERTY(QJsonArray activeInterfacesModel READ activeInterfacesModel NOTIFY activeInterfacesModelChanged)
    Q_PROPERTY(bool hasInternetConnection READ hasInternetConnection NOTIFY hasInternetConnectionChanged)
    Q_PROPERTY(bool ipv4Online READ ipv4Online NOTIFY ipv4OnlineChanged)
    Q_PROPERTY(bool ipv6Online READ ipv6Online NOTIFY ipv6OnlineChanged)

public:
    using InterfacePtr = std::shared_ptr<NetworkInterface>;
    using RouteFamilies = QHash<int32_t, uint32_t>; // bit 1: IPv4 internet route, bit 2: IPv6

    // `host` may be null (no application object): then multi-internet is off and nothing is handed over.
    NetworkInterfacesModel(std::shared_ptr<platform::netif::Backend> backend, NetworkInterfacesHost* host,
                           QObject* parent = nullptr);
    ~NetworkInterfacesModel() override;

    QJsonArray miInterfacesModel() const { return miInterfacesModel_; }
    QJsonArray activeInterfacesModel() const { return activeInterfacesModel_; }
    bool hasInternetConnection() const { return hasInternetConnection_; }
    bool ipv4Online() const { return ipv4Online_; }
    bool ipv6Online() const { return ipv6Online_; }

    void startMonitoring();
    void stopMonitoring();
    void rediscover();
    void pauseConnectivityCheck(int32_t durationMs);
    bool enableMultiInternetInterface(int32_t index, bool enabled);
    void refreshMetrics();

    InterfacePtr interfaceByMac(const QString& mac) const;
    InterfacePtr interfaceByIndex(int32_t index) const;
    InterfacePtr primaryInterface() const;
    const std::vector<InterfacePtr>& miInterfaces() const { return miInterfaces_; }
    const std::vector<InterfacePtr>& activeInterfaces() const { return activeInterfaces_; }
    const std::vector<InterfacePtr>& interfaces() const { return interfaces_; }
    const std::vector<InterfacePtr>& appliedMiInterfaces() const { return appliedMiInterfaces_; }
    bool isMonitoring() const { return monitoring_; }
    bool isDiscovering() const { return discovering_; }
    bool isConnectivityCheckPaused() const;
    void setPingRoutesAllowed(bool allowed) { pingRoutesAllowed_ = allowed; }
    platform::netif::Backend& backend() const { return *backend_; }
    std::shared_ptr<platform::netif::Backend> sharedBackend() const { return backend_; }
    NlmConnectivityMonitor* nlmMonitor() const { return nlmMonitor_; }

    // Periodic check (3000 ms) and the wait for public addresses (5000 ms); tests shorten them.
    QTimer* const checkTimer;
    QTimer* const ipInfoTimer;

    // Decisions of discovery, exposed for tests.
    static bool acceptAddress(const platform::netif::InterfaceAddress& entry, const QSet<QString>& randomIpv6,
                              uint32_t routeFamilies);
    RouteFamilies internetRouteFamilies();
    static QString addressText(const boost::asio::ip::address& address);

signals:
    void miInterfacesModelChanged(QJsonArray value);
    void activeInterfacesModelChanged(QJsonArray value);
    void hasInternetConnectionChanged(bool value);
    void ipv4OnlineChanged(bool value);
    void ipv6OnlineChanged(bool value);
    void miInterfaceDisconnected(QString connection_name);
    void miInterfacesApplied();
    void discoveryStarted();
    void discoveryFinished();
    void interfaceAdded(std::shared_ptr<tarnova::NetworkInterface> iface);
    void interfaceChanged(std::shared_ptr<tarnova::NetworkInterface> iface);
    void interfaceRemoved(int32_t ifindex);

private:
    using OsConnectivity = QHash<uint32_t, std::pair<bool, bool>>;
    struct ActiveMi {
        int32_t index;
        QString name;
    };

    void setMiInterfacesModel(const QJsonArray& value);
    void setActiveInterfacesModel(const QJsonArray& value);
    void setHasInternetConnection(bool value);
    void setIpv4Online(bool value);
    void setIpv6Online(bool value);

    // Discovery
    void discover(bool forceRebuild);
    void checkForChanges();
    AddressSnapshot snapshotInterfaces(const std::vector<platform::netif::Link>& links, const QSet<QString>& randomIpv6,
                                       const RouteFamilies& families) const;
    static QSet<QString> randomIpv6Addresses(const std::vector<platform::netif::Link>& links);
    std::optional<std::vector<platform::netif::Link>> readLinks();
    void rebuildAddresses(const InterfacePtr& record, const platform::netif::Link& link,
                          const QSet<QString>& randomIpv6, const RouteFamilies& families, const OsConnectivity& os);
    void logInterfaceRoutes(int32_t index);
    QStringList savedMultiInternetAddresses();

    // Connectivity
    OsConnectivity osConnectivity() const;
    ConnectivityProbe* createProbe(const boost::asio::ip::address& address);
    void applyOsConnectivity(const NetworkInterface& record, NetworkInterface::Address& entry, bool systemOnline);
    void onConnectivityChanged();
    void resumeConnectivityCheck();
    bool hasPendingChecks() const;
    void checkDiscoveryFinished();
    void onIpInfoTimeout();
    void updateOnlineFlags();

    // Public addresses and multi-internet
    IpInfo* startIpInfo(const InterfacePtr& record, const boost::asio::ip::address& address);
    void onIpInfoFinished(const std::weak_ptr<NetworkInterface>& record, IpInfo* info,
                          const boost::asio::ip::address& address, bool success);
    void onAllInterfaceInfoResolved();
    void applyMultiInternetInterfaces();
    void onNetworkMapCompleted(bool success);
    void saveMultiInternetInterfaces();

    // Lists
    void updateModels(const InterfaceMetrics& metrics);

    std::shared_ptr<platform::netif::Backend> backend_;
    NetworkInterfacesHost* host_;
    QJsonArray miInterfacesModel_;
    QJsonArray activeInterfacesModel_;
    bool hasInternetConnection_ = true;
    bool ipv4Online_ = true;
    bool ipv6Online_ = true;
    std::vector<InterfacePtr> interfaces_;
    std::vector<InterfacePtr> miInterfaces_;
    std::vector<ActiveMi> activeMiInterfaces_;
    std::vector<InterfacePtr> activeInterfaces_;
    QHash<int32_t, QJsonObject> activeJsonByIndex_;
    std::vector<InterfacePtr> appliedMiInterfaces_;
    std::optional<std::pair<QString, QString>> pingedPrimary_;
    bool discovering_ = false;
    QTimer* pauseTimer_ = nullptr;
    bool pingRoutesAllowed_ = true;
    bool monitoring_ = false;
    bool multiInternetEnabled_ = false;
    bool nlmDisabled_ = false;
    std::optional<AddressSnapshot> addressSnapshot_;
    NlmConnectivityMonitor* nlmMonitor_ = nullptr;
};

} // namespace tarnova
