// The bridge-pool factory and its pool of identifiers. Runs on the I/O thread for every intercepted
// connection; only the release of an identifier comes from other threads.

#include <libtarnova/api.h>
#include <libtarnova/bridge_pool.h>
#include <libtarnova/network_map.h>
#include <libtarnova/plain.h>

#include "base/log.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace libtarnova {

namespace {

constexpr uint32_t max_id_tries = 0x7FFFFFFF;

std::string address_text(const TARNOVA_HOST_ADDRESS& address) {
    char text[INET6_ADDRSTRLEN] = {};
    switch (address.version) {
    case 0:
        return "0.0.0.0";
    case 4: {
        const uint32_t network_order = htonl(address.ipv4());
        inet_ntop(AF_INET, &network_order, text, sizeof(text));
        return text;
    }
    case 6:
        inet_ntop(AF_INET6, address.address, text, sizeof(text));
        return text;
    default:
        throw std::runtime_error("Bad IP-address version");
    }
}

// Gives the identifier back unless the pool took it over.
class IdReservation {
public:
    IdReservation(API& api, BridgePoolID id) : api_(api), id_(id) {}
    ~IdReservation() {
        if (!handed_over_) {
            api_.release_bridge_pool_id_to_id_pool__threadsafe(id_);
        }
    }
    IdReservation(const IdReservation&) = delete;
    IdReservation& operator=(const IdReservation&) = delete;

    void hand_over() noexcept { handed_over_ = true; }

private:
    API& api_;
    BridgePoolID id_;
    bool handed_over_ = false;
};

} // namespace

std::variant<Error, std::shared_ptr<BridgePool>> API::create_bridge_pool(const CreateConnectionArgs& args) {
    if (args.protocol != 2 && args.protocol != 4) {
        return Error("Invalid protocol");
    }
    const auto map = network_map;
    if (!map) {
        return Error("Not started");
    }

    AppID app_id;
    std::shared_ptr<CommunityServer> community_server;
    if (const auto* app_choice = std::get_if<AppID>(&args.application)) {
        app_id = *app_choice;
    } else if (const auto* server_choice = std::get_if<CommunityServerID>(&args.application)) {
        const auto found = map->community_servers.find(*server_choice);
        if (found == map->community_servers.end()) {
            return Error("CommunityServer #{} not found", server_choice->value);
        }
        community_server = found->second;
        app_id = community_server->original_app_id;
    } else {
        return Error("Must be specified ID of application or community server");
    }

    if (!apps) {
        return Error("Not started");
    }
    const auto app_entry = apps->find(app_id);
    if (app_entry == apps->end()) {
        return Error("App #{} not found", app_id.value);
    }
    const std::shared_ptr<App> app = app_entry->second;

    if (args.tcp_routes < 0 || args.tcp_routes > 4 || args.udp_routes < 0 || args.udp_routes > 4) {
        return Error("Invalid number of routes to use (negative or greater than allowed)");
    }
    if (args.tcp_routes + args.udp_routes > 4) {
        return Error("Exceeded total allowed number of routes to use");
    }

    // Only the I/O thread moves the counter; the set is shared with the threads that release identifiers.
    BridgePoolID id;
    bool taken = false;
    for (uint32_t tries = 0; tries < max_id_tries && !taken; ++tries) {
        const uint32_t candidate = ++last_bridge_pool_id;
        if (candidate == 0) {
            continue;
        }
        std::lock_guard lock(bridge_pool_ids_mutex);
        taken = bridge_pool_ids_in_use.insert(candidate).second;
        if (taken) {
            id = BridgePoolID(candidate);
        }
    }
    if (!taken) {
        return Error("Reached maximal number of existing bridge pools.");
    }
    IdReservation reservation(*this, id);

    FinalServerID fs_id;
    if (const auto* fixed = std::get_if<FinalServerID>(&args.final_server_choice)) {
        fs_id = *fixed;
        log_debug_format("[BridgePool #{}] Use static FS #{}", id.value, fs_id.value);
    } else {
        log_debug_format("[BridgePool #{}] Search FS automatically...", id.value);
        const RegionID* region = std::get_if<RegionID>(&args.final_server_choice);
        const TARNOVA_CONTINENT* continents = std::get_if<TARNOVA_CONTINENT>(&args.final_server_choice);
        bool registered = false;
        const int code = map->get_best_fs(*app, community_server.get(), region, continents, args.destination,
                                          Port(args.destination_port), id.value, &fs_id, &registered);
        if (code != 0) {
            return Error("{}: {}", "Cannot find FS automatically", tarnova_error_to_string(code));
        }
        if (!registered && log::logging_enabled()) {
            log_warning_format("No registered route for app #{} and {}", app_id.value, address_text(args.destination));
        }
    }

    auto final_server = map->find_fs(fs_id);
    if (!final_server) {
        return Error("FS {} not found", fs_id.value);
    }

    const DesiredRoutes routes{static_cast<uint8_t>(args.tcp_routes), static_cast<uint8_t>(args.udp_routes),
                               (args.route_flags & 1) != 0, (args.route_flags & 2) != 0};
    auto pool =
        std::make_shared<BridgePool>(shared_from_this(), id, app, community_server, args.protocol, routes, final_server,
                                     args.destination, args.destination_port, args.process_information);
    reservation.hand_over();
    return pool;
}

bool API::is_bridge_pool_id_in_use__threadsafe(BridgePoolID id) {
    std::lock_guard lock(bridge_pool_ids_mutex);
    return bridge_pool_ids_in_use.count(id.value) != 0;
}

} // namespace libtarnova
