#pragma once

// The records an App is made from and the small interface through which it reaches the rest of the program.
// The application object, the network map, the DNS server and the remote configuration stand above the apps
// or are being built elsewhere: the App asks for what it needs through `AppEnvironment`, whose members the
// application object fills (and tests fill with their own answers).

#include "rules/datacenter.h"
#include "rules/proxy_rule.h"

#include <libtarnova/ids.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace libtarnova {
class App;
struct BackgroundPingSmartOptimizationFilter;
} // namespace libtarnova

namespace tarnova {

// The DNS server's record of the addresses answers gave for one name (app/dns).
namespace domain_name_server {
class SniffedRecord;
} // namespace domain_name_server

class App;

// What the core library's record says of the application; all false when there is no record (tool apps).
struct AppTraits {
    bool is_game = false;
    bool uses_tcp = false;
    bool uses_udp = false;
    bool has_datacenters = false;
    bool game_ping_allowed = false;
};

struct RegionDefinition {
    uint32_t id = 0;
    QString name;
    uint8_t continent = 0;
    std::vector<int32_t> allowed_fs_ids;
    std::vector<uint32_t> datacenter_ids;
};

struct InfoPorts {
    int32_t protocol = 0;                              // 0 TCP, 1 UDP, other: both
    std::vector<std::pair<uint32_t, uint32_t>> ranges; // first, last
};

// One application of the session's initial data.
struct AppDefinition {
    std::shared_ptr<libtarnova::App> record; // the core library's own; null for the tool apps made here
    AppTraits traits;
    libtarnova::AppID id;
    QString tags;
    QString name;
    QString category;
    QString icon_url;
    QString icon_md5;
    std::vector<int32_t> allowed_fs_ids;
    std::vector<std::shared_ptr<Datacenter>> datacenters;
    std::vector<RegionDefinition> regions;
    int64_t created_at = 0;
    bool measure_quality = false;
    std::vector<InfoPorts> info_ports;               // the quality-measurement rules, when measure_quality
    std::vector<RegionDefinition> game_ping_regions; // allowed_fs_ids unused
    QString proxy_rules;
};

// One region of an App.
struct Region {
    std::optional<uint32_t> id;
    QString name;
    uint8_t continent = 0;
    std::vector<std::shared_ptr<Datacenter>> datacenters;
    std::vector<int32_t> final_servers; // ids of the region's final servers that the network map knows
};

// What the App reads of a final server of the network map.
struct FinalServerInfo {
    int32_t id = 0;
    QString name;
    std::string alias;
    std::string group_alias;
    std::string country_code;
    uint8_t continent = 0; // 1, 2, 4, 8, 16 or 32
    bool ipv6 = false;
};

// The main program's record of a community server.
struct CommunityServer {
    libtarnova::CommunityServerID id;
    libtarnova::AppID original_app_id;
    std::string name;
    std::vector<int32_t> allowed_fs_ids;
    std::vector<uint32_t> datacenter_ids;
    std::string proxy_rules;
    ProxyRules compiled_rules;
    App* owner_app = nullptr;
};

// One installed game found by the installed-game discovery (built on its own): what an app keeps of it.
struct InstalledApp {
    int32_t id = 0;
    std::string name;
    int type = 0; // the kind of scanner that found it
    std::optional<std::string> uri;
    std::optional<std::string> path;
    std::optional<std::string> steam_id;
};

enum class RouteSelectionMethod { Undefined = 0, AutomaticFs = 1, StaticFs = 2, CommunityServer = 3 };

// Continents by index: North America, South America, Europe, Asia, Africa, Oceania.
using ContinentFlags = std::array<bool, 6>;
// 1 -> 0, 2 -> 1, 4 -> 2, 8 -> 3, 16 -> 4, 32 -> 5; any other code throws std::logic_error "Unknown continent code.".
int continentCodeToIndex(uint8_t code);

struct AppSessionStats {
    int32_t app_id = 0;
    QString connection_id;
    int32_t min_ping = 0;
    int32_t max_ping = 0;
    int64_t duration = 0;
    uint64_t ping_count = 0;
    int32_t ping_sum = 0;
    uint64_t jitter_count = 0;
    int32_t jitter_sum = 0;
};

// One connection's ping statistics, in ms.
struct PingSample {
    int32_t min = 0;
    int32_t average = 0;
    int32_t max = 0;
    int32_t jitter = 0;
    int32_t last = 0;
};

struct RouteRequest {
    std::vector<int32_t> allowed_fs_ids;
    std::unordered_map<int32_t, std::vector<std::pair<int32_t, int32_t>>> datacenter_pings;
    bool prefer_local_bridges = false;
    bool prefer_ipv6_routes = false;
    int32_t tcp_total = 0;
    int32_t udp_total = 0;
    std::optional<uint8_t> continent;
    libtarnova::AppID requester;
};

struct AppEnvironment {
    // The session's network map; without it (an empty function) every answer that needs it is empty.
    std::function<std::optional<FinalServerInfo>(int32_t id)> findFinalServer;
    // Whether best routes to the final server exist on any interface (destination port, route count, the
    // request's preferences and requester); empty function: not known.
    std::function<bool(int32_t fs, bool preferLocal, bool preferIpv6, int32_t routes, uint32_t requester)> hasRoutesTo;
    // Lowest total ping to the final server for a route request; nothing when none is known.
    std::function<std::optional<int32_t>(const RouteRequest&, int32_t fs)> bestPingForRule;
    // The continent codes the network-map controller pings for; nothing when there is no controller.
    std::function<std::optional<uint8_t>()> pingedContinents;
    // The DNS server's record of a rule's domain name; null when the name is no valid template.
    std::function<std::shared_ptr<domain_name_server::SniffedRecord>(const std::string&)> findDomain;
    std::function<void()> flushDnsCache;
    // The remote configuration lists the app for the user's country as a login-redirect app.
    std::function<bool(int32_t appId)> isRedirectLoginApp;
    std::function<std::shared_ptr<libtarnova::BackgroundPingSmartOptimizationFilter>()> pingFilter;
    std::function<void(const AppSessionStats&)> setLastSession;
    // Persists a dynamic property (app id, name, value) through the registry's table.
    std::function<void(int32_t, const char*, const QVariant&)> saveProperty;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // The pause after which a session without connections ends; tests shorten it.
    std::chrono::milliseconds sessionIdle{20000};
};

} // namespace tarnova
