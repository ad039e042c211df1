#include <libtarnova/app.h>

#include "base/error_codes.h"
#include "base/log.h"
#include "base/narrow.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace libtarnova {

namespace {

template <typename Ids, typename Map, typename Out, typename Key, typename OnMissing>
void resolve(const Ids& ids, const Map& map, Out& out, OnMissing on_missing) {
    out.reserve(static_cast<size_t>(ids.size()));
    for (const auto raw : ids) {
        auto it = map.find(Key(raw));
        if (it == map.end()) {
            on_missing(raw);
            continue;
        }
        out.push_back(it->second);
    }
}

bool category_is_game(const std::string& category) {
    static constexpr char game[] = "game";
    if (category.size() != 4) {
        return false;
    }
    for (size_t i = 0; i < 4; ++i) {
        if (std::tolower(static_cast<unsigned char>(category[i])) != game[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

App::App(const Tarnova_WebService_Protocol_L2::App* message, const FinalServerMap& final_servers,
         const DatacenterMap& datacenter_map) {
    if (message == nullptr) {
        throw std::logic_error("Prototype is not defined.");
    }
    id = AppID(message->id());
    const int protocol = message->protocol();
    uses_tcp = protocol == Tarnova_WebService_Protocol_L2::APP_PROTOCOL_TCP ||
               protocol == Tarnova_WebService_Protocol_L2::APP_PROTOCOL_BOTH;
    uses_udp = protocol == Tarnova_WebService_Protocol_L2::APP_PROTOCOL_UDP ||
               protocol == Tarnova_WebService_Protocol_L2::APP_PROTOCOL_BOTH;
    send_direct_rtt = message->send_direct_rtt();

    resolve<decltype(message->allowed_fs_ids()), FinalServerMap, decltype(allowed_fs), FinalServerID>(
        message->allowed_fs_ids(), final_servers, allowed_fs,
        [&](int32_t fs) { log_error_format("[App #{}] FS #{} not found", id.value, fs); });
    resolve<decltype(message->datacenter_ids()), DatacenterMap, decltype(datacenters), DatacenterID>(
        message->datacenter_ids(), datacenter_map, datacenters,
        [&](uint32_t dc) { log_error_format("[App #{}] Datacenter #{} not found", id.value, dc); });

    created_at_timestamp = message->created_at_timestamp();
    use_datacenter_ip_to_measure_ping = message->use_datacenter_ip_to_measure_ping();
    category = message->category();
    name = message->name();
    tag = message->tag();
    if (message->has_icon()) {
        icon_url = message->icon().url();
        icon_md5 = message->icon().md5();
    }
    proxy_rules = message->proxy_rules();

    regions.reserve(static_cast<size_t>(message->regions_size()));
    for (const auto& region_message : message->regions()) {
        try {
            Region region;
            region.id = RegionID(region_message.id());
            region.name = region_message.name();
            const int continent_value = region_message.continent();
            if (continent_value < 1 || continent_value > 6) {
                log_error_printf("Unknown continent: %d", continent_value);
                throw std::runtime_error(std::string("Bad continent: ") + tarnova_error_to_string(err_bad_enum_value));
            }
            region.continent = static_cast<TARNOVA_CONTINENT>(1u << (continent_value - 1));
            resolve<decltype(region_message.allowed_fs_ids()), FinalServerMap, decltype(region.allowed_fs),
                    FinalServerID>(region_message.allowed_fs_ids(), final_servers, region.allowed_fs, [&](int32_t fs) {
                log_error_format("[Region #{}] FS #{} not found", region.id.value, fs);
            });
            resolve<decltype(region_message.datacenter_ids()), DatacenterMap, decltype(region.datacenters),
                    DatacenterID>(
                region_message.datacenter_ids(), datacenter_map, region.datacenters,
                [&](uint32_t dc) { log_error_format("[Region #{}] Datacenter #{} not found", region.id.value, dc); });
            regions.push_back(std::move(region));
        } catch (const std::exception& e) {
            log_error_format("[App #{}] Cannot parse region #{}: {}", id.value, region_message.id(), e.what());
        }
    }

    const int tier_ids = message->excluded_bridge_tiers__id_size();
    const int tier_types = message->excluded_bridge_tiers__type_size();
    if (tier_ids == tier_types) {
        for (int i = 0; i < tier_ids; ++i) {
            excluded_bridge_tiers.push_back(
                ExcludedBridgeTier{message->excluded_bridge_tiers__id(i),
                                   static_cast<ExcludedBridgeTierType>(message->excluded_bridge_tiers__type(i))});
        }
    } else {
        log_error_format("[App #{}] Ignore excluded tiers because size of IDs is not equal to size of types", id.value);
    }

    has_datacenters = !datacenters.empty() || std::any_of(regions.begin(), regions.end(),
                                                          [](const Region& r) { return !r.datacenters.empty(); });
    is_game = category_is_game(category);

    expensive_port_ranges.reserve(static_cast<size_t>(message->port_ranges_disallowed_for_expensive_bridges_size()));
    for (const auto& range : message->port_ranges_disallowed_for_expensive_bridges()) {
        try {
            const Port first = narrow_id<Port>(range.first());
            const Port last = narrow_id<Port>(range.last());
            expensive_port_ranges.emplace_back(first, last);
        } catch (const std::exception& e) {
            log_error_format("[App #{}] Cannot parse expensive port range: {}", id.value, e.what());
        }
    }
    expensive_ports.reserve(static_cast<size_t>(message->ports_disallowed_for_expensive_bridges_size()));
    for (const uint32_t value : message->ports_disallowed_for_expensive_bridges()) {
        try {
            expensive_ports.insert(narrow_id<Port>(value));
        } catch (const std::exception& e) {
            log_error_format("[App #{}] Cannot parse expensive port: {}", id.value, e.what());
        }
    }
    measure_quality = message->measure_quality();

    info_ports.reserve(static_cast<size_t>(message->ports_size()));
    for (const auto& port_message : message->ports()) {
        InfoPort info;
        if (port_message.has_protocol()) {
            switch (port_message.protocol()) {
            case Tarnova_WebService_Protocol_L2::App::InfoPort::APP_INFO_PORT_PROTOCOL_TCP:
                info.protocol = info_port_tcp;
                break;
            case Tarnova_WebService_Protocol_L2::App::InfoPort::APP_INFO_PORT_PROTOCOL_UDP:
                info.protocol = info_port_udp;
                break;
            default:
                log_error_format("[App #{}] Unknown info port protocol: {}", id.value,
                                 static_cast<int>(port_message.protocol()));
                continue;
            }
        }
        info.port_ranges.reserve(static_cast<size_t>(port_message.port_ranges_size()));
        for (const auto& range : port_message.port_ranges()) {
            info.port_ranges.emplace_back(range.has_first() ? std::optional<uint32_t>(range.first()) : std::nullopt,
                                          range.has_last() ? std::optional<uint32_t>(range.last()) : std::nullopt);
        }
        info_ports.push_back(std::move(info));
    }
}

bool App::is_bridge_tier_allowed(uint32_t tier, bool is_better) const noexcept {
    if (tier == 0) {
        return true;
    }
    for (const ExcludedBridgeTier& entry : excluded_bridge_tiers) {
        if (entry.tier == tier) {
            return entry.type == exclude_completely ? false : is_better;
        }
    }
    return true;
}

bool App::is_port_allowed_for_expensive_bridges(Port port) const noexcept {
    if (expensive_ports.find(port) != expensive_ports.end()) {
        return false;
    }
    for (const auto& [first, last] : expensive_port_ranges) {
        if (first <= port && port <= last) {
            return false;
        }
    }
    return true;
}

} // namespace libtarnova
