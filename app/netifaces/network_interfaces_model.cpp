#include "netifaces/network_interfaces_model.h"

#include "core/client_base.h"
#include "core/log.h"
#include "netifaces/connectivity_probe.h"
#include "netifaces/ip_info.h"
#include "netifaces/netifaces_host.h"
#include "netifaces/nlm_connectivity_monitor.h"

#include <libtarnova/api.h>
#include <libtarnova/network_map.h>
#include <libtarnova/records.h>

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace tarnova {

namespace ip = boost::asio::ip;
using platform::netif::InterfaceAddress;
using platform::netif::Link;

namespace {

// A route reaches the internet when its prefix holds one of these well-known public resolvers.
const ip::address kInternetTestIpv4[] = {ip::make_address("8.8.8.8"), ip::make_address("149.112.112.112")};
const ip::address kInternetTestIpv6[] = {ip::make_address("2001:4860:4860::8888"),
                                         ip::make_address("2606:4700:4700::1111")};

constexpr uint32_t kDefaultMetric = 25;

QHostAddress toQHostAddress(const ip::address& address) {
    if (address.is_v4()) {
        return QHostAddress(address.to_v4().to_uint());
    }
    const auto bytes = address.to_v6().to_bytes();
    QHostAddress result(bytes.data());
    return result;
}

bool sameAddress(const ip::address& a, const ip::address& b) {
    if (a.is_v4() != b.is_v4()) {
        return false;
    }
    if (a.is_v4()) {
        return a == b;
    }
    return a.to_v6().to_bytes() == b.to_v6().to_bytes() && a.to_v6().scope_id() == b.to_v6().scope_id();
}

int one(bool value) {
    return value ? 1 : 0;
}

} // namespace

QString NetworkInterfacesModel::addressText(const ip::address& address) {
    if (address.is_v6()) {
        return QString::fromStdString(ip::address_v6(address.to_v6().to_bytes()).to_string());
    }
    return QString::fromStdString(address.to_string());
}

InterfaceMetrics readInterfaceMetrics(platform::netif::Backend& backend) {
    InterfaceMetrics table;
    std::map<uint32_t, uint32_t> metrics;
    if (const int error = backend.ipv4_metrics(metrics); error != 0) {
        logErrorFormat(boost::format("Getting interfaces metrics failed: %1%") % error);
        return table;
    }
    for (const auto& [index, metric] : metrics) {
        // Linux keeps no per-interface settings key that outlives a restart, so there is no place to name.
        table.insert(index, InterfaceMetricEntry{metric, QString()});
    }
    return table;
}

NetworkInterfacesModel::NetworkInterfacesModel(std::shared_ptr<platform::netif::Backend> backend,
                                               NetworkInterfacesHost* host, QObject* parent)
    : QObject(parent), checkTimer(new QTimer(this)), ipInfoTimer(new QTimer(this)), backend_(std::move(backend)),
      host_(host) {
    nlmMonitor_ = new NlmConnectivityMonitor(backend_, this);
    if (host_ != nullptr && host_->nlmDisabled()) {
        nlmDisabled_ = true;
        logInfo("[NetworkInterfaces] NLM disabled, relying only on fallback probes");
    }
    connect(nlmMonitor_, &NlmConnectivityMonitor::connectivityChanged, this,
            &NetworkInterfacesModel::onConnectivityChanged);
    checkTimer->setInterval(3000);
    connect(checkTimer, &QTimer::timeout, this, &NetworkInterfacesModel::checkForChanges);
    ipInfoTimer->setInterval(5000);
    ipInfoTimer->setSingleShot(true);
    connect(ipInfoTimer, &QTimer::timeout, this, &NetworkInterfacesModel::onIpInfoTimeout);
}

NetworkInterfacesModel::~NetworkInterfacesModel() {
    for (const auto& record : interfaces_) {
        record->releaseIpInfos();
        record->releaseProbes();
    }
}

void NetworkInterfacesModel::setMiInterfacesModel(const QJsonArray& value) {
    if (miInterfacesModel_ != value) {
        miInterfacesModel_ = value;
        emit miInterfacesModelChanged(value);
    }
}

void NetworkInterfacesModel::setActiveInterfacesModel(const QJsonArray& value) {
    if (activeInterfacesModel_ != value) {
        activeInterfacesModel_ = value;
        emit activeInterfacesModelChanged(value);
    }
}

void NetworkInterfacesModel::setHasInternetConnection(bool value) {
    if (hasInternetConnection_ != value) {
        hasInternetConnection_ = value;
        emit hasInternetConnectionChanged(value);
    }
}

void NetworkInterfacesModel::setIpv4Online(bool value) {
    if (ipv4Online_ != value) {
        ipv4Online_ = value;
        emit ipv4OnlineChanged(value);
    }
}

void NetworkInterfacesModel::setIpv6Online(bool value) {
    if (ipv6Online_ != value) {
        ipv6Online_ = value;
        emit ipv6OnlineChanged(value);
    }
}

// ---- lifecycle and look-ups

void NetworkInterfacesModel::startMonitoring() {
    if (monitoring_) {
        logDebug("[NetworkInterfaces] Already monitoring");
        return;
    }
    if (pauseTimer_ != nullptr) {
        pauseTimer_->stop();
        pauseTimer_->deleteLater();
        pauseTimer_ = nullptr;
    }
    if (!nlmDisabled_ && !nlmMonitor_->isRunning() && !nlmMonitor_->start()) {
        logError("[NetworkInterfaces] Failed to start NLM monitor, relying on fallback probes");
    }
    logInfo("[NetworkInterfaces] Monitoring started");
    monitoring_ = true;
    discover(true);
    checkTimer->start();
}

void NetworkInterfacesModel::stopMonitoring() {
    if (!monitoring_) {
        return;
    }
    logInfo("[NetworkInterfaces] Stop monitoring");
    if (pauseTimer_ != nullptr) {
        pauseTimer_->stop();
        pauseTimer_->deleteLater();
        pauseTimer_ = nullptr;
    }
    nlmMonitor_->stop();
    for (const auto& record : interfaces_) {
        record->releaseIpInfos();
        record->releaseProbes();
    }
    checkTimer->stop();
    discovering_ = false;
    monitoring_ = false;
}

void NetworkInterfacesModel::rediscover() {
    if (monitoring_) {
        discover(false);
    }
}

NetworkInterfacesModel::InterfacePtr NetworkInterfacesModel::interfaceByMac(const QString& mac) const {
    for (const auto& record : activeInterfaces_) {
        if (record->macAddress == mac) {
            return record;
        }
    }
    return {};
}

NetworkInterfacesModel::InterfacePtr NetworkInterfacesModel::interfaceByIndex(int32_t index) const {
    for (const auto& record : interfaces_) {
        if (static_cast<int32_t>(record->index) == index) {
            return record;
        }
    }
    return {};
}

NetworkInterfacesModel::InterfacePtr NetworkInterfacesModel::primaryInterface() const {
    if (activeInterfacesModel_.isEmpty()) {
        return {};
    }
    return interfaceByMac(activeInterfacesModel_.first().toObject().value(QStringLiteral("macAddress")).toString());
}

// ---- discovery

std::optional<std::vector<Link>> NetworkInterfacesModel::readLinks() {
    std::vector<Link> links;
    if (const int error = backend_->links(links); error != 0) {
        logErrorFormat(boost::format("[NetworkInterfaces] Getting the interfaces failed: error %1%") % error);
        return std::nullopt;
    }
    return links;
}

NetworkInterfacesModel::RouteFamilies NetworkInterfacesModel::internetRouteFamilies() {
    RouteFamilies families;
    std::vector<platform::netif::Route> routes;
    if (const int error = backend_->routes(routes); error != 0) {
        logErrorFormat(boost::format("[NetworkInterfaces] Getting the routes failed: error %1%") % error);
        return {};
    }
    for (const auto& route : routes) {
        uint32_t bit = 0;
        const auto& tests = route.destination.is_v4() ? kInternetTestIpv4 : kInternetTestIpv6;
        for (const auto& test : tests) {
            if (platform::netif::prefix_contains(route.destination, route.prefix_length, test)) {
                bit = route.destination.is_v4() ? 1 : 2;
            }
        }
        if (bit != 0) {
            families[static_cast<int32_t>(route.index)] |= bit;
        }
    }
    return families;
}

QSet<QString> NetworkInterfacesModel::randomIpv6Addresses(const std::vector<Link>& links) {
    QSet<QString> random;
    for (const Link& link : links) {
        for (const InterfaceAddress& entry : link.addresses) {
            if (entry.address.is_v6() && entry.temporary) {
                random.insert(addressText(entry.address));
            }
        }
    }
    return random;
}

bool NetworkInterfacesModel::acceptAddress(const InterfaceAddress& entry, const QSet<QString>& randomIpv6,
                                           uint32_t routeFamilies) {
    const ip::address& address = entry.address;
    if (address.is_loopback()) {
        return false;
    }
    if (address.is_v4()) {
        const uint32_t value = address.to_v4().to_uint();
        if ((value & 0xFFFF0000u) == 0xA9FE0000u) { // 169.254.0.0/16
            return false;
        }
        return (routeFamilies & 1) != 0;
    }
    const ip::address_v6 v6 = address.to_v6();
    if (v6.is_link_local()) {
        return false;
    }
    const bool uniqueLocal = (v6.to_bytes()[0] & 0xFE) == 0xFC; // fc00::/7
    return !entry.temporary && !randomIpv6.contains(addressText(address)) && !uniqueLocal && (routeFamilies & 2) != 0;
}

AddressSnapshot NetworkInterfacesModel::snapshotInterfaces(const std::vector<Link>& links,
                                                           const QSet<QString>& randomIpv6,
                                                           const RouteFamilies& families) const {
    AddressSnapshot snapshot;
    for (const Link& link : links) {
        const auto index = static_cast<int32_t>(link.index);
        if (index == 0 || link.loopback || !link.up || link.hardware_address.empty() || !families.contains(index)) {
            continue;
        }
        InterfaceSnapshot entry;
        entry.name = QString::fromStdString(link.display_name());
        for (const InterfaceAddress& address : link.addresses) {
            if (acceptAddress(address, randomIpv6, families.value(index))) {
                entry.addresses.append(addressText(address.address));
            }
        }
        entry.addresses.sort(Qt::CaseSensitive);
        snapshot.insert(index, entry);
    }
    return snapshot;
}

QStringList NetworkInterfacesModel::savedMultiInternetAddresses() {
    DiskStorage::Setting* setting = host_ != nullptr ? host_->multiInternetAddressesSetting() : nullptr;
    if (setting == nullptr) {
        return {};
    }
    try {
        return setting->read().toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    } catch (const std::exception& e) {
        logErrorFormat(boost::format("[NetworkInterfaces] Cannot read the multi-internet interfaces: %1%") % e.what());
        return {};
    }
}

void NetworkInterfacesModel::discover(bool forceRebuild) {
    // An interface list that cannot be read says nothing about the interfaces: this pass gives up and the
    // records stay as they are.
    const std::optional<std::vector<Link>> read = readLinks();
    if (!read) {
        return;
    }
    const std::vector<Link>& links = *read;
    const QSet<QString> randomIpv6 = randomIpv6Addresses(links);
    const RouteFamilies families = internetRouteFamilies();
    const OsConnectivity os = osConnectivity();
    bool changed = false;

    const bool multiInternet = host_ != nullptr && host_->isMultiInternetEnabled();
    if (multiInternet != multiInternetEnabled_) {
        multiInternetEnabled_ = multiInternet;
        changed = true;
    }
    if (NetworkMapControl* control = NetworkMapControl::instance()) {
        connect(control, &NetworkMapControl::networkMapCompleted, this, &NetworkInterfacesModel::onNetworkMapCompleted,
                Qt::UniqueConnection);
    }

    AddressSnapshot snapshot = snapshotInterfaces(links, randomIpv6, families);
    QHash<int32_t, InterfacePtr> working;
    for (const auto& record : interfaces_) {
        working.insert(static_cast<int32_t>(record->index), record);
    }
    std::optional<QStringList> saved;
    for (const Link& link : links) {
        const auto index = static_cast<int32_t>(link.index);
        if (index == 0 || link.hardware_address.empty() || link.loopback) {
            continue;
        }
        const QString displayName = QString::fromStdString(link.display_name());
        auto known = working.find(index);
        if (known == working.end()) {
            auto record = std::make_shared<NetworkInterface>();
            record->id = link.index;
            record->index = link.index;
            record->macAddress = QString::fromStdString(link.hardware_address);
            record->name = displayName;
            if (!saved) {
                saved = savedMultiInternetAddresses();
            }
            record->setMiEnabled(saved->contains(record->macAddress, Qt::CaseSensitive));
            logDebugFormat(boost::format("[NetworkInterfaces] New interface: #%1% | %2% | %3% | %4% | %5% | %6%") %
                           index % link.name % link.hardware_address % link.display_name() % link.flags %
                           one(record->miEnabled()));
            if (isLogEnabled()) {
                logInterfaceRoutes(index);
            }
            std::string driver;
            if (const int error = backend_->driver_name(link.index, driver); error == 0) {
                record->device = QString::fromStdString(driver);
            } else {
                logErrorFormat(boost::format("[NetworkInterfaces] Cannot fill description for network interface "
                                             "#%1%: %2%") %
                               index % std::strerror(error));
            }
            rebuildAddresses(record, link, randomIpv6, families, os);
            interfaces_.push_back(record);
            changed = true;
            continue;
        }
        const InterfacePtr record = known.value();
        if (record->name != displayName) {
            record->name = displayName;
            changed = true;
        }
        const QStringList before = addressSnapshot_ ? addressSnapshot_->value(index).addresses : QStringList();
        const QStringList after = snapshot.value(index).addresses;
        if (before != after) {
            logInfoFormat(boost::format("[NetworkInterfaces] Interface #%1% changed, rebuilding addresses") % index);
        }
        if (before != after || forceRebuild) {
            rebuildAddresses(record, link, randomIpv6, families, os);
            changed = true;
        }
        working.erase(known);
    }
    if (!working.isEmpty()) {
        std::vector<InterfacePtr> gone;
        interfaces_.erase(std::remove_if(interfaces_.begin(), interfaces_.end(),
                                         [&](const InterfacePtr& record) {
                                             if (working.contains(static_cast<int32_t>(record->index))) {
                                                 gone.push_back(record);
                                                 return true;
                                             }
                                             return false;
                                         }),
                          interfaces_.end());
        for (const auto& record : gone) {
            logInfoFormat(boost::format("[NetworkInterfaces] Interface removed: #%1%") % record->index);
            record->releaseIpInfos();
            record->releaseProbes();
        }
        changed = true;
    }
    addressSnapshot_ = std::move(snapshot);

    const bool wasDiscovering = discovering_;
    discovering_ = monitoring_ && hasPendingChecks();
    if (!wasDiscovering && discovering_) {
        logInfo("[NetworkInterfaces] Discovery started");
        emit discoveryStarted();
    }
    if (changed) {
        if (discovering_) {
            updateModels(readInterfaceMetrics(*backend_));
        } else {
            onAllInterfaceInfoResolved();
        }
    }
    if (wasDiscovering && !discovering_) {
        emit discoveryFinished();
    }
    if (discovering_) {
        ipInfoTimer->start();
    }
}

void NetworkInterfacesModel::rebuildAddresses(const InterfacePtr& record, const Link& link,
                                              const QSet<QString>& randomIpv6, const RouteFamilies& families,
                                              const OsConnectivity& os) {
    for (auto& entry : record->addresses) {
        entry.release();
    }
    record->addresses.clear();
    const auto index = static_cast<int32_t>(link.index);
    if (!link.up) {
        logDebugFormat(boost::format("[NetworkInterfaces] Skip interface #%1% because it's not up") % index);
        return;
    }
    if (!families.contains(index)) {
        logInfoFormat(boost::format("[NetworkInterfaces] Skip interface #%1% because it has no Internet routes") %
                      index);
        return;
    }
    const auto system = os.value(link.index, {false, false});
    for (const InterfaceAddress& entry : link.addresses) {
        if (!acceptAddress(entry, randomIpv6, families.value(index))) {
            if (isLogEnabled() && !entry.address.is_loopback()) {
                logDebugFormat(boost::format("[NetworkInterfaces] Ignore address %1% for network interface #%2%") %
                               addressText(entry.address).toStdString() % index);
            }
            continue;
        }
        NetworkInterface::Address address;
        address.address =
            entry.address.is_v6() ? ip::address(ip::address_v6(entry.address.to_v6().to_bytes())) : entry.address;
        address.online = address.address.is_v4() ? system.first : system.second;
        if (!address.online) {
            address.probe = createProbe(address.address);
        }
        logDebugFormat(boost::format("[NetworkInterfaces] Found IP for interface #%1%: %2% (online: %3%)") % index %
                       addressText(address.address).toStdString() % one(address.online));
        record->addresses.push_back(address);
        if (address.online) {
            record->addresses.back().ipInfo = startIpInfo(record, address.address);
        }
    }
}

void NetworkInterfacesModel::logInterfaceRoutes(int32_t index) {
    std::vector<platform::netif::Route> routes;
    if (const int error = backend_->routes(routes); error != 0) {
        logErrorFormat(boost::format("[NetworkInterfaces] Getting the routes failed: error %1%") % error);
        return;
    }
    for (const auto& route : routes) {
        if (static_cast<int32_t>(route.index) == index) {
            logDebugFormat(boost::format("[NetworkInterfaces] Interface #%1% route: %2%/%3%") % index %
                           addressText(route.destination).toStdString() % static_cast<int>(route.prefix_length));
        }
    }
}

void NetworkInterfacesModel::checkForChanges() {
    const std::optional<std::vector<Link>> links = readLinks();
    if (!links) {
        return;
    }
    const AddressSnapshot fresh = snapshotInterfaces(*links, randomIpv6Addresses(*links), internetRouteFamilies());
    const AddressSnapshot previous = addressSnapshot_.value_or(AddressSnapshot());
    bool changed = false;
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
        auto old = previous.constFind(it.key());
        if (old == previous.cend()) {
            logInfoFormat(boost::format("[NetworkInterfaces] New interface detected: #%1%") % it.key());
            changed = true;
        } else if (old->addresses != it->addresses) {
            logInfoFormat(boost::format("[NetworkInterfaces] IP change detected for interface: #%1%") % it.key());
            changed = true;
        }
    }
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        if (!fresh.contains(it.key())) {
            logInfoFormat(boost::format("[NetworkInterfaces] Interface removed: #%1%") % it.key());
            changed = true;
        }
    }
    if (changed) {
        logInfo("[NetworkInterfaces] Network interface changes detected");
        discover(false);
    } else {
        onConnectivityChanged();
    }
}

