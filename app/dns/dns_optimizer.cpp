#include "dns/dns_optimizer.h"

#include "core/app_frame.h"
#include "core/disk_storage.h"
#include "core/log.h"
#include "dns/dns_pinger.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>

namespace tarnova {

namespace {

const QString kWindowsName = QStringLiteral("Windows");

// Special-purpose ranges of both families; the system's servers in one of them are on this machine or its
// network, which the test cannot compare with public resolvers.
const std::vector<std::pair<QHostAddress, int>>& specialPurposeRanges() {
    static const std::vector<std::pair<QHostAddress, int>> ranges = [] {
        std::vector<std::pair<QHostAddress, int>> out;
        for (const char* text :
             {"0.0.0.0/8",     "10.0.0.0/8",      "100.64.0.0/10",  "127.0.0.0/8",    "169.254.0.0/16",
              "172.16.0.0/12", "192.0.0.0/24",    "192.0.2.0/24",   "192.88.99.0/24", "192.168.0.0/16",
              "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4",    "240.0.0.0/4",
              "::/128",        "::1/128",         "::ffff:0:0/96",  "64:ff9b::/96",   "100::/64",
              "2001::/23",     "2001:db8::/32",   "fc00::/7",       "fe80::/10",      "ff00::/8"}) {
            out.push_back(QHostAddress::parseSubnet(QString::fromLatin1(text)));
        }
        return out;
    }();
    return ranges;
}

} // namespace

bool isSpecialPurposeAddress(const QString& text) {
    QHostAddress address;
    if (!address.setAddress(text)) {
        return false;
    }
    for (const auto& [network, length] : specialPurposeRanges()) {
        if (address.isInSubnet(network, length)) {
            return true;
        }
    }
    return false;
}

const std::vector<PublicDnsServer>& builtInPublicDnsServers() {
    static const std::vector<PublicDnsServer> table = {
        {"Google", "8.8.8.8", "8.8.4.4", true},
        {"Cloudflare", "1.1.1.1", "1.0.0.1", true},
        {"OpenDNS", "208.67.222.222", "208.67.220.220", true},
        {"Verisign", "64.6.64.6", "64.6.65.6", true},
        {"Adguard", "94.140.14.14", "94.140.15.15", true},
        {"NextDNS", "45.90.28.0", "45.90.30.0", true},
        {"Control D", "76.76.2.0", "76.76.10.0", true},
        {"Comodo Secure", "8.26.56.26", "8.20.247.20", false},
        {"Neustar", "156.154.70.5", "156.154.71.5", false},
        {"Quad9", "9.9.9.9", "149.112.112.112", true},
    };
    return table;
}

std::vector<PublicDnsServer> PublicDnsServers(DiskStorage* storage) {
    if (storage == nullptr) {
        return builtInPublicDnsServers();
    }
    const QString text = storage->dnsOptimizer.public_servers.read().toString();
    if (text.isEmpty()) {
        return builtInPublicDnsServers();
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    std::vector<PublicDnsServer> table;
    if (error.error == QJsonParseError::NoError && document.isArray()) {
        for (const QJsonValue& value : document.array()) {
            const QJsonObject row = value.toObject();
            PublicDnsServer server{row.value("name").toString(), row.value("primaryIp").toString(),
                                   row.value("secondaryIp").toString(), row.value("isAnyCast").toBool()};
            if (server.name.isEmpty() || server.name == kWindowsName || server.primaryIp.isEmpty()) {
                table.clear();
                break;
            }
            table.push_back(server);
        }
    }
    if (table.empty()) {
        logError("[DNS] Invalid public DNS server list in settings, using the built-in one");
        return builtInPublicDnsServers();
    }
    return table;
}

DnsOptimizer::DnsOptimizer(QObject* parent)
    : QObject(parent), storage_(AppFrame::instance() ? AppFrame::instance()->storage() : nullptr) {
    construct();
}

DnsOptimizer::DnsOptimizer(DiskStorage* storage, Options options, QObject* parent)
    : QObject(parent), storage_(storage), options_(std::move(options)) {
    construct();
}

DnsOptimizer::~DnsOptimizer() = default;

void DnsOptimizer::construct() {
    pinger_ = new DnsPinger(this);
    pinger_->setPort(options_.port);
    readSystemDns_ = true;
    buildServerList();
    recheckAvailability();
    pinger_->setReportReplies(true);
    connect(pinger_, &DnsPinger::dnsReply, this, &DnsOptimizer::onDnsReply);
    if (auto* app = AppFrame::instance()) {
        connect(this, &DnsOptimizer::optimizedServerInUseChanged, app, &AppFrame::dnsOptimizerInUseChanged);
    }
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &DnsOptimizer::restoreOnQuit);
    }
}

