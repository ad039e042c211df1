#pragma once

// The user interface's entry to multi-internet: the switch (kept by the application object), the interfaces
// model's multi-internet list with two counters, a debounced indicator of running discovery, enabling one
// interface, the user's priority order as route metrics, and renewing addresses. Holds no interface data of
// its own. GUI thread.

#include "netifaces/game_page_network_interfaces_model.h"
#include "netifaces/network_interfaces_model.h"

#include <QJsonArray>
#include "core/async_controller.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace tarnova {

class NetworkInterfacesHost;

class MultiInternetController : public AsyncController {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")
    Q_CLASSINFO("QML.Singleton", "true")
    Q_PROPERTY(bool enableMultiInternet READ enableMultiInternet WRITE setEnableMultiInternet RESET
                   resetEnableMultiInternet NOTIFY enableMultiInternetChanged)
    Q_PROPERTY(bool ipAddressRenewNeeded READ ipAddressRenewNeeded WRITE setIpAddressRenewNeeded NOTIFY
                   ipAddressRenewNeededChanged)
    Q_PROPERTY(tarnova::GamePageNetworkInterfacesModel* gamePageNetworkInterfacesModel READ
                   gamePageNetworkInterfacesModel CONSTANT)
    Q_PROPERTY(QJsonArray networkInterfacesModel READ networkInterfacesModel NOTIFY networkInterfacesModelChanged)
    Q_PROPERTY(bool interfacesDiscoveryRunning READ interfacesDiscoveryRunning NOTIFY interfacesDiscoveryRunningChanged)
    Q_PROPERTY(int numEnabledInterfaces READ numEnabledInterfaces NOTIFY numEnabledInterfacesChanged)
    Q_PROPERTY(int numActiveInterfaces READ numActiveInterfaces NOTIFY numActiveInterfacesChanged)

public:
    MultiInternetController(NetworkInterfacesModel* model, GamePageNetworkInterfacesModel* gamePageModel,
                            NetworkInterfacesHost* host, QObject* parent = nullptr);
    ~MultiInternetController() override;

    bool enableMultiInternet() const;
    bool ipAddressRenewNeeded() const { return ipAddressRenewNeeded_; }
    void setIpAddressRenewNeeded(bool value);
    GamePageNetworkInterfacesModel* gamePageNetworkInterfacesModel() const { return gamePageModel_; }
    QJsonArray networkInterfacesModel() const { return interfacesModel_->miInterfacesModel(); }
    bool interfacesDiscoveryRunning() const { return interfacesDiscoveryRunning_; }
    int numEnabledInterfaces() const { return numEnabledInterfaces_; }
    int numActiveInterfaces() const { return numActiveInterfaces_; }

    Q_INVOKABLE void enableNetworkInterface(int ifindex, bool enable);
    Q_INVOKABLE bool setNetworkInterfacesPriorities(const QVariantMap& priorities);
    Q_INVOKABLE void renewIpAddresses();
    Q_INVOKABLE void restartInterfacesDiscovery();
    Q_INVOKABLE QStringList getEnabledInterfaces() const;

    // Sets one family's metric of one interface; false (logged) when the system refuses.
    bool setInterfaceMetric(int family, uint32_t interfaceIndex, uint32_t metric);

    bool renewInProgress() const { return renewInProgress_; }

    // 1000 ms; the settling after a renewal 2000 ms. Tests shorten them.
    QTimer discoveryDebounceTimer;
    int renewSettleMs = 2000;

public slots:
    void setEnableMultiInternet(bool val);
    void resetEnableMultiInternet();

signals:
    void enableMultiInternetChanged(bool value);
    void interfacesDiscoveryRunningChanged(bool value);
    void numEnabledInterfacesChanged(int value);
    void numActiveInterfacesChanged(int value);
    void networkInterfacesModelChanged(QJsonArray value);
    void ipAddressRenewNeededChanged(bool value);
    void finished();
    void interfaceDisconnected(QString name);

private:
    void onMiInterfacesModelChanged();
    void onDiscoveryStarted();
    void onDiscoveryFinished();
    void onDiscoveryPeriodEnded();
    void onRenewSettled();

    bool interfacesDiscoveryRunning_ = false;
    int numEnabledInterfaces_ = 0;
    int numActiveInterfaces_ = 0;
    NetworkInterfacesModel* interfacesModel_;
    GamePageNetworkInterfacesModel* gamePageModel_;
    NetworkInterfacesHost* host_;
    bool ipAddressRenewNeeded_ = false;
    bool renewInProgress_ = false;
    bool discoveryRestartPending_ = false;
};

} // namespace tarnova
