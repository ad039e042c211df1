#include <libtarnova/api.h>
#include <libtarnova/network_map.h>
#include <libtarnova/ping_protocols.h>

#include "base/log.h"
#include "model/random.h"
#include "model/route_math.h"

#include <algorithm>

namespace libtarnova {

namespace {

// Client ping above which a bridge is not offered for a new connection.
constexpr int32_t usable_client_ping_ms = 1000;
constexpr size_t max_singles = 5;

struct ClientPing {
    int32_t milliseconds;
    uint8_t flags;
};

// A bridge's client ping over one interface as route choice uses it, or nothing when the bridge is not usable.
std::optional<ClientPing> initial_client_ping(const BridgeServer& bridge, NetworkInterfaceID interface_id,
                                              const App& app, bool expensive_ok) {
    const DualStackPing* pings = bridge.find_interface_ping(interface_id);
    if (pings == nullptr) {
        return std::nullopt;
    }
    const bool usable = (pings->ipv4 && pings->ipv4->milliseconds < usable_client_ping_ms) ||
                        (pings->ipv6 && pings->ipv6->milliseconds < usable_client_ping_ms);
    if (!usable) {
        return std::nullopt;
    }
    if (bridge.tier != 0 && !app.is_bridge_tier_allowed(bridge.tier, expensive_ok)) {
        return std::nullopt;
    }
    const int32_t c = pings->best()->milliseconds;
    uint8_t flags = 0;
    if (bridge.in_user_country) {
        flags |= route_flag_local;
    }
    if (bridge.has_ipv6() && pings->ipv6 && pings->ipv6->milliseconds == c) {
        flags |= route_flag_ipv6;
    }
    if (bridge.tier != 0) {
        flags |= route_flag_expensive;
    }
    return ClientPing{c, flags};
}

// At most five routes; a full list replaces its slowest entry (the first among equals) by a faster offer.
struct RouteList {
    Route routes[max_singles] = {};
    size_t count = 0;

