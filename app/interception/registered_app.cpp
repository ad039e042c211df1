#include "interception/registered_app.h"

#include "dns/name_records.h"

#include "apps/app.h"
#include "interception/ip_prefix_set.h"
#include "platform/process/process_name.h"
#include "rules/proxy_rule.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarnova {

namespace {

std::shared_ptr<InterceptionDatacenter> toDatacenter(const Datacenter& dc) {
    auto out = std::make_shared<InterceptionDatacenter>();
    out->id = uint32_t(dc.id);
    out->lowest = dc.lowest_address;
    out->highest = dc.highest_address;
    for (const DatacenterRange& range : dc.ranges) {
        out->masks.emplace_back(range.mask, range.subnet);
    }
    return out;
}

std::vector<PortRange> toPorts(const std::vector<PortRangeValue>& ranges) {
    std::vector<PortRange> out;
    out.reserve(ranges.size());
    for (const PortRangeValue& r : ranges) {
        out.push_back(PortRange{r.from, r.to, r.except});
    }
    return out;
}

std::string prefixText(const RuleIpPrefix& prefix) {
    char text[64] = {};
    inet_ntop(prefix.version == 4 ? AF_INET : AF_INET6, prefix.address.data(), text, sizeof(text));
    return std::string(text) + "/" + std::to_string(prefix.bitLength);
}

} // namespace

std::shared_ptr<InterceptionRule> toInterceptionRule(const ProxyRule& rule) {
    auto out = std::make_shared<InterceptionRule>();
    out->kind = uint8_t(rule.kind);
    out->flags = uint8_t((rule.allowIPv4 ? InterceptionRule::flag_ipv4 : 0) |
                         (rule.allowIPv6 ? InterceptionRule::flag_ipv6 : 0) |
                         (rule.allDatacenters ? InterceptionRule::flag_all_datacenters : 0) |
                         (rule.allIpGroups ? InterceptionRule::flag_all_ip_groups : 0) |
                         (rule.hasProtocol ? InterceptionRule::flag_protocol : 0));
    out->protocol = rule.protocol;
    out->attributes = rule.launcher ? InterceptionRule::attribute_launcher : 0;
    for (const FilePattern& file : rule.files) {
        out->files.emplace_back(platform::widenUtf8(file.text()));
    }
    if (rule.domainNames) {
        out->domain_names = std::make_shared<std::vector<std::string>>(*rule.domainNames);
    }
    if (rule.remoteIpRanges) {
        auto set = std::make_shared<IpPrefixSet>();
        for (const RuleIpPrefix& prefix : rule.remoteIpRanges->prefixes()) {
            set->add(prefixText(prefix).c_str(), 0, false);
        }
        out->remote_ip = std::move(set);
    }
    for (const auto& dc : rule.remoteDatacenters) {
        if (dc) {
            out->datacenters.push_back(toDatacenter(*dc));
        }
    }
    out->ip_groups.assign(rule.ipGroups.begin(), rule.ipGroups.end());
    out->remote_ports = toPorts(rule.remotePorts);
    if (rule.localPorts) {
        out->local_ports = std::make_shared<std::vector<PortRange>>(toPorts(*rule.localPorts));
    }
    if (rule.duration) {
        out->log_duration_ms = uint32_t(std::clamp<int64_t>(*rule.duration, 0, std::numeric_limits<uint32_t>::max()));
    }
    out->matches_nothing = rule.matchesNothing || rule.off;
    return out;
}

RegisteredApp::RegisteredApp(const App& app) : app_(app) {
    own_rules_ = convert(app.rules().get());
    for (const auto& server : app.community_servers()) {
        if (server) {
            server_rules_[server.get()] = convert(server->compiled_rules.get());
        }
    }
    // Data centres that rules name are the same records the app holds: converted once, shared by both.
    for (const auto& dc : app.datacenters()) {
        if (dc) {
            datacenters_.push_back(toDatacenter(*dc));
        }
    }
}

std::shared_ptr<const InterceptionRuleList>
RegisteredApp::convert(const std::vector<std::shared_ptr<ProxyRule>>* rules) {
    if (!rules) {
        return nullptr;
    }
    auto list = std::make_shared<InterceptionRuleList>();
    for (const auto& rule : *rules) {
        if (!rule) {
            continue;
        }
        auto converted = toInterceptionRule(*rule);
        sources_[converted.get()] = rule;
        list->push_back(std::move(converted));
    }
    return list;
}