QList<DnsServer*> DnsOptimizer::entries() const {
    QList<DnsServer*> out;
    for (const auto& entry : entries_) {
        out.push_back(entry.server);
    }
    return out;
}

bool DnsOptimizer::isWindowsEntry(const DnsServer* server) const {
    return server != nullptr && server->name() == kWindowsName;
}

void DnsOptimizer::buildServerList() {
    for (const auto& row : PublicDnsServers(storage_)) {
        auto* server = new DnsServer(this);
        server->setName(row.name);
        server->setPrimaryIp(row.primaryIp);
        server->setSecondaryIp(row.secondaryIp);
        entries_.push_back({server});
    }
    windowsEntry_ = new DnsServer(this);
    windowsEntry_->setName(kWindowsName);
    entries_.push_back({windowsEntry_});
    readSystemDns_ = true;
    detectCurrentServer();
    if (optimizedServerInUse_ && storage_ != nullptr) {
        const QString primary = storage_->dnsOptimizer.sys_primary_dns.read().toString();
        if (!primary.isEmpty()) {
            windowsEntry_->setPrimaryIp(primary);
            windowsEntry_->setSecondaryIp(storage_->dnsOptimizer.sys_secondary_dns.read().toString());
            checkWindowsLocalDns();
            readSystemDns_ = false;
        }
    }
}

void DnsOptimizer::detectCurrentServer() {
    DnsServer* match = nullptr;
    for (const auto& adapter : getActiveAdapters()) {
        const auto config = getInterfaceDnsConfig(adapter.guid);
        if (!config) {
            continue;
        }
        const auto [primary, secondary] = DnsConfig::splitServers(*config);
        if (primary.empty() || secondary.empty()) {
            continue;
        }
        const QString p = QString::fromStdString(primary), s = QString::fromStdString(secondary);
        for (const auto& entry : entries_) {
            if (!isWindowsEntry(entry.server) && entry.server->primaryIp() == p && entry.server->secondaryIp() == s) {
                match = entry.server;
                break;
            }
        }
        if (match != nullptr) {
            break;
        }
    }
    setOptimizedServerInUse(match != nullptr);
    setCurrentServer(match != nullptr ? match : windowsEntry_);
}

void DnsOptimizer::setCurrentServer(DnsServer* server) {
    if (currentServer_ == server) {
        return;
    }
    if (isLogEnabled()) {
        logDebug((boost::format("[DNS] Current DNS: %1% (%2% / %3%)") % server->name().toStdString() %
                  server->primaryIp().toStdString() % server->secondaryIp().toStdString())
                     .str());
    }
    currentServer_ = server;
    emit currentServerChanged();
}

void DnsOptimizer::checkWindowsLocalDns() {
    const QString primary = windowsEntry_->primaryIp(), secondary = windowsEntry_->secondaryIp();
    windowsUsesLocalDns_ =
        (!primary.isEmpty() && options_.isLocal(primary)) || (!secondary.isEmpty() && options_.isLocal(secondary));
    logDebug(std::string("[DNS] Windows uses local DNS servers: ") + (windowsUsesLocalDns_ ? "1" : "0"));
}

void DnsOptimizer::loadSystemDnsServers() {
    if (const auto pair = getSystemDnsServers()) {
        windowsEntry_->setPrimaryIp(QString::fromStdString(pair->primary));
        windowsEntry_->setSecondaryIp(QString::fromStdString(pair->secondary));
        checkWindowsLocalDns();
    }
}

void DnsOptimizer::recheckAvailability() {
    setAvailable(!getActiveAdapters().empty());
}

bool DnsOptimizer::startTest() {
    if (testRunning_) {
        return false;
    }
    logInfo("[DNS] Start test");
    for (auto& entry : entries_) {
        entry.sent = entry.replies = entry.rttSum = 0;
    }
    if (readSystemDns_) {
        loadSystemDnsServers();
        detectCurrentServer();
    } else {
        detectCurrentServer();
        if (!optimizedServerInUse_) {
            // The adapters were changed outside the program: the stored system servers no longer apply.
            if (storage_ != nullptr) {
                storage_->dnsOptimizer.sys_primary_dns.erase();
                storage_->dnsOptimizer.sys_secondary_dns.erase();
            }
            readSystemDns_ = true;
            loadSystemDnsServers();
            detectCurrentServer();
        }
    }
    cycleTimer_ = new QTimer(this);
    completeTimer_ = new QTimer(this);
    connect(cycleTimer_, &QTimer::timeout, this, &DnsOptimizer::sendQueryCycle);
    connect(completeTimer_, &QTimer::timeout, this, &DnsOptimizer::completeTest);
    for (QTimer* timer : {cycleTimer_, completeTimer_}) {
        connect(this, &DnsOptimizer::testFinished, timer, [timer] {
            timer->stop();
            timer->deleteLater();
        });
    }
    cycleTimer_->start(options_.cycle);
    completeTimer_->start(options_.duration);
    setTestRunning(true);
    sendQueryCycle();
    return true;
}