// ---- connectivity

NetworkInterfacesModel::OsConnectivity NetworkInterfacesModel::osConnectivity() const {
    if (nlmDisabled_) {
        return {};
    }
    return nlmMonitor_->interfaceConnectivity();
}

ConnectivityProbe* NetworkInterfacesModel::createProbe(const ip::address& address) {
    auto* probe = new ConnectivityProbe(address.is_v6(), this);
    probe->setBindAddress(toQHostAddress(address));
    connect(probe, &ConnectivityProbe::onlineChanged, this, &NetworkInterfacesModel::onConnectivityChanged,
            Qt::QueuedConnection);
    if (!isConnectivityCheckPaused()) {
        probe->start();
    }
    return probe;
}

void NetworkInterfacesModel::applyOsConnectivity(const NetworkInterface& record, NetworkInterface::Address& entry,
                                                 bool systemOnline) {
    if (systemOnline) {
        entry.releaseProbe();
    } else if (!entry.probe) {
        logDebugFormat(
            boost::format("[NetworkInterfaces] OS reports interface #%1% offline via %2%, starting fallback probe") %
            record.index % addressText(entry.address).toStdString());
        entry.probe = createProbe(entry.address);
    }
    bool value = systemOnline;
    if (entry.probe) {
        if (!entry.probe->known) {
            return;
        }
        value = entry.probe->online;
    }
    if (value != entry.online) {
        entry.online = value;
        logDebugFormat(boost::format(value ? "[NetworkInterfaces] Interface #%1% has internet via %2%"
                                           : "[NetworkInterfaces] Interface #%1% lost internet via %2%") %
                       record.index % addressText(entry.address).toStdString());
    }
}

