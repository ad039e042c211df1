#pragma once

// The program's own view of the service's relay network for one signed-in session (distinct from the core
// library's network map, which measures and chooses): the session's bridge and final servers as shared records,
// looked up by id or alias at once and without a lock, and latency and route answers asked of the core library's
// network map on its I/O thread and turned into the program's types.
//
// Filled once by load_servers on the GUI thread right after construction, read-only afterwards and then safe to
// read from any thread. The queries marked (core) block their caller until the I/O thread has answered: never
// call them on the I/O thread.

#include "account/initial_data.h"
#include "routes/bridge_server.h"

#include <libtarnova/ids.h>
#include <libtarnova/ping.h>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarnova {

class App;
class ClientBase;

// One route towards a final server: its bridges in path order (the second of a dual-bridge route after the
// first), and whether the client reaches the first bridge over IPv6.
struct Route {
    boost::container::small_vector<std::shared_ptr<BridgeServer>, 2> bridges;
    bool ipv6 = false;
};

// Routes per local network interface the core library routes over, in ascending interface order.
using RouteSet = boost::container::flat_map<
    libtarnova::NetworkInterfaceID, std::vector<Route>, std::less<libtarnova::NetworkInterfaceID>,
    boost::container::small_vector<std::pair<libtarnova::NetworkInterfaceID, std::vector<Route>>, 2>>;

// Whose routes: an app's, or a community server's.
using RouteTarget = std::variant<libtarnova::AppID, libtarnova::CommunityServerID>;

// An app's optimised-ping parameters; the two preferences mean yes when not zero.
struct OptimizedPingParams {
    uint64_t prefer_local_bridges = 0;
    uint64_t prefer_ipv6_routes = 0;
    int32_t tcp_connection_routes = 0;
    int32_t udp_connection_routes = 0;
    RouteTarget target;
};

class NetworkMap {
public:
    // The destination port the program's route questions name; the core library reads it only to decide
    // whether bridges of expensive tiers may be used.
    static constexpr uint16_t kDefaultPort = 50000;

    // The application object's client base: its I/O thread and the core library's facade.
    explicit NetworkMap(std::shared_ptr<ClientBase> clientBase);

    // The session's servers; a bad entry is logged and left out, a repeated id keeps the later entry.
    void load_servers(const InitialData& data);

    std::shared_ptr<BridgeServer> find_bridge_server(libtarnova::BridgeServerID id) const;
    std::shared_ptr<FinalServer> find_final_server(libtarnova::FinalServerID id) const;
    // By alias, byte for byte; the first in the map's order.
    std::shared_ptr<FinalServer> find_final_server_by_name(const std::string& alias) const;

    // (core) Both halves empty when unknown.
    libtarnova::DualStackPing find_best_ping_from_us_to_bs(libtarnova::NetworkInterfaceID interfaceId,
                                                           libtarnova::BridgeServerID bridge) const;
    // (core)
    std::optional<libtarnova::Ping> find_ping_from_bs_to_bs(libtarnova::BridgeServerID a,
                                                            libtarnova::BridgeServerID b) const;
    // (core)
    std::optional<libtarnova::Ping> find_ping_from_bs_to_fs(libtarnova::BridgeServerID bridge,
                                                            libtarnova::FinalServerID fs) const;
    // (core) Every interface the core library answers for is present, with or without routes; empty on failure.
    RouteSet get_best_routes(libtarnova::FinalServerID fs, libtarnova::Port port, bool preferLocalBridges,
                             bool preferIpv6Routes, std::size_t numberOfRoutes, const RouteTarget& target) const;
    RouteSet get_best_initial_routes_for_app(const App& app, libtarnova::FinalServerID fs, libtarnova::Port port) const;

    // Total ping of a route in ms: the better half of the first hop plus every further hop; none when any hop
    // is unknown. One blocking call into the I/O thread per hop.
    std::optional<int32_t> get_route_ping(libtarnova::NetworkInterfaceID interfaceId, const Route& route,
                                          libtarnova::FinalServerID fs) const;
    // The lowest route ping of the set (the first on a tie); none before the final server's continent has been
    // analysed by the network-map controller, or without a controller.
    std::optional<int32_t> get_best_route_ping(const RouteSet& routes, libtarnova::FinalServerID fs) const;
    std::optional<int32_t> get_best_ping_for_rule(const OptimizedPingParams& params, libtarnova::FinalServerID fs,
                                                  libtarnova::Port port) const;

    // The continent bits of every route the network-map controller has analysed since it was made; installed
    // by the controller, read without a lock. Unset: there is no controller.
    void setAnalysedContinents(std::function<uint8_t()> analysed) { analysedContinents_ = std::move(analysed); }

private:
    std::shared_ptr<ClientBase> clientBase_;
    std::unordered_map<libtarnova::BridgeServerID, std::shared_ptr<BridgeServer>> bridges_;
    std::unordered_map<libtarnova::FinalServerID, std::shared_ptr<FinalServer>> finalServers_;
    std::function<uint8_t()> analysedContinents_;
};

} // namespace tarnova
