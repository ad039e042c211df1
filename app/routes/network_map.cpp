#include "routes/network_map.h"

#include "apps/app.h"
#include "core/client_base.h"
#include "core/log.h"

#include <libtarnova/api.h>
#include <libtarnova/network_map.h>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>

namespace tarnova {

namespace {

// The core library's network map, or null with the log line every query gives for it. I/O thread only.
std::shared_ptr<libtarnova::NetworkMap> coreMap(const std::shared_ptr<libtarnova::API>& api) {
    auto map = api ? api->get_nullable_network_map() : nullptr;
    if (!map) {
        logError("Pointer to the network map is undefined");
    }
    return map;
}

} // namespace

NetworkMap::NetworkMap(std::shared_ptr<ClientBase> clientBase) : clientBase_(std::move(clientBase)) {}

void NetworkMap::load_servers(const InitialData& data) {
    for (const BridgeServerInfo& entry : data.bridgeServers) {
        try {
            bridges_[libtarnova::BridgeServerID(entry.id)] = std::make_shared<BridgeServer>(entry);
        } catch (const std::exception& e) {
            logError("Cannot parse BS #" + std::to_string(entry.id) + ": " + e.what());
        }
    }
    for (const FinalServer& entry : data.finalServers) {
        try {
            finalServers_[libtarnova::FinalServerID(entry.id)] = std::make_shared<FinalServer>(entry);
        } catch (const std::exception& e) {
            logError("Cannot parse FS #" + std::to_string(entry.id) + ": " + e.what());
        }
    }
}

std::shared_ptr<BridgeServer> NetworkMap::find_bridge_server(libtarnova::BridgeServerID id) const {
    auto found = bridges_.find(id);
    return found == bridges_.end() ? nullptr : found->second;
}

std::shared_ptr<FinalServer> NetworkMap::find_final_server(libtarnova::FinalServerID id) const {
    auto found = finalServers_.find(id);
    return found == finalServers_.end() ? nullptr : found->second;
}

std::shared_ptr<FinalServer> NetworkMap::find_final_server_by_name(const std::string& alias) const {
    for (const auto& [id, server] : finalServers_) {
        if (server->alias == alias) {
            return server;
        }
    }
    return nullptr;
}

// Each core query hands a job holding copies of its arguments and of the facade to the I/O thread; the answer
// comes back through the client base's completion, so a job that runs after its caller gave up (the client base
// stopping) writes nothing of the caller's. An exception of the job reaches the caller.

libtarnova::DualStackPing NetworkMap::find_best_ping_from_us_to_bs(libtarnova::NetworkInterfaceID interfaceId,
                                                                   libtarnova::BridgeServerID bridge) const {
    if (!clientBase_) {
        return {};
    }
    auto answer = clientBase_->run_in_io_thread([api = clientBase_->api(), interfaceId, bridge]() {
        libtarnova::DualStackPing result;
        if (auto map = coreMap(api)) {
            auto ping = map->get_ping_from_client_to_bridge(interfaceId, bridge);
            if (auto* error = std::get_if<libtarnova::Error>(&ping)) {
                logError(fmt::format("Cannot get ping to bridge: {}", error->what()));
            } else {
                result = std::get<libtarnova::DualStackPing>(ping);
            }
        }
        return result;
    });
    return answer ? *answer : libtarnova::DualStackPing{};
}

std::optional<libtarnova::Ping> NetworkMap::find_ping_from_bs_to_bs(libtarnova::BridgeServerID a,
                                                                    libtarnova::BridgeServerID b) const {
    if (!clientBase_) {
        return std::nullopt;
    }
    auto answer = clientBase_->run_in_io_thread([api = clientBase_->api(), a, b]() -> std::optional<libtarnova::Ping> {
        auto map = coreMap(api);
        if (!map) {
            return std::nullopt;
        }
        auto ping = map->get_ping_from_bridge_to_bridge(a, b);
        if (auto* error = std::get_if<libtarnova::Error>(&ping)) {
            logError(fmt::format("Cannot get ping from BS #{} to BS #{}: {}", a.value, b.value, error->what()));
            return std::nullopt;
        }
        return std::get<libtarnova::Ping>(ping);
    });
    return answer ? *answer : std::nullopt;
}

std::optional<libtarnova::Ping> NetworkMap::find_ping_from_bs_to_fs(libtarnova::BridgeServerID bridge,
                                                                    libtarnova::FinalServerID fs) const {
    if (!clientBase_) {
        return std::nullopt;
    }
    auto answer = clientBase_->run_in_io_thread([api = clientBase_->api(), bridge,
                                                 fs]() -> std::optional<libtarnova::Ping> {
        auto map = coreMap(api);
        if (!map) {
            return std::nullopt;
        }
        auto ping = map->get_ping_from_bridge_to_final(bridge, fs);
        if (auto* error = std::get_if<libtarnova::Error>(&ping)) {
            logError(fmt::format("Cannot get ping from BS #{} to FS #{}: {}", bridge.value, fs.value, error->what()));
            return std::nullopt;
        }
        return std::get<libtarnova::Ping>(ping);
    });
    return answer ? *answer : std::nullopt;
}

RouteSet NetworkMap::get_best_routes(libtarnova::FinalServerID fs, libtarnova::Port port, bool preferLocalBridges,
                                     bool preferIpv6Routes, std::size_t numberOfRoutes,
                                     const RouteTarget& target) const {
    if (!clientBase_) {
        return {};
    }
    auto answer =
        clientBase_->run_in_io_thread([api = clientBase_->api(), fs, port, preferLocalBridges, preferIpv6Routes,
                                       numberOfRoutes, target]() -> std::optional<libtarnova::BestInitialRoutesMap> {
            auto map = coreMap(api);
            if (!map) {
                return std::nullopt;
            }
            libtarnova::GetBestInitialRoutesFlags flags;
            flags.log_routes = false;
            flags.want_local_route = preferLocalBridges;
            flags.want_ipv6_route = preferIpv6Routes;
            libtarnova::BestInitialRoutesMap found;
            auto error = map->get_best_initial_routes(target, fs, port, flags, numberOfRoutes, found);
            if (error.failed()) {
                logError(fmt::format("Cannot get best initial routes: {}", error.what()));
                return std::nullopt;
            }
            return found;
        });
    RouteSet result;
    if (!answer || !*answer) {
        return result;
    }
    // Converted here rather than in the job: the job may outlive this map when the client base stops.
    for (const auto& [interfaceId, best] : **answer) {
        std::vector<Route>& routes = result[interfaceId];
        const std::size_t count = std::min<std::size_t>(best.count, std::size(best.routes));
        for (std::size_t i = 0; i < count; ++i) {
            const libtarnova::Route& slot = best.routes[i];
            Route route;
            route.ipv6 = (slot.flags & 2) != 0;
            boost::container::small_vector<libtarnova::BridgeServerID, 2> ids;
            if (slot.first_bridge.value != 0) {
                ids.push_back(slot.first_bridge);
                if (slot.second_bridge.value != 0) {
                    ids.push_back(slot.second_bridge);
                }
            }
            bool complete = true;
            for (auto id : ids) {
                auto bridge = find_bridge_server(id);
                if (!bridge) {
                    logError(fmt::format("Bridge #{} not found", id.value));
                    complete = false;
                    break;
                }
                route.bridges.push_back(std::move(bridge));
            }
            if (complete) {
                routes.push_back(std::move(route));
            }
        }
    }
    return result;
}

RouteSet NetworkMap::get_best_initial_routes_for_app(const App& app, libtarnova::FinalServerID fs,
                                                     libtarnova::Port port) const {
    // Unsigned sums of two 8-bit settings, 0 for a protocol the app does not relay.
    const unsigned tcp = app.traits().uses_tcp
                             ? unsigned{app.tcp_routes_for_tcp_connection()} + app.udp_routes_for_tcp_connection()
                             : 0u;
    const unsigned udp = app.traits().uses_udp
                             ? unsigned{app.tcp_routes_for_udp_connection()} + app.udp_routes_for_udp_connection()
                             : 0u;
    const auto [id, community] = app.get_selected_server_id();
    const RouteTarget target = community ? RouteTarget(libtarnova::CommunityServerID(id))
                                         : RouteTarget(libtarnova::AppID(static_cast<int32_t>(id)));
    return get_best_routes(fs, port, app.prefer_local_bridges(), app.prefer_ipv6_routes(), std::max(tcp, udp), target);
}

std::optional<int32_t> NetworkMap::get_route_ping(libtarnova::NetworkInterfaceID interfaceId, const Route& route,
                                                  libtarnova::FinalServerID fs) const {
    if (route.bridges.empty()) {
        return std::nullopt;
    }
    const auto first = find_best_ping_from_us_to_bs(interfaceId, route.bridges.front()->id).best();
    if (!first) {
        return std::nullopt;
    }
    // Summed wide: the hops come from the service's tables, and a total past the 32-bit range stays the largest.
    int64_t total = first->milliseconds;
    for (std::size_t i = 1; i < route.bridges.size(); ++i) {
        const auto hop = find_ping_from_bs_to_bs(route.bridges[i - 1]->id, route.bridges[i]->id);
        if (!hop) {
            return std::nullopt;
        }
        total += hop->milliseconds;
    }
    const auto last = find_ping_from_bs_to_fs(route.bridges.back()->id, fs);
    if (!last) {
        return std::nullopt;
    }
    total += last->milliseconds;
    return static_cast<int32_t>(
        std::clamp<int64_t>(total, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

std::optional<int32_t> NetworkMap::get_best_route_ping(const RouteSet& routes, libtarnova::FinalServerID fs) const {
    if (!analysedContinents_) {
        return std::nullopt;
    }
    const auto server = find_final_server(fs);
    // Routes to a continent not analysed yet carry stale or partial pings.
    if (!server || (analysedContinents_() & server->continent) == 0) {
        return std::nullopt;
    }
    std::optional<int32_t> best;
    for (const auto& [interfaceId, list] : routes) {
        for (const Route& route : list) {
            const auto ping = get_route_ping(interfaceId, route, fs);
            if (ping && (!best || *ping < *best)) {
                best = ping;
            }
        }
    }
    return best;
}

std::optional<int32_t> NetworkMap::get_best_ping_for_rule(const OptimizedPingParams& params,
                                                          libtarnova::FinalServerID fs, libtarnova::Port port) const {
    const int32_t count = std::max(params.tcp_connection_routes, params.udp_connection_routes);
    const auto routes = get_best_routes(fs, port, params.prefer_local_bridges != 0, params.prefer_ipv6_routes != 0,
                                        static_cast<std::size_t>(std::max(count, 0)), params.target);
    return get_best_route_ping(routes, fs);
}

} // namespace tarnova