void NetworkInterfacesModel::onConnectivityChanged() {
    if (!monitoring_ || isConnectivityCheckPaused()) {
        return;
    }
    const OsConnectivity os = osConnectivity();
    if (interfaces_.empty()) {
        checkDiscoveryFinished();
        return;
    }
    bool anyChanged = false;
    bool wentOnline = false;
    // A copy: a lookup that fails at once must not disturb this walk.
    const std::vector<InterfacePtr> records = interfaces_;
    for (const auto& record : records) {
        bool v4Before = false;
        bool v6Before = false;
        record->activeFamilies(v4Before, v6Before);
        const auto system = os.value(record->index, {false, false});
        for (auto& entry : record->addresses) {
            applyOsConnectivity(*record, entry, entry.address.is_v4() ? system.first : system.second);
        }
        bool v4After = false;
        bool v6After = false;
        record->activeFamilies(v4After, v6After);
        if (v4Before == v4After && v6Before == v6After) {
            continue;
        }
        anyChanged = true;
        record->dropStalePublicInfo();
        logInfoFormat(boost::format("[NetworkInterfaces] Interface %1% connectivity changed: ipv4=%2%, ipv6=%3%") %
                      record->name.toStdString() % one(v4After) % one(v6After));
        if ((!v4Before && v4After) || (!v6Before && v6After)) {
            logDebug("[NetworkInterfaces] Interface went online, restarting ip info check");
            for (std::size_t i = 0; i < record->addresses.size(); ++i) {
                auto& entry = record->addresses[i];
                if (entry.online && !entry.ipInfo) {
                    const ip::address address = entry.address;
                    IpInfo* info = startIpInfo(record, address);
                    record->addresses[i].ipInfo = info;
                }
            }
            wentOnline = true;
        }
    }
    if (!anyChanged || discovering_) {
        checkDiscoveryFinished();
        return;
    }
    if (wentOnline && hasPendingChecks()) {
        logInfo("[NetworkInterfaces] Discovery started");
        discovering_ = true;
        emit discoveryStarted();
        ipInfoTimer->start();
    }
    updateModels(readInterfaceMetrics(*backend_));
    if (!discovering_) {
        applyMultiInternetInterfaces();
    }
}

