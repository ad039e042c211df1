#pragma once

// Everything the core library delivers while it starts one session, copied into the program's own records:
// the values of the sign-in reply and the catalogue (cities, data centres, IP groups, applications, final and
// bridge servers, community servers). Filled on the I/O thread during the start, then handed once to the GUI
// thread and only read there.

#include "account/account.h"

#include <libtarnova/ids.h>
#include <libtarnova/records.h>
#include <libtarnova/start_records.h>

#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace libtarnova {
class App;
class CommunityServer;
class IpGroup;
} // namespace libtarnova

namespace tarnova {

// One data centre of the session.
class Datacenter {
public:
    using FinalServerPings = std::vector<std::pair<uint32_t, uint32_t>>; // (final-server id, ping ms)

    int32_t id = 0;
    int32_t cityId = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges; // (mask, subnet), host order, as delivered
    uint32_t lowestAddress = 0xffffffff;
    uint32_t highestAddress = 0;
    std::string alias;
    uint32_t pingIpv4 = 0; // network byte order
    uint32_t pingProtocol = 0;
    uint16_t pingPort = 0;
    std::string pingPayload;
    std::vector<int32_t> sortedBridgeIds;

    // The service's pings from this data centre to final servers. A refresh swaps the whole list, so a reader
    // on another thread keeps the list it took, unchanged, for as long as it holds it.
    std::shared_ptr<const FinalServerPings> finalServerPings() const { return std::atomic_load(&finalServerPings_); }
    void setFinalServerPings(FinalServerPings pings) {
        std::atomic_store(&finalServerPings_, std::make_shared<const FinalServerPings>(std::move(pings)));
    }

private:
    std::shared_ptr<const FinalServerPings> finalServerPings_ = std::make_shared<const FinalServerPings>();
};

class Datacenters {
public:
    // A new record from the core library's one, replacing an earlier one of the same id.
    std::shared_ptr<Datacenter> add(const DatacenterRecord& record);
    std::shared_ptr<Datacenter> find(int32_t id) const;

    std::unordered_map<int32_t, std::shared_ptr<Datacenter>> items;
};

using IpGroupMap = std::unordered_map<libtarnova::IpGroupID, std::shared_ptr<libtarnova::IpGroup>>;

struct BridgeServerInfo {
    int32_t id = 0;
    QString name;
    TARNOVA_HOST_ADDRESS ipv4{};
    TARNOVA_HOST_ADDRESS ipv6{};
    uint16_t tcpPort = 0;
    uint16_t udpPort = 0;
    std::string countryCode;
    uint8_t continent = 0;
};

struct FinalServer {
    int32_t id = 0;
    QString name;
    std::string alias;
    std::string groupAlias;
    std::string countryCode;
    uint8_t continent = 0;
    bool canProxifyIpv6 = false;
};

struct CityInfo {
    int32_t id = 0;
    QString name;
    QString countryCode;
    uint8_t continent = 0;
};

struct RegionDefinition {
    int32_t id = 0;
    QString name;
    uint8_t continent = 0;
    std::vector<int32_t> allowedFinalServerIds;
    std::vector<int32_t> datacenterIds;
};

struct QualityMeasurementRule {
    int32_t protocol = 0; // 0 TCP, 1 UDP
    std::vector<std::pair<uint32_t, uint32_t>> portRanges;
};

struct PingRegion {
    int32_t id = 0;
    QString name;
    uint8_t continent = 0;
    std::vector<int32_t> datacenterIds;
};

struct AppDefinition {
    std::shared_ptr<libtarnova::App> app;
    int32_t id = 0;
    QString tag;
    QString name;
    QString category;
    QString iconUrl;
    QString iconMd5;
    std::vector<int32_t> allowedFinalServerIds;
    std::vector<std::shared_ptr<Datacenter>> datacenters;
    std::vector<RegionDefinition> regions;
    QString proxyRules;
    int64_t createdAt = 0;
    bool measureQuality = false;
    std::vector<QualityMeasurementRule> qualityRules;
    std::vector<PingRegion> pingRegions;
};

struct InitialData {
    using Properties = SignInProperties;

    InitialData();

    Properties properties;
    QList<BridgeServerInfo> bridgeServers;
    QList<FinalServer> finalServers;
    std::shared_ptr<Datacenters> datacenters;
    std::shared_ptr<IpGroupMap> ipGroups;
    std::unordered_map<int32_t, CityInfo> cities;
    QList<AppDefinition> apps;
    QList<std::shared_ptr<libtarnova::CommunityServer>> communityServers;
};

// The quality-measurement rules of one application from its information ports; logs each rule and refuses
// malformed ranges with their values as they came.
std::vector<QualityMeasurementRule> buildQualityRules(const libtarnova::App& app, int32_t id, const QString& name);

} // namespace tarnova

Q_DECLARE_METATYPE(QSharedPointer<tarnova::InitialData>)