    bool offer(const Route& route) {
        if (count < max_singles) {
            routes[count++] = route;
            return true;
        }
        size_t worst = 0;
        for (size_t i = 1; i < count; ++i) {
            if (routes[i].ping > routes[worst].ping) {
                worst = i;
            }
        }
        if (route.ping < routes[worst].ping) {
            routes[worst] = route;
            return true;
        }
        return false;
    }
    void sort() {
        std::sort(routes, routes + count, [](const Route& a, const Route& b) { return a.ping < b.ping; });
    }
    bool holds_bridge(BridgeServerID bridge) const {
        return std::any_of(routes, routes + count, [&](const Route& r) { return r.first_bridge == bridge; });
    }
};

bool is_expensive(const Route& route) {
    return (route.flags & route_flag_expensive) != 0;
}
bool exists(const Route& route) {
    return route.first_bridge.value != 0;
}

void keep_better(Route& slot, const Route& offer) {
    if (!exists(slot) || offer.ping < slot.ping) {
        slot = offer;
    }
}

const std::string& name_of(const NetworkMap& map, BridgeServerID id) {
    static const std::string none;
    auto it = map.bridges.find(id);
    return it == map.bridges.end() ? none : it->second->name;
}

} // namespace

Error NetworkMap::get_best_initial_routes(const std::variant<AppID, CommunityServerID>& target, FinalServerID fs,
                                          Port port, GetBestInitialRoutesFlags flags, size_t max_routes,
                                          BestInitialRoutesMap& result) const {
    AppID app_id;
    if (target.valueless_by_exception()) {
        return Error("ID of app or community server must be defined");
    }
    if (const auto* community_id = std::get_if<CommunityServerID>(&target)) {
        auto it = community_servers.find(*community_id);
        if (it == community_servers.end()) {
            return Error("Community server #{} not found", community_id->value);
        }
        app_id = it->second->original_app_id;
        log_debug_format("Community server #{} points to application #{}", community_id->value, app_id.value);
    } else {
        app_id = std::get<AppID>(target);
    }

    const auto facade = api.lock();
    if (!facade) {
        return Error("Pointer to the API is undefined or expired.");
    }
    const auto apps = facade->get_nullable_apps();
    if (!apps) {
        return Error("Applications have not been loaded");
    }
    const auto app_it = apps->find(app_id);
    if (app_it == apps->end()) {
        return Error("Application #{} not found", app_id.value);
    }
    const App& app = *app_it->second;
    log_debug_format("Find the best routes for application #{} and FS #{}", app_id.value, fs.value);

    bool want_ipv6 = flags.want_ipv6_route;
    if (want_ipv6 && !LowerPingProtocols::ipv6_routes_allowed()) {
        log_debug_format("IPv6-route will not be found because global IPv6 flag is disabled");
        want_ipv6 = false;
    }
    bool dual_allowed = facade->get_settings().multibridge_routes.load();
    if (dual_allowed && !app.is_game) {
        log_debug_format("Find only single bridge routes because it is not a game");
        dual_allowed = false;
    }

    const auto pings = get_remote_pings();
    if (!pings) {
        return Error("Remote pings does not exist");
    }
    auto fs_table = pings->fs_to_bridge.take_immutable();
    const auto fs_entry = fs_table->find(fs);
    if (fs_entry == fs_table->end()) {
        return Error("There are no pings from FS #{}", fs.value);
    }
    const BridgePingList& to_fs = fs_entry->second;

    const bool expensive_ok = app.is_port_allowed_for_expensive_bridges(port);
    log_debug_format("Expensive routes {}", expensive_ok ? "allowed" : "disallowed");
    const bool log_lines = flags.log_routes && log::logging_enabled();
    const size_t wanted = std::min<size_t>(max_routes, 4);

    // The bridges that reach the final server, resolved once per call rather than once per interface; the
    // shuffle makes ties among equal pings fall to a random bridge.
    struct Candidate {
        const BridgeServer* bridge;
        int32_t to_final;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(to_fs.size());
    for (const auto& [bridge_id, ping] : to_fs) {
        const auto found = bridges.find(bridge_id);
        if (found != bridges.end()) {
            candidates.push_back(Candidate{found->second.get(), ping.milliseconds});
        }
    }
    shuffle_in_place(candidates);
    // A dual route's first bridge needs no ping to the final server, so the second pass also walks the bridges
    // that do not reach it.
    std::vector<const BridgeServer*> others;
    if (dual_allowed) {
        for (const auto& entry : bridges) {
            if (to_fs.find(entry.first) == to_fs.end()) {
                others.push_back(entry.second.get());
            }
        }
        shuffle_in_place(others);
    }
    // The first pass's client pings, kept for the second.
    std::vector<std::optional<ClientPing>> candidate_pings(candidates.size());

    auto guarded_interfaces = interfaces.take_immutable();
    bool any_routes = false;
    for (const auto& network_interface : *guarded_interfaces) {
        const NetworkInterfaceID interface_id = network_interface ? network_interface->id : NetworkInterfaceID();
        RouteList singles;
        RouteList cheap_singles;
        int64_t best_ping = INT32_MAX;
        Route local, cheap_local, ipv6, cheap_ipv6, dual;

        for (size_t index = 0; index < candidates.size(); ++index) {
            const Candidate& candidate = candidates[index];
            const BridgeServer* bridge = candidate.bridge;
            const auto client = initial_client_ping(*bridge, interface_id, app, expensive_ok);
            candidate_pings[index] = client;
            if (!client) {
                continue;
            }
            const int32_t p = candidate.to_final;
            if (log_lines) {
                log_debug_printf_300("Available route: [You] %.3d ms [%s #%.4d %-16s] %.3d ms [FS]",
                                     client->milliseconds, route_flags_text(client->flags).c_str(), bridge->id.value,
                                     bridge->name.c_str(), p);
            }
            const Route route{bridge->id, BridgeServerID(), saturated_ping(client->milliseconds, p), client->flags};
            if (singles.offer(route)) {
                best_ping = std::min<int64_t>(best_ping, route.ping);
            }
            const bool expensive = is_expensive(route);
            if (!expensive) {
                cheap_singles.offer(route);
            }
            if (flags.want_local_route && (route.flags & route_flag_local)) {
                keep_better(local, route);
                if (!expensive) {
                    keep_better(cheap_local, route);
                }
            }
            if (want_ipv6 && (route.flags & route_flag_ipv6)) {
                keep_better(ipv6, route);
                if (!expensive) {
                    keep_better(cheap_ipv6, route);
                }
            }
        }

        if (singles.count == 0) {
            // One interface without measured pings must not cost the connection the others' routes.
            log_debug_format("No routes for {}",
                             network_interface ? network_interface->to_string() : "default interface");
            continue;
        }
        singles.sort();
        best_ping = singles.routes[0].ping;
        {
            size_t kept = 1;
            for (size_t i = 1; i < singles.count; ++i) {
                if (!is_expensive(singles.routes[i])) {
                    singles.routes[kept++] = singles.routes[i];
                }
            }
            singles.count = kept;
        }
        if (singles.count < max_singles && cheap_singles.count != 0) {
            cheap_singles.sort();
            for (size_t i = 0; i < cheap_singles.count && singles.count < max_singles; ++i) {
                if (!singles.holds_bridge(cheap_singles.routes[i].first_bridge)) {
                    singles.routes[singles.count++] = cheap_singles.routes[i];
                }
            }
            singles.sort();
            best_ping = singles.routes[0].ping;
        }

        if (dual_allowed) {
            auto bridge_table = pings->bridge_to_bridge.take_immutable();
            const size_t first_count = candidates.size() + others.size();
            for (size_t index = 0; index < first_count; ++index) {
                const bool candidate = index < candidates.size();
                const BridgeServer* first = candidate ? candidates[index].bridge : others[index - candidates.size()];
                const auto client =
                    candidate ? candidate_pings[index] : initial_client_ping(*first, interface_id, app, expensive_ok);
                if (!client || client->milliseconds >= best_ping) {
                    continue;
                }
                const auto from_first = bridge_table->find(first->id);
                if (from_first == bridge_table->end()) {
                    continue;
                }
                for (const auto& [second_id, between] : from_first->second) {
                    const uint32_t s = saturated_ping(client->milliseconds, between.milliseconds);
                    if (s >= best_ping) {
                        continue;
                    }
                    const auto to_final = to_fs.find(second_id);
                    if (to_final == to_fs.end()) {
                        continue;
                    }
                    const uint32_t total = saturated_ping(s, to_final->second.milliseconds);
                    if (exists(dual) && total >= dual.ping) {
                        continue;
                    }
                    const auto second = bridges.find(second_id);
                    if (second == bridges.end()) {
                        continue;
                    }
                    if (second->second->tier != 0 && !app.is_bridge_tier_allowed(second->second->tier, expensive_ok)) {
                        continue;
                    }
                    dual = Route{first->id, second_id, total, client->flags};
                    if (log_lines) {
                        log_debug_format("Better dual-bridge route: [You] {} ms [{} #{} {}] {} ms [#{} {}] {} ms [FS]",
                                         client->milliseconds, route_flags_text(client->flags), first->id.value,
                                         first->name, between.milliseconds, second_id.value, second->second->name,
                                         to_final->second.milliseconds);
                    }
                }
            }
        }

        // A dual route must beat the best single route by at least 2 ms to be worth its second hop.
        const bool dual_kept = exists(dual) && static_cast<int64_t>(dual.ping) + 2 <= best_ping;
        if (exists(dual) && !dual_kept) {
            if (log_lines) {
                log_debug_printf("Do not use dual-bridge routes because ping is %hu ms",
                                 static_cast<unsigned short>(dual.ping));
            }
            dual = Route{};
        }
        if (dual_kept) {
            if (is_expensive(singles.routes[0])) {
                singles.routes[0] = Route{};
            }
            if (is_expensive(local)) {
                local = cheap_local;
            }
            if (is_expensive(ipv6)) {
                ipv6 = cheap_ipv6;
            }
        }
        const uint8_t local_flags_before = exists(local) ? local.flags : 0;
        if ((exists(ipv6) && (ipv6.flags & route_flag_local)) || (dual_kept && (dual.flags & route_flag_local))) {
            local = Route{};
        }
        if ((local_flags_before & route_flag_ipv6) || (dual_kept && (dual.flags & route_flag_ipv6))) {
            ipv6 = Route{};
        }
        for (size_t i = 0; i < singles.count; ++i) {
            Route& route = singles.routes[i];
            if (!exists(route)) {
                continue;
            }
            const BridgeServerID bridge = route.first_bridge;
            if ((dual_kept && (bridge == dual.first_bridge || bridge == dual.second_bridge)) ||
                (exists(local) && bridge == local.first_bridge) || (exists(ipv6) && bridge == ipv6.first_bridge)) {
                route = Route{};
            }
        }
        if (exists(singles.routes[0]) && is_expensive(singles.routes[0]) &&
            ((dual_kept && is_expensive(dual)) || is_expensive(local) || is_expensive(ipv6))) {
            singles.routes[0] = Route{};
        }

        BestInitialRoutes& out = result[interface_id];
        out = BestInitialRoutes{};
        auto emit = [&](const Route& route) {
            if (exists(route) && out.count < wanted) {
                out.routes[out.count++] = route;
            }
        };
        emit(dual);
        emit(local);
        emit(ipv6);
        for (size_t i = 0; i < singles.count; ++i) {
            emit(singles.routes[i]);
        }
        any_routes = true;

        if (log::logging_enabled()) {
            log_debug_format("Found {} routes for {}:", out.count,
                             network_interface ? network_interface->to_string() : "default interface");
            for (size_t i = 0; i < out.count; ++i) {
                const Route& route = out.routes[i];
                if (route.second_bridge.value != 0) {
                    log_debug_format("  Route {} ({} ms): {} #{} {} -> #{}", i + 1, route.ping,
                                     route_flags_text(route.flags), route.first_bridge.value,
                                     name_of(*this, route.first_bridge), route.second_bridge.value);
                } else {
                    log_debug_format("  Route {} ({} ms): {} #{} {}", i + 1, route.ping, route_flags_text(route.flags),
                                     route.first_bridge.value, name_of(*this, route.first_bridge));
                }
            }
        }
    }
    if (!any_routes) {
        return Error("Not found");
    }
    return Error::success();
}

} // namespace libtarnova
