#include <libtarnova/api.h>
#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>

#include "base/log.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace libtarnova {

namespace {

std::string_view trim(std::string_view text) {
    // The space class of the classic locale.
    constexpr std::string_view spaces = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(spaces);
    return text.substr(first, last - first + 1);
}

bool any_branch_listed(std::string_view text, const std::set<std::string>& branches) {
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view item =
            trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (branches.count(std::string(item)) != 0) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        start = comma + 1;
    }
}

// Whether a server of the given git branch text belongs to this session.
bool is_server_branch_selected(const std::string& text, const std::optional<int32_t>& mode,
                               const std::set<std::string>& branches) {
    if (mode && *mode == 1) {
        return trim(text).empty() || any_branch_listed(text, branches);
    }
    if (mode) {
        return any_branch_listed(text, branches);
    }
    return trim(text).empty();
}

// 100-nanosecond units since 1970: varies between starts, so group members take turns.
uint64_t group_selection_time() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100);
}

template <typename Servers, typename AliasOf, typename IdOf>
std::unordered_map<std::string, int32_t> select_group_members(const Servers& servers, AliasOf alias_of, IdOf id_of,
                                                              uint64_t time) {
    std::unordered_map<std::string, std::vector<int32_t>> groups;
    for (const auto& server : servers) {
        const std::string& alias = alias_of(server);
        if (!alias.empty()) {
            groups[alias].push_back(id_of(server));
        }
    }
    std::unordered_map<std::string, int32_t> selected;
    for (auto& [alias, ids] : groups) {
        selected[alias] = ids[time % ids.size()];
    }
    return selected;
}

BridgeServerDescription describe_bridge(const BridgeServer& bridge) {
    BridgeServerDescription description;
    std::memset(&description, 0, sizeof(description));
    description.id = static_cast<uint32_t>(bridge.id.value);
    description.name = bridge.name.data();
    description.name_length = bridge.name.size();
    if (bridge.has_ipv4()) {
        description.ipv4.set_ipv4(bridge.ipv4);
    }
    if (bridge.has_ipv6()) {
        description.ipv6.set_ipv6(bridge.ipv6);
    }
    description.tcp_port = bridge.tcp_port.value;
    description.udp_port = bridge.udp_port.value;
    description.country_code = bridge.country_code;
    description.country_code_length = 2;
    description.continent = bridge.continent;
    return description;
}

FinalServerDescription describe_final(const FinalServer& server) {
    FinalServerDescription description;
    std::memset(&description, 0, sizeof(description));
    description.id = static_cast<uint32_t>(server.id.value);
    description.name = server.name.data();
    description.name_length = server.name.size();
    description.alias = server.alias.data();
    description.alias_length = server.alias.size();
    description.group_alias = server.group_alias.data();
    description.group_alias_length = server.group_alias.size();
    description.country_code = server.country_code.data();
    description.country_code_length = server.country_code.size();
    description.continent = server.continent;
    description.can_proxify_ipv6 = server.can_proxify_ipv6;
    return description;
}

} // namespace

std::string route_flags_text(uint8_t flags) {
    std::string text(3, '_');
    if (flags & route_flag_expensive) {
        text[0] = 'E';
    }
    if (flags & route_flag_local) {
        text[1] = 'L';
    }
    if (flags & route_flag_ipv6) {
        text[2] = '6';
    }
    return text;
}