bool NetworkInterfacesModel::isConnectivityCheckPaused() const {
    return pauseTimer_ != nullptr && pauseTimer_->isActive();
}

void NetworkInterfacesModel::pauseConnectivityCheck(int32_t durationMs) {
    if (durationMs <= 0 || !monitoring_) {
        return;
    }
    if (pauseTimer_ == nullptr) {
        pauseTimer_ = new QTimer(this);
        pauseTimer_->setSingleShot(true);
        connect(pauseTimer_, &QTimer::timeout, this, &NetworkInterfacesModel::resumeConnectivityCheck);
        checkTimer->stop();
        for (const auto& record : interfaces_) {
            record->stopProbes();
        }
    }
    logDebug("[NetworkInterfaces] Connectivity check paused");
    pauseTimer_->start(durationMs);
}

void NetworkInterfacesModel::resumeConnectivityCheck() {
    if (!monitoring_ || pauseTimer_ == nullptr) {
        return;
    }
    pauseTimer_->deleteLater();
    pauseTimer_ = nullptr;
    checkTimer->start();
    for (const auto& record : interfaces_) {
        record->startProbes();
    }
    onConnectivityChanged();
    logDebug("[NetworkInterfaces] Connectivity check resumed");
}

bool NetworkInterfacesModel::hasPendingChecks() const {
    for (const auto& record : interfaces_) {
        for (const auto& entry : record->addresses) {
            if ((entry.probe && !entry.probe->known) || entry.ipInfo) {
                return true;
            }
        }
    }
    return false;
}