void DnsOptimizer::sendQueryCycle() {
    pinger_->setQueryName(options_.testDomain);
    QSet<QString> queried;
    for (auto& entry : entries_) {
        if (isWindowsEntry(entry.server) && windowsUsesLocalDns_) {
            continue;
        }
        const QString primary = entry.server->primaryIp(), secondary = entry.server->secondaryIp();
        const QString text = secondary.isEmpty() ? primary : (entry.sent % 2 == 1 ? secondary : primary);
        QHostAddress address;
        if (!address.setAddress(text) || queried.contains(address.toString())) {
            continue;
        }
        queried.insert(address.toString());
        pinger_->ping(address, options_.queryTimeoutMs);
        ++entry.sent;
    }
}

void DnsOptimizer::onDnsReply(const QHostAddress& address, bool /*hasIpRecords*/, int rtt) {
    if (!testRunning_) {
        return;
    }
    const QString text = address.toString();
    for (auto& entry : entries_) {
        if (entry.server->primaryIp() == text || entry.server->secondaryIp() == text) {
            ++entry.replies;
            entry.rttSum += static_cast<quint32>(std::max(rtt, 0));
        }
    }
}

void DnsOptimizer::completeTest() {
    logInfo("[DNS] Test completed");
    updateServerList();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto timestamp = static_cast<quint32>(seconds);
    if (timestamp != testTimestamp_) {
        testTimestamp_ = timestamp;
        emit testTimestampChanged();
    }
    finishTest(true);
}

void DnsOptimizer::stopTest() {
    if (!testRunning_) {
        return;
    }
    logInfo("[DNS] Abort test");
    finishTest(false);
}

void DnsOptimizer::finishTest(bool success) {
    setTestRunning(false);
    cycleTimer_ = nullptr;
    completeTimer_ = nullptr;
    emit testFinished(success);
}

void DnsOptimizer::updateServerList() {
    for (auto& entry : entries_) {
        if (isWindowsEntry(entry.server) && windowsUsesLocalDns_) {
            entry.server->setResponseTimeMs(DnsServer::kNotMeasured);
        } else {
            entry.server->setResponseTimeMs(entry.replies > 0 ? static_cast<int>(entry.rttSum / entry.replies)
                                                              : DnsServer::kNoReply);
        }
    }
    bool duplicate = false;
    for (const auto& entry : entries_) {
        duplicate =
            duplicate || (!isWindowsEntry(entry.server) && entry.server->primaryIp() == windowsEntry_->primaryIp() &&
                          entry.server->secondaryIp() == windowsEntry_->secondaryIp());
    }
    QList<DnsServer*> sorted = entries();
    auto rank = [](int ms) { return ms == DnsServer::kNoReply ? 2 : ms == DnsServer::kNotMeasured ? 1 : 0; };
    std::stable_sort(sorted.begin(), sorted.end(), [&](DnsServer* a, DnsServer* b) {
        const int ra = rank(a->responseTimeMs()), rb = rank(b->responseTimeMs());
        if (ra != rb) {
            return ra < rb;
        }
        if (ra == 0 && a->responseTimeMs() != b->responseTimeMs()) {
            return a->responseTimeMs() < b->responseTimeMs();
        }
        return a == currentServer_ && b != currentServer_;
    });
    QList<DnsServer*> ranked;
    int position = 0;
    for (DnsServer* server : sorted) {
        if (duplicate && isWindowsEntry(server) && server != currentServer_) {
            continue;
        }
        server->setIsFastest(position == 0 && server->responseTimeMs() != DnsServer::kNoReply);
        server->setIndex(position + 1);
        ranked.push_back(server);
        ++position;
    }
    ranked.removeOne(currentServer_);
    if (ranked != servers_) {
        servers_ = ranked;
        emit serversChanged();
    }
}