libtarnova::AppID RegisteredApp::id() const {
    return app_.id();
}
bool RegisteredApp::is_enabled() const {
    return app_.is_enabled();
}

std::vector<std::wstring> RegisteredApp::executable_names() const {
    std::vector<std::wstring> names;
    for (const std::string& name : app_.file_templates()) {
        names.push_back(platform::widenUtf8(name));
    }
    return names;
}

std::shared_ptr<const InterceptionRuleList> RegisteredApp::active_rules() const {
    if (const auto server = app_.community_server()) {
        const auto found = server_rules_.find(server.get());
        return found == server_rules_.end() ? nullptr : found->second;
    }
    return own_rules_;
}

bool RegisteredApp::has_log_conn_rules() const {
    return app_.has_log_connection_rules();
}

bool RegisteredApp::watchesDestination(const boost::asio::ip::address& address, uint8_t protocol) const {
    return address.is_v4() && app_.watchesDestination(address.to_v4().to_uint(), protocol);
}

bool RegisteredApp::proxify_launcher() const {
    return app_.proxify_launcher();
}

namespace {

// The addresses DNS answers gave for a name, read live from the DNS server's record: answers sniffed after the
// verdict asked still count for the next flow.
struct SniffedDomainAddresses : DomainAddresses {
    explicit SniffedDomainAddresses(std::shared_ptr<domain_name_server::SniffedRecord> sniffed)
        : record(std::move(sniffed)) {}
    bool containsIpv4(uint32_t address) const override {
        const domain_name_server::Ipv4Bytes bytes{static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                                                  static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
        return record->contains_ipv4(bytes);
    }
    bool containsIpv6(const boost::asio::ip::address_v6& address) const override {
        domain_name_server::Ipv6Address v6;
        v6.bytes = address.to_bytes();
        return record->contains_ipv6(v6);
    }
    std::shared_ptr<domain_name_server::SniffedRecord> record;
};

} // namespace

std::shared_ptr<const DomainAddresses> RegisteredApp::get_domain_addresses(const std::string& domain) const {
    auto record = app_.get_domain_addresses(domain);
    if (!record) {
        return nullptr;
    }
    return std::make_shared<SniffedDomainAddresses>(std::move(record));
}

std::vector<std::shared_ptr<const InterceptionDatacenter>> RegisteredApp::datacenters() const {
    return datacenters_;
}

bool RegisteredApp::can_proxify_ipv6() const {
    return app_.has_ipv6_fs();
}

SelectedServer RegisteredApp::get_selected_server_id() const {
    const auto [id, community] = app_.get_selected_server_id();
    return SelectedServer{id, community};
}

std::optional<libtarnova::FinalServerID> RegisteredApp::get_static_fs_id() const {
    const auto fs = app_.get_static_fs_id();
    return fs ? std::optional(libtarnova::FinalServerID(*fs)) : std::nullopt;
}

bool RegisteredApp::automatic_fs() const {
    return app_.automatic_fs();
}
bool RegisteredApp::has_regions() const {
    return app_.has_regions();
}

std::optional<libtarnova::RegionID> RegisteredApp::chosen_region() const {
    // The app keeps its chosen region to itself; without it an automatic choice within regions searches all.
    return std::nullopt;
}

TARNOVA_CONTINENT RegisteredApp::chosen_continent() const {
    return app_.automatic_fs_continent();
}

RouteNumbers RegisteredApp::route_numbers_for(uint8_t ip_protocol, const InterceptionRule* rule) const {
    BridgeCounts counts;
    if (rule) {
        const auto found = sources_.find(rule);
        if (found != sources_.end()) {
            counts = found->second->bridges;
        }
    }
    const auto [tcp, udp] = app_.route_numbers_for(ip_protocol, counts);
    return RouteNumbers{tcp, udp};
}

bool RegisteredApp::prefer_local_bridges() const {
    return app_.prefer_local_bridges();
}
bool RegisteredApp::prefer_ipv6_routes() const {
    return app_.prefer_ipv6_routes();
}

} // namespace tarnova