void NetworkInterfacesModel::checkDiscoveryFinished() {
    if (discovering_ && !hasPendingChecks()) {
        logInfo("[NetworkInterfaces] Discovery finished");
        onAllInterfaceInfoResolved();
        emit discoveryFinished();
    }
}

void NetworkInterfacesModel::onIpInfoTimeout() {
    logInfo("[NetworkInterfaces] IpInfo timed out");
    for (const auto& record : interfaces_) {
        record->releaseIpInfos();
    }
    checkDiscoveryFinished();
}

void NetworkInterfacesModel::updateOnlineFlags() {
    bool ipv4 = false;
    bool ipv6 = false;
    for (const auto& record : interfaces_) {
        for (const auto& entry : record->addresses) {
            if (entry.probe && !entry.probe->known) {
                return;
            }
            if (entry.online) {
                (entry.address.is_v4() ? ipv4 : ipv6) = true;
            }
        }
    }
    setIpv4Online(ipv4);
    setIpv6Online(ipv6);
    setHasInternetConnection(ipv4 || ipv6);
}

// ---- public addresses and multi-internet

IpInfo* NetworkInterfacesModel::startIpInfo(const InterfacePtr& record, const ip::address& address) {
    IpInfo* info = IpInfo::lookup(this, toQHostAddress(address));
    if (info == nullptr) {
        return nullptr;
    }
    logDebugFormat(boost::format("[NetworkInterfaces] Check ip info for interface #%1% - address %2%") % record->index %
                   addressText(address).toStdString());
    std::weak_ptr<NetworkInterface> weak = record;
    connect(info, &IpInfo::finished, this,
            [this, weak, info, address](bool success) { onIpInfoFinished(weak, info, address, success); });
    return info;
}

