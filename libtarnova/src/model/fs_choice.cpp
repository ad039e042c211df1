#include <libtarnova/network_map.h>

#include "base/error_codes.h"
#include "base/log.h"
#include "model/random.h"
#include "model/route_math.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <stdexcept>

namespace libtarnova {

namespace {

// Where the final servers of a connection may come from: an app region, the app itself or a community server.
struct Target {
    const std::vector<std::shared_ptr<FinalServer>>* allowed_fs;
    const std::vector<std::shared_ptr<Datacenter>>* datacenters;
    const std::vector<std::shared_ptr<IpGroup>>* ip_groups; // community servers only
};

struct Candidate {
    FinalServerID fs;
    uint32_t base_ping;
};

// The IPv4 address to look up in data centres: the address itself, or the embedded one of ::ffff:a.b.c.d.
std::optional<uint32_t> registrable_ipv4(const TARNOVA_HOST_ADDRESS& destination) {
    if (destination.version == 4) {
        return destination.ipv4();
    }
    if (destination.version == 6) {
        static constexpr uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(mapped_prefix, mapped_prefix + 12, destination.address)) {
            const uint8_t* v4 = destination.address + 12;
            return (uint32_t{v4[0]} << 24) | (uint32_t{v4[1]} << 16) | (uint32_t{v4[2]} << 8) | uint32_t{v4[3]};
        }
    }
    return std::nullopt;
}

bool on_continents(const FinalServer& server, const uint8_t* continent_filter) {
    return continent_filter == nullptr || (server.continent & *continent_filter) != 0;
}

template <typename Table, typename Owners>
void collect_registered(const Table& table, const Owners& owners, const std::vector<std::shared_ptr<FinalServer>>& fs,
                        uint32_t address, bool ipv6_destination, const uint8_t* continent_filter, size_t connection,
                        const NetworkMap& map, std::vector<Candidate>& candidates) {
    for (const auto& owner : owners) {
        if (!owner || !owner->owns_ipv4(address)) {
            continue;
        }
        const auto entry = table.find(owner->id);
        for (const auto& server : fs) {
            // A server the map dropped (branch or group filter) must never carry a connection.
            if (!server || !map.find_fs(server->id)) {
                continue;
            }
            if (ipv6_destination && !server->can_proxify_ipv6) {
                continue;
            }
            if (!on_continents(*server, continent_filter)) {
                log_debug_format("[Connection #{}] Skip FS #{} ({}) because it is not on allowed continent", connection,
                                 server->id.value, server->name);
                continue;
            }
            if (entry == table.end()) {
                continue;
            }
            const auto ping = entry->second.find(server->id);
            if (ping != entry->second.end()) {
                candidates.push_back(Candidate{server->id, static_cast<uint32_t>(ping->second.milliseconds)});
            }
        }
    }
}

} // namespace

