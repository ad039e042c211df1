#pragma once

// The DNS optimiser of the PC-boost page: measures in a short test how fast the public resolvers and the
// system's own servers answer, ranks them, gives every active IPv4 adapter one resolver pair, and puts the
// adapters back. The adapters' own settings from before the first switch are kept for the run and are what a
// reset or the program's quit puts back. Lives on the GUI thread.

#include "dns/adapter_dns.h"
#include "dns/dns_server_entry.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <vector>

class QTimer;

namespace tarnova {

class DiskStorage;
class DnsPinger;

struct PublicDnsServer {
    QString name;
    QString primaryIp;
    QString secondaryIp;
    bool isAnyCast = false;
};

// The built-in table of public resolvers, in ranking-tie order.
const std::vector<PublicDnsServer>& builtInPublicDnsServers();

// The table the user's settings give (a JSON array of {name, primaryIp, secondaryIp, isAnyCast}); the built-in
// one when the setting is empty or unreadable.
std::vector<PublicDnsServer> PublicDnsServers(DiskStorage* storage);

// Whether the address text lies in a special-purpose range (private, loopback, link-local, ...), 192.168.0.0/16
// included.
bool isSpecialPurposeAddress(const QString& text);

class DnsOptimizer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(tarnova::DnsServer* currentServer READ currentServer NOTIFY currentServerChanged)
    Q_PROPERTY(QList<tarnova::DnsServer*> servers READ servers NOTIFY serversChanged)
    Q_PROPERTY(bool testRunning READ testRunning NOTIFY testRunningChanged)
    Q_PROPERTY(quint32 testTimestamp READ testTimestamp NOTIFY testTimestampChanged)
    Q_PROPERTY(bool optimizedServerInUse READ optimizedServerInUse NOTIFY optimizedServerInUseChanged)

public:
    // The test's timing and target; tests shorten and redirect them, the product uses the defaults.
    struct Options {
        std::chrono::milliseconds cycle{200};
        std::chrono::milliseconds duration{3000};
        int queryTimeoutMs = 201;
        quint16 port = 53;
        QString testDomain = QStringLiteral("dns-test.tarnova.net");
        // Whether an address counts as a local one for the system's entry.
        bool (*isLocal)(const QString&) = isSpecialPurposeAddress;
    };

    // With the application's settings storage; the QML engine's way.
    explicit DnsOptimizer(QObject* parent = nullptr);
    DnsOptimizer(DiskStorage* storage, Options options, QObject* parent = nullptr);
    ~DnsOptimizer() override;

    bool available() const { return available_; }
    DnsServer* currentServer() const { return currentServer_; }
    QList<DnsServer*> servers() const { return servers_; }
    bool testRunning() const { return testRunning_; }
    quint32 testTimestamp() const { return testTimestamp_; }
    bool optimizedServerInUse() const { return optimizedServerInUse_; }

    // Every entry in table order, the system's entry last.
    QList<DnsServer*> entries() const;
    DnsServer* windowsEntry() const { return windowsEntry_; }

    Q_INVOKABLE bool startTest();
    Q_INVOKABLE void stopTest();
    Q_INVOKABLE bool setServer(int index);
    Q_INVOKABLE bool resetWindowsDefault();
    Q_INVOKABLE void recheckAvailability();

    // Puts back what the adapters had before this run switched them, when a resolver of the table is still
    // in use. Runs when the application quits.
    void restoreOnQuit();

signals:
    void availableChanged();
    void currentServerChanged();
    void serversChanged();
    void testRunningChanged();
    void testTimestampChanged();
    void optimizedServerInUseChanged(bool in_use);
    void testFinished(bool success);
    void serverChanged(QString serverName, bool isFastest);
    void serverUnchanged(QString serverName, bool isFastest);
    void serverChangeError(QString serverName);

private:
    struct ServerTestEntry {
        DnsServer* server = nullptr;
        quint32 sent = 0;
        quint32 replies = 0;
        quint32 rttSum = 0;
    };

    void construct();
    void buildServerList();
    void detectCurrentServer();
    void setCurrentServer(DnsServer* server);
    void checkWindowsLocalDns();
    void loadSystemDnsServers();
    void sendQueryCycle();
    void onDnsReply(const QHostAddress& address, bool hasIpRecords, int rtt);
    void completeTest();
    void updateServerList();
    void finishTest(bool success);
    bool isWindowsEntry(const DnsServer* server) const;
    // Back to what each adapter had before this run's first switch, else to automatic. True when one accepted.
    bool restoreAdapters(const std::vector<ActiveAdapter>& adapters);

    void setAvailable(bool value);
    void setTestRunning(bool value);
    void setOptimizedServerInUse(bool value);

    DiskStorage* storage_ = nullptr;
    Options options_;
    bool available_ = true;
    DnsServer* currentServer_ = nullptr;
    QList<DnsServer*> servers_;
    bool testRunning_ = false;
    quint32 testTimestamp_ = 0;
    bool optimizedServerInUse_ = false;
    DnsPinger* pinger_ = nullptr;
    std::vector<ServerTestEntry> entries_;
    bool readSystemDns_ = true;
    DnsServer* windowsEntry_ = nullptr;
    bool windowsUsesLocalDns_ = false;
    QTimer* cycleTimer_ = nullptr;
    QTimer* completeTimer_ = nullptr;
    // Each adapter's settings from before this run first switched it, by interface index.
    std::map<int, DnsConfig> savedConfigs_;
};

} // namespace tarnova