void NetworkInterfacesModel::onIpInfoFinished(const std::weak_ptr<NetworkInterface>& weak, IpInfo* info,
                                              const ip::address& address, bool success) {
    const InterfacePtr record = weak.lock();
    if (!record) {
        return;
    }
    if (success) {
        (info->isIPv6 ? record->publicIPv6 : record->publicIPv4) = info->ip;
        logDebugFormat(boost::format("[NetworkInterfaces] Public IP of #%1%: %2%") % record->index %
                       info->ip.toStdString());
        record->isp = info->isp;
        record->city = info->city;
        record->country = info->country;
    } else {
        logDebugFormat(boost::format("[NetworkInterfaces] Getting ip info for interface #%1% address %2% - failed") %
                       record->index % addressText(address).toStdString());
    }
    for (auto& entry : record->addresses) {
        if (sameAddress(entry.address, address) && entry.ipInfo) {
            entry.releaseIpInfo();
            checkDiscoveryFinished();
            return;
        }
    }
    logWarningFormat(boost::format("[NetworkInterfaces] No ip info match for interface #%1% address %2%") %
                     record->index % addressText(address).toStdString());
}

void NetworkInterfacesModel::onAllInterfaceInfoResolved() {
    logDebug("[NetworkInterfaces] All interface info resolved");
    discovering_ = false;
    ipInfoTimer->stop();
    for (const auto& record : interfaces_) {
        record->releaseIpInfos();
        record->dropStalePublicInfo();
    }
    if (multiInternetEnabled_) {
        const bool anyReady =
            std::any_of(interfaces_.begin(), interfaces_.end(), [](const auto& r) { return r->isMiReady(); });
        const bool anyActive =
            std::any_of(interfaces_.begin(), interfaces_.end(), [](const auto& r) { return r->hasActiveAddress(); });
        if (!anyReady && anyActive) {
            logInfo("[NetworkInterfaces] No multi-internet interface was enabled, enabling all");
            for (const auto& record : interfaces_) {
                if (record->hasActiveAddress()) {
                    record->setMiEnabled(true);
                }
            }
            saveMultiInternetInterfaces();
        } else if (!anyActive) {
            logWarning("[NetworkInterfaces] No interfaces available for multi-internet");
        }
    }
    updateModels(readInterfaceMetrics(*backend_));
    applyMultiInternetInterfaces();
}

