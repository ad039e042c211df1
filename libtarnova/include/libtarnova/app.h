#pragma once

// One application whose traffic the service relays, as the network model reads it: which final servers and
// data centres serve it, its regions, the bridge tiers it avoids and the ports expensive bridges must not
// carry. Immutable after construction, shared through shared pointers.

#include <libtarnova/countries.h>
#include <libtarnova/export.h>
#include <libtarnova/ids.h>

#include <boost/container/flat_set.hpp>
#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Tarnova_WebService_Protocol_L2 {
class App;
} // namespace Tarnova_WebService_Protocol_L2

namespace libtarnova {

class FinalServer;
class Datacenter;

enum ExcludedBridgeTierType : uint8_t { exclude_completely = 0, exclude_if_not_better = 1 };

struct ExcludedBridgeTier {
    uint32_t tier = 0;
    ExcludedBridgeTierType type = exclude_completely;
};

enum InfoPortProtocol : uint8_t { info_port_tcp = 0, info_port_udp = 1 };

using FinalServerMap = std::unordered_map<FinalServerID, std::shared_ptr<FinalServer>>;
using DatacenterMap = std::unordered_map<DatacenterID, std::shared_ptr<Datacenter>>;

class TARNOVA_API App {
public:
    struct Region {
        std::vector<std::shared_ptr<FinalServer>> allowed_fs;
        std::vector<std::shared_ptr<Datacenter>> datacenters;
        RegionID id;
        std::string name;
        TARNOVA_CONTINENT continent = 0;
    };

    struct InfoPort {
        std::optional<InfoPortProtocol> protocol;
        std::vector<std::pair<std::optional<uint32_t>, std::optional<uint32_t>>> port_ranges;
    };

    // Unknown final servers and data centres shrink the lists; bad regions, ports and info ports are logged and
    // skipped. A null message throws std::logic_error "Prototype is not defined.".
    App(const Tarnova_WebService_Protocol_L2::App* message, const FinalServerMap& final_servers,
        const DatacenterMap& datacenters);

    App(const App&) = default;
    App(App&&) = default;
    App& operator=(const App&) = default;
    App& operator=(App&&) = default;

    // Tier 0 is always allowed; the first exclusion entry for the tier decides.
    bool is_bridge_tier_allowed(uint32_t tier, bool is_better) const noexcept;
    bool is_port_allowed_for_expensive_bridges(Port port) const noexcept;

    AppID id;
    bool is_game = false;
    bool uses_tcp = false;
    bool uses_udp = false;
    bool has_datacenters = false;
    bool send_direct_rtt = false;
    bool use_datacenter_ip_to_measure_ping = false;
    boost::container::small_vector<ExcludedBridgeTier, 3> excluded_bridge_tiers;
    std::vector<std::shared_ptr<FinalServer>> allowed_fs;
    std::vector<std::shared_ptr<Datacenter>> datacenters;
    std::vector<Region> regions;
    std::string category;
    std::string name;
    std::string tag;
    std::string icon_url;
    std::string icon_md5;
    std::string proxy_rules; // passed on to the main program uninterpreted
    int64_t created_at_timestamp = 0;
    std::vector<std::pair<Port, Port>> expensive_port_ranges; // inclusive; neither sorted nor merged
    boost::container::flat_set<Port> expensive_ports;
    bool measure_quality = false;
    std::vector<InfoPort> info_ports;

private:
    App() = default;
};

using AppMap = std::unordered_map<AppID, std::shared_ptr<App>>;

} // namespace libtarnova
