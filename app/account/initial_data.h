#pragma once

// Everything the core library delivers while it starts one session, copied into the program's own records:
// the values of the sign-in reply and the catalogue (cities, data centres, IP groups, applications, final and
// bridge servers, community servers). The data centres and applications are the apps' and rules' own
// records, so the session hands them on as they are. Filled on the I/O thread during the start, then handed once to the
// GUI thread and only read there.

#include "account/account.h"
#include "apps/app_types.h"
#include "rules/datacenter.h"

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

// The quality-measurement rules of one application from its information ports (protocol 0 TCP, 1 UDP); logs
// each rule and refuses malformed ranges with their values as they came.
std::vector<InfoPorts> buildQualityRules(const libtarnova::App& app, int32_t id, const QString& name);

} // namespace tarnova

Q_DECLARE_METATYPE(QSharedPointer<tarnova::InitialData>)