void NetworkInterfacesModel::applyMultiInternetInterfaces() {
    appliedMiInterfaces_.clear();
    libtarnova::NetworkInterfaces list;
    bool pingNeeded = false;
    if (multiInternetEnabled_) {
        for (const auto& record : interfaces_) {
            if (!record->isMiReady()) {
                continue;
            }
            const auto [v4, v6] = record->bindAddresses();
            if (v4.is_unspecified() && v6.is_unspecified()) {
                continue;
            }
            auto item = std::make_shared<libtarnova::NetworkInterface>();
            item->id = libtarnova::NetworkInterfaceID(static_cast<int32_t>(record->id));
            const auto v4bytes = v4.to_bytes();
            std::memcpy(&item->ipv4, v4bytes.data(), 4);
            const auto v6bytes = v6.to_bytes();
            std::memcpy(item->ipv6, v6bytes.data(), 16);
            item->ipv6_scope_id = static_cast<uint32_t>(v6.scope_id());
            list.push_back(std::move(item));
            if (!record->pinged || record->pingedPublicIPv4 != record->publicIPv4 ||
                record->pingedPublicIPv6 != record->publicIPv6) {
                pingNeeded = true;
            }
            appliedMiInterfaces_.push_back(record);
        }
    }
    const std::shared_ptr<ClientBase> clientBase = host_ != nullptr ? host_->clientBase() : nullptr;
    if (!clientBase) {
        logError("[NetworkInterfaces] Multi-internet: cannot copy interfaces, client base undefined");
        return;
    }
    if (appliedMiInterfaces_.empty()) {
        const InterfacePtr primary = primaryInterface();
        if (!pingedPrimary_ || (primary && (primary->publicIPv4 != pingedPrimary_->first ||
                                            primary->publicIPv6 != pingedPrimary_->second))) {
            pingNeeded = true;
        }
    }
    // The facade's network map is read where the library writes it: on the I/O thread.
    auto outcome = std::make_shared<std::atomic<int>>(0); // 0 not run, 1 handed over, 2 no network map
    const bool multiInternet = multiInternetEnabled_;
    try {
        clientBase->run_in_io_thread([api = clientBase->api(), list = std::move(list), outcome, multiInternet]() mutable {
            const std::shared_ptr<libtarnova::NetworkMap> map = api ? api->get_nullable_network_map() : nullptr;
            if (!map) {
                outcome->store(2);
                return;
            }
            if (multiInternet) {
                logDebugFormat(boost::format("[NetworkInterfaces] Use %1% interfaces for multi-internet") %
                               list.size());
            }
            map->set_multi_internet_interfaces(std::move(list));
            outcome->store(1);
        });
    } catch (const std::exception& e) {
        logErrorFormat(boost::format("[NetworkInterfaces] Multi-internet: handing over failed: %1%") % e.what());
        return;
    }
    if (outcome->load() == 2) {
        logError("[NetworkInterfaces] Pointer to network map is undefined");
        return;
    }
    if (pingNeeded) {
        if (!pingRoutesAllowed_) {
            logDebug("[NetworkInterfaces] Omit pinging routes, as it's currently inhibited");
        } else if (multiInternetEnabled_ && appliedMiInterfaces_.size() == 1) {
            logInfo("[NetworkInterfaces] Skipping network map: fewer than 2 active multi-internet interfaces");
        } else if (NetworkMapControl* control = NetworkMapControl::instance()) {
            control->schedulePingForExplicitOptimization(4, libtarnova::Continents{}, 1);
        } else {
            logError("[NetworkInterfaces] Network map controller is not defined");
        }
    }
    emit miInterfacesApplied();
}

void NetworkInterfacesModel::onNetworkMapCompleted(bool) {
    logDebugFormat(boost::format("[NetworkInterfaces] Network map completed - %1% interfaces") %
                   appliedMiInterfaces_.size());
    if (appliedMiInterfaces_.empty()) {
        pingedPrimary_ = std::make_pair(QString(), QString());
        if (const InterfacePtr primary = primaryInterface()) {
            pingedPrimary_ = std::make_pair(primary->publicIPv4, primary->publicIPv6);
        }
        return;
    }
    for (const auto& record : appliedMiInterfaces_) {
        record->pinged = true;
        record->pingedPublicIPv4 = record->publicIPv4;
        record->pingedPublicIPv6 = record->publicIPv6;
    }
}

bool NetworkInterfacesModel::enableMultiInternetInterface(int32_t index, bool enabled) {
    const InterfacePtr record = interfaceByIndex(index);
    if (!record || !record->isMiListed()) {
        logDebugFormat(boost::format("[NetworkInterfaces] Unknown multi-internet interface: %1%") % index);
        return false;
    }
    if (enabled == record->miEnabled()) {
        return true;
    }
    logDebugFormat(boost::format("[NetworkInterfaces] Multi-internet interface changed: %1%, enabled=%2%") %
                   record->macAddress.toStdString() % one(enabled));
    record->setMiEnabled(enabled);
    updateModels(readInterfaceMetrics(*backend_));
    applyMultiInternetInterfaces();
    saveMultiInternetInterfaces();
    return true;
}