bool DnsOptimizer::setServer(int index) {
    DnsServer* chosen = nullptr;
    for (const auto& entry : entries_) {
        if (entry.server->index() == index) {
            chosen = entry.server;
            break;
        }
    }
    if (chosen == nullptr) {
        logErrorFormat(boost::format("[DNS] No server with index %1%") % index);
        return false;
    }
    if (isLogEnabled()) {
        logInfo((boost::format("[DNS] Set DNS servers to %1%,%2%") % chosen->primaryIp().toStdString() %
                 chosen->secondaryIp().toStdString())
                    .str());
    }
    const QPointer<DnsServer> guard(chosen);
    if (chosen == currentServer_) {
        QTimer::singleShot(0, chosen, [this, guard] {
            if (guard) {
                emit serverUnchanged(guard->name(), guard->isFastest());
            }
        });
        return true;
    }
    bool accepted = false;
    const std::string primary = chosen->primaryIp().toStdString(), secondary = chosen->secondaryIp().toStdString();
    for (const auto& adapter : getActiveAdapters()) {
        // What the adapter had before this run first switched it, for the reset and the quit.
        std::optional<DnsConfig> before;
        if (savedConfigs_.count(adapter.guid.index) == 0) {
            before = getInterfaceDnsConfig(adapter.guid);
        }
        if (setInterfaceDnsServers(adapter.guid, primary, secondary)) {
            accepted = true;
            if (before) {
                savedConfigs_.emplace(adapter.guid.index, *before);
            }
        }
    }
    if (accepted) {
        if (isWindowsEntry(currentServer_) && storage_ != nullptr) {
            storage_->dnsOptimizer.sys_primary_dns.write(windowsEntry_->primaryIp());
            storage_->dnsOptimizer.sys_secondary_dns.write(windowsEntry_->secondaryIp());
        }
        if (isWindowsEntry(currentServer_)) {
            readSystemDns_ = false;
        }
        flushWindowsDnsCache();
    }
    detectCurrentServer();
    updateServerList();
    QTimer::singleShot(0, chosen, [this, guard, accepted] {
        if (!guard) {
            return;
        }
        if (accepted) {
            emit serverChanged(guard->name(), guard->isFastest());
        } else {
            emit serverChangeError(guard->name());
        }
    });
    return true;
}

bool DnsOptimizer::restoreAdapters(const std::vector<ActiveAdapter>& adapters) {
    bool accepted = false;
    for (const auto& adapter : adapters) {
        if (isLogEnabled()) {
            logInfo("[DNS] Reset DNS servers of " + adapter.name);
        }
        const auto saved = savedConfigs_.find(adapter.guid.index);
        const DnsConfig config = saved != savedConfigs_.end() ? saved->second : DnsConfig{};
        if (setInterfaceDnsConfig(adapter.guid, config)) {
            accepted = true;
            if (saved != savedConfigs_.end()) {
                savedConfigs_.erase(saved);
            }
        }
    }
    return accepted;
}

bool DnsOptimizer::resetWindowsDefault() {
    const auto adapters = getActiveAdapters();
    if (adapters.empty()) {
        logError("[DNS] No active IPv4 adapters found");
        return false;
    }
    if (!restoreAdapters(adapters)) {
        logError("[DNS] Reset failed");
        return false;
    }
    flushWindowsDnsCache();
    if (storage_ != nullptr) {
        storage_->dnsOptimizer.sys_primary_dns.erase();
        storage_->dnsOptimizer.sys_secondary_dns.erase();
    }
    readSystemDns_ = true;
    loadSystemDnsServers();
    detectCurrentServer();
    updateServerList();
    return true;
}

void DnsOptimizer::restoreOnQuit() {
    if (savedConfigs_.empty()) {
        return;
    }
    detectCurrentServer();
    if (!optimizedServerInUse_) {
        // Changed outside the program since: theirs to keep.
        savedConfigs_.clear();
        return;
    }
    if (restoreAdapters(getActiveAdapters())) {
        flushWindowsDnsCache();
        if (storage_ != nullptr) {
            storage_->dnsOptimizer.sys_primary_dns.erase();
            storage_->dnsOptimizer.sys_secondary_dns.erase();
        }
    }
}

void DnsOptimizer::setAvailable(bool value) {
    if (available_ != value) {
        available_ = value;
        emit availableChanged();
    }
}

void DnsOptimizer::setTestRunning(bool value) {
    if (testRunning_ != value) {
        testRunning_ = value;
        emit testRunningChanged();
    }
}

void DnsOptimizer::setOptimizedServerInUse(bool value) {
    if (optimizedServerInUse_ != value) {
        optimizedServerInUse_ = value;
        emit optimizedServerInUseChanged(value);
    }
}

} // namespace tarnova