NetworkMap::NetworkMap(const std::shared_ptr<API>& api_pointer, const StartupOptions* options,
                       const TARNOVA_INITIAL_DATA& initial_data, TARNOVA_COUNTRY_CODE,
                       const std::shared_ptr<WebService>& web_service_pointer)
    : api(api_pointer), web_service(web_service_pointer) {
    state_flags.fetch_or(flag_constructing);
    struct ClearConstructing {
        std::atomic<uint8_t>& flags;
        ~ClearConstructing() { flags.fetch_and(static_cast<uint8_t>(~flag_constructing)); }
    } clear_constructing{state_flags};

    if (api_pointer) {
        io_context = api_pointer->get_io_context();
    }
    default_interface = std::make_shared<NetworkInterface>();
    interfaces.guarded.push_back(default_interface);

    static const StartupOptions no_options;
    const StartupOptions& opts = options != nullptr ? *options : no_options;

    std::vector<std::shared_ptr<BridgeServer>> bridge_copy = initial_data.bridges;
    FinalServerMap final_copy = initial_data.final_servers;
    if (!opts.server_branch_mode && !opts.server_branches.empty()) {
        throw std::logic_error("Git branch usage mode is undefined.");
    }
    std::erase_if(bridge_copy, [&](const auto& bridge) {
        return !is_server_branch_selected(bridge->git_branch, opts.server_branch_mode, opts.server_branches);
    });
    std::erase_if(final_copy, [&](const auto& entry) {
        return !is_server_branch_selected(entry.second->git_branch, opts.server_branch_mode, opts.server_branches);
    });

    const uint64_t time = group_selection_time();
    const auto selected_fs = select_group_members(
        final_copy, [](const auto& entry) -> const std::string& { return entry.second->group_alias; },
        [](const auto& entry) { return entry.second->id.value; }, time);
    for (const auto& [id, server] : final_copy) {
        if (!server->group_alias.empty()) {
            if (selected_fs.at(server->group_alias) != id.value) {
                log_debug_format("[NetworkMap] Skip FS #{} because it is not selected for group '{}'", id.value,
                                 server->group_alias);
                continue;
            }
            log_debug_format("[NetworkMap] Construct FS #{} because it is selected for group '{}'", id.value,
                             server->group_alias);
        }
        final_servers.emplace(id, server);
        if (opts.on_final_server_received != nullptr) {
            const FinalServerDescription description = describe_final(*server);
            opts.on_final_server_received(&description, opts.user_data);
        }
    }

    const auto selected_bs = select_group_members(
        bridge_copy, [](const auto& bridge) -> const std::string& { return bridge->group_alias; },
        [](const auto& bridge) { return bridge->id.value; }, time);
    for (const auto& bridge : bridge_copy) {
        if (!opts.allowed_bridge_ids.empty() && opts.allowed_bridge_ids.count(bridge->id.value) == 0) {
            log_debug_format("[NetworkMap] Ignore BS #{} because it is not in allowed list", bridge->id.value);
            continue;
        }
        if (!bridge->group_alias.empty()) {
            if (selected_bs.at(bridge->group_alias) != bridge->id.value) {
                log_debug_format("Skip BS #{} because it is not selected for group '{}'", bridge->id.value,
                                 bridge->group_alias);
                continue;
            }
            log_debug_format("Construct BS #{} because it is selected for group '{}'", bridge->id.value,
                             bridge->group_alias);
        }
        bridges.emplace(bridge->id, bridge);
        if (opts.on_bridge_server_received != nullptr) {
            const BridgeServerDescription description = describe_bridge(*bridge);
            opts.on_bridge_server_received(&description, opts.user_data);
        }
    }
    log_debug_printf("Initial network map: BS=%zu, FS=%zu", bridges.size(), final_servers.size());

    if (!initial_data.parsed || !initial_data.parsed->has_remote_pings3()) {
        throw std::runtime_error("Remote pings is not defined.");
    }
    set_remote_pings(std::make_shared<RemotePings>(initial_data.parsed->remote_pings3()));
    print_remote_pings("Initial remote pings");
    remote_pings_callback = opts.on_remote_pings;
    if (remote_pings_callback) {
        remote_pings_callback(remote_pings);
    }
}

NetworkMap::~NetworkMap() = default;

std::shared_ptr<BridgeServer> NetworkMap::find_bs(BridgeServerID id) const {
    auto it = bridges.find(id);
    return it == bridges.end() ? nullptr : it->second;
}

std::shared_ptr<FinalServer> NetworkMap::find_fs(FinalServerID id) const {
    auto it = final_servers.find(id);
    return it == final_servers.end() ? nullptr : it->second;
}

std::variant<Error, DualStackPing> NetworkMap::get_ping_from_client_to_bridge(NetworkInterfaceID interface_id,
                                                                              BridgeServerID bridge) const {
    auto it = bridges.find(bridge);
    if (it == bridges.end()) {
        return Error("Bridge not found");
    }
    if (const DualStackPing* ping = it->second->find_interface_ping(interface_id)) {
        return *ping;
    }
    return Error("{}", "No ping for specified network interface");
}

std::variant<Error, Ping> NetworkMap::get_ping_from_bridge_to_bridge(BridgeServerID a, BridgeServerID b) const {
    const auto pings = get_remote_pings();
    if (!pings) {
        return Error("Remote pings does not exist (not started?)");
    }
    auto table = pings->bridge_to_bridge.take_immutable();
    auto lookup = [&](BridgeServerID from, BridgeServerID to) -> const Ping* {
        auto outer = table->find(from);
        if (outer == table->end()) {
            return nullptr;
        }
        auto inner = outer->second.find(to);
        return inner == outer->second.end() ? nullptr : &inner->second;
    };
    if (const Ping* ping = lookup(a, b)) {
        return *ping;
    }
    if (const Ping* ping = lookup(b, a)) {
        return *ping;
    }
    return Error("Not found");
}

std::variant<Error, Ping> NetworkMap::get_ping_from_bridge_to_final(BridgeServerID bridge, FinalServerID fs) const {
    const auto pings = get_remote_pings();
    if (!pings) {
        return Error("Remote pings does not exist (not started?)");
    }
    auto table = pings->fs_to_bridge.take_immutable();
    auto outer = table->find(fs);
    if (outer != table->end()) {
        auto inner = outer->second.find(bridge);
        if (inner != outer->second.end()) {
            return inner->second;
        }
    }
    return Error("Not found");
}

void NetworkMap::set_multi_internet_interfaces(NetworkInterfaces list) {
    if (list.empty()) {
        list.push_back(default_interface);
    }
    auto guarded = interfaces.take_mutable();
    *guarded = std::move(list);
}

void NetworkMap::print_remote_pings(const char* label) const {
    const auto pings = get_remote_pings();
    if (!pings) {
        log_warning_format("[NetworkMap] No remote pings");
        return;
    }
    auto count = [](const auto& guard) {
        auto table = guard.take_immutable();
        size_t pairs = 0;
        for (const auto& entry : *table) {
            pairs += entry.second.size();
        }
        return pairs;
    };
    const size_t bb = count(pings->bridge_to_bridge);
    const size_t bf = count(pings->fs_to_bridge);
    const size_t fd = count(pings->datacenter_to_fs);
    log_debug_format("[NetworkMap] {}: BB={}, BF={}, FD={} (connections)", label, bb, bf, fd);
}

} // namespace libtarnova