void NetworkInterfacesModel::saveMultiInternetInterfaces() {
    DiskStorage::Setting* setting = host_ != nullptr ? host_->multiInternetAddressesSetting() : nullptr;
    if (setting == nullptr) {
        return;
    }
    QStringList saved = savedMultiInternetAddresses();
    for (const auto& record : interfaces_) {
        if (record->miEnabled()) {
            if (!saved.contains(record->macAddress, Qt::CaseSensitive)) {
                saved.append(record->macAddress);
            }
        } else {
            saved.removeAll(record->macAddress);
        }
    }
    try {
        setting->write(saved.join(QLatin1Char(',')));
    } catch (const std::exception& e) {
        logErrorFormat(boost::format("[NetworkInterfaces] Cannot save the multi-internet interfaces: %1%") % e.what());
    }
}

// ---- lists

void NetworkInterfacesModel::refreshMetrics() {
    updateModels(readInterfaceMetrics(*backend_));
}

void NetworkInterfacesModel::updateModels(const InterfaceMetrics& metrics) {
    logDebug("[NetworkInterfaces] Update models");
    struct Entry {
        std::size_t position;
        uint32_t index;
        uint32_t metric;
    };
    std::vector<Entry> order;
    order.reserve(interfaces_.size());
    for (std::size_t i = 0; i < interfaces_.size(); ++i) {
        const uint32_t index = interfaces_[i]->index;
        const auto found = metrics.constFind(index);
        order.push_back({i, index, found == metrics.cend() ? kDefaultMetric : found->metric});
    }
    std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        return a.metric != b.metric ? a.metric < b.metric : a.index < b.index;
    });

    const QHash<int32_t, QJsonObject> previous = std::move(activeJsonByIndex_);
    activeJsonByIndex_.clear();
    miInterfaces_.clear();
    activeInterfaces_.clear();
    QJsonArray miArray;
    QJsonArray activeArray;
    std::vector<ActiveMi> ready;
    std::vector<InterfacePtr> added;
    std::vector<InterfacePtr> changedRecords;
    int32_t miCounter = 1;
    int32_t activeCounter = 1;
    // "miActive" follows the application's switch as it is now, even before a discovery pass has read it.
    const bool switchOn = host_ != nullptr && host_->isMultiInternetEnabled();
    for (const Entry& e : order) {
        const InterfacePtr& record = interfaces_[e.position];
        record->metric = e.metric;
        if (multiInternetEnabled_ && record->isMiListed()) {
            record->miPriority = miCounter++;
            miArray.append(record->toJson(1, switchOn));
            miInterfaces_.push_back(record);
            if (record->isMiReady()) {
                ready.push_back({static_cast<int32_t>(record->index), record->name});
            }
        }
        if (record->hasActiveAddress()) {
            record->activePriority = activeCounter++;
            const QJsonObject json = record->toJson(0, switchOn);
            activeArray.append(json);
            const auto index = static_cast<int32_t>(record->index);
            const auto before = previous.constFind(index);
            if (before == previous.cend()) {
                added.push_back(record);
            } else if (*before != json) {
                changedRecords.push_back(record);
            }
            activeInterfaces_.push_back(record);
            activeJsonByIndex_.insert(index, json);
        }
    }
    std::vector<int32_t> removed;
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        if (!activeJsonByIndex_.contains(it.key())) {
            removed.push_back(it.key());
        }
    }
    std::sort(removed.begin(), removed.end());

    setActiveInterfacesModel(activeArray);
    setMiInterfacesModel(miArray);
    for (const auto& record : added) {
        emit interfaceAdded(record);
    }
    for (const auto& record : changedRecords) {
        emit interfaceChanged(record);
    }
    for (const int32_t index : removed) {
        emit interfaceRemoved(index);
    }

    if (!multiInternetEnabled_) {
        activeMiInterfaces_.clear();
    } else if (!discovering_) {
        for (const ActiveMi& was : activeMiInterfaces_) {
            const auto now = std::find_if(miInterfaces_.begin(), miInterfaces_.end(), [&](const InterfacePtr& r) {
                return static_cast<int32_t>(r->index) == was.index;
            });
            if (now == miInterfaces_.end() || !(*now)->isMiReady()) {
                logInfoFormat(boost::format("[NetworkInterfaces] Notify interface %1% disconnected") %
                              was.name.toStdString());
                emit miInterfaceDisconnected(was.name);
            }
        }
        activeMiInterfaces_ = std::move(ready);
    }
    updateOnlineFlags();
}

} // namespace tarnova