int NetworkMap::get_best_fs(const App& app, const CommunityServer* community_server, const RegionID* region,
                            const uint8_t* continent_filter, const TARNOVA_HOST_ADDRESS& destination, Port port,
                            size_t connection, FinalServerID* result, bool* registered) const {
    boost::container::small_vector<Target, 8> targets;
    if (community_server != nullptr) {
        targets.push_back(
            Target{&community_server->allowed_fs, &community_server->datacenters, &community_server->ip_groups});
    } else if (app.regions.empty()) {
        if (region != nullptr) {
            log_error_printf("[Connection #%zu] Specified target region, but application #%u does not have any regions",
                             connection, static_cast<unsigned>(app.id.value));
            return err_app_without_regions;
        }
        targets.push_back(Target{&app.allowed_fs, &app.datacenters, nullptr});
    } else if (region != nullptr) {
        if (continent_filter != nullptr) {
            log_warning_printf("[Connection #%zu] Discard continental filter because defined regional filter",
                               connection);
            continent_filter = nullptr;
        }
        for (const App::Region& candidate : app.regions) {
            if (candidate.id == *region) {
                targets.push_back(Target{&candidate.allowed_fs, &candidate.datacenters, nullptr});
                break;
            }
        }
        if (targets.empty()) {
            log_error_printf("[Connection #%zu] Region %u is not allowed for application #%u", connection,
                             region->value, static_cast<unsigned>(app.id.value));
            return 31;
        }
    } else {
        for (const App::Region& candidate : app.regions) {
            targets.push_back(Target{&candidate.allowed_fs, &candidate.datacenters, nullptr});
        }
    }
    if (targets.empty()) {
        log_error_format("Region to discover is undefined");
        return err_assertion;
    }

    const auto pings = get_remote_pings();
    if (!pings) {
        log_error_format("Remote pings is undefined");
        return err_assertion;
    }

    const bool ipv6_destination = destination.version == 6;
    std::vector<Candidate> candidates;
    if (const auto address = registrable_ipv4(destination)) {
        const bool by_groups = targets.size() == 1 && targets[0].ip_groups != nullptr && !targets[0].ip_groups->empty();
        if (by_groups) {
            auto table = pings->ip_group_to_fs.take_immutable();
            collect_registered(*table, *targets[0].ip_groups, *targets[0].allowed_fs, *address, ipv6_destination,
                               continent_filter, connection, *this, candidates);
        } else {
            auto table = pings->datacenter_to_fs.take_immutable();
            for (const Target& target : targets) {
                collect_registered(*table, *target.datacenters, *target.allowed_fs, *address, ipv6_destination,
                                   continent_filter, connection, *this, candidates);
            }
        }
    }

    const bool is_registered = !candidates.empty();
    if (is_registered) {
        log_debug_printf("[Connection #%zu] Route is registered", connection);
    } else {
        log_warning_printf("[Connection #%zu] Route is not registered", connection);
        for (int attempt = 1; attempt <= 2 && candidates.empty(); ++attempt) {
            log_debug_printf("[Connection #%zu] Attempt %d to find the closest FS to add to candidates collection...",
                             connection, attempt);
            for (const Target& target : targets) {
                for (const auto& server : *target.allowed_fs) {
                    if (!server || !find_fs(server->id)) {
                        continue;
                    }
                    if (ipv6_destination && !server->can_proxify_ipv6) {
                        continue;
                    }
                    if (attempt == 1 && !on_continents(*server, continent_filter)) {
                        log_debug_format("[Connection #{}] Skip FS #{} because it is not in allowed continent",
                                         connection, server->id.value);
                        continue;
                    }
                    log_debug_format("[Connection #{}] Use FS #{} as candidate fot the best FS", connection,
                                     server->id.value);
                    candidates.push_back(Candidate{server->id, 0});
                }
            }
        }
    }
    if (registered != nullptr) {
        *registered = is_registered;
    }
    if (candidates.empty()) {
        log_warning_printf("[Connection #%zu] This connection must be intercepted but there is no a IPv6 FS that can "
                           "provide it",
                           connection);
        return err_not_found;
    }
    if (candidates.size() == 1) {
        if (result != nullptr) {
            *result = candidates[0].fs;
        }
        if (is_registered) {
            log_debug_format("[Connection #%{}] Available only one FS: #{}", connection, candidates[0].fs.value);
        }
        return ok;
    }

    const bool expensive_ok = app.is_port_allowed_for_expensive_bridges(port);
    auto fs_table = pings->fs_to_bridge.take_immutable();
    auto guarded_interfaces = interfaces.take_immutable();
    int64_t best = max_route_ping;
    size_t ties = 0;
    FinalServerID chosen;
    for (const Candidate& candidate : candidates) {
        const auto entry = fs_table->find(candidate.fs);
        if (entry == fs_table->end()) {
            continue;
        }
        for (const auto& [bridge_id, to_final] : entry->second) {
            const auto bridge = bridges.find(bridge_id);
            if (bridge == bridges.end()) {
                continue;
            }
            if (bridge->second->tier != 0 && !app.is_bridge_tier_allowed(bridge->second->tier, expensive_ok)) {
                continue;
            }
            for (const auto& network_interface : *guarded_interfaces) {
                const NetworkInterfaceID interface_id =
                    network_interface ? network_interface->id : NetworkInterfaceID();
                const DualStackPing* client = bridge->second->find_interface_ping(interface_id);
                if (client == nullptr || client->empty()) {
                    continue;
                }
                const int64_t total =
                    saturated_ping(candidate.base_ping, to_final.milliseconds, client->best()->milliseconds);
                if (total < best) {
                    best = total;
                    ties = 1;
                    chosen = candidate.fs;
                } else if (total == best && total < max_route_ping) {
                    ++ties;
                    if (uniform_index(ties) == 0) {
                        chosen = candidate.fs;
                    }
                }
            }
        }
    }
    if (best < max_route_ping) {
        if (result != nullptr) {
            *result = chosen;
        }
        return ok;
    }
    return err_not_found;
}

int NetworkMap::get_best_spare_route(const App* app, FinalServerID fs, const BridgeServerID* ignored,
                                     size_t ignored_count, bool allow_expensive,
                                     const std::shared_ptr<NetworkInterface>& network_interface, Route* route) {
    const auto pings = get_remote_pings();
    if (!pings) {
        return err_not_found;
    }
    auto fs_table = pings->fs_to_bridge.take_immutable();
    const auto entry = fs_table->find(fs);
    if (entry == fs_table->end()) {
        return err_not_found;
    }
    if (route == nullptr) {
        return err_not_found;
    }
    route->first_bridge = BridgeServerID();
    const NetworkInterfaceID interface_id = network_interface ? network_interface->id : NetworkInterfaceID();

    std::vector<const BridgeServer*> shuffled;
    shuffled.reserve(bridges.size());
    for (const auto& item : bridges) {
        shuffled.push_back(item.second.get());
    }
    shuffle_in_place(shuffled);

    int64_t best = max_route_ping;
    for (const BridgeServer* bridge : shuffled) {
        const DualStackPing* client = bridge->find_interface_ping(interface_id);
        if (client == nullptr || client->empty()) {
            continue;
        }
        if (ignored != nullptr && std::find(ignored, ignored + ignored_count, bridge->id) != ignored + ignored_count) {
            continue;
        }
        if (bridge->tier != 0) {
            if (!allow_expensive) {
                continue;
            }
            if (app != nullptr && !app->is_bridge_tier_allowed(bridge->tier, true)) {
                continue;
            }
        }
        const auto to_final = entry->second.find(bridge->id);
        if (to_final == entry->second.end()) {
            continue;
        }
        const int64_t total = saturated_ping(client->best()->milliseconds, to_final->second.milliseconds);
        if (total < best) {
            *route = Route{bridge->id, BridgeServerID(), route->ping, 0};
            best = total;
        }
    }
    return route->first_bridge.value != 0 ? ok : err_not_found;
}

} // namespace libtarnova
