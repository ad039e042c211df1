#pragma once

// What the interception core needs of a supported game (its app) and of the app's compiled proxy rules.
// The apps registry and the rule language own the real objects; they meet the interception core through this
// interface and this record, so that the verdict and the local server depend on nothing more than they read.

#include "interception/file_name_template.h"

#include <libtarnova/countries.h>
#include <libtarnova/ids.h>
#include <libtarnova/records.h>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace libtarnova {
class IpGroup;
} // namespace libtarnova

namespace tarnova {

class IpPrefixSet;

enum RuleKind : uint8_t {
    rule_default = 0,
    rule_define = 1,
    rule_proxify = 2,
    rule_drop = 3,
    rule_pass = 4,
    rule_redirect = 5,
    rule_log_conn = 6,
    rule_log_err = 7,
};

// "default", "define", "proxify", "drop", "pass", "redirect", "log_conn", "log_err"; "unknown" otherwise.
const char* rule_kind_name(uint8_t kind);

// [from, to] with ports inside it that do not count.
struct PortRange {
    uint16_t from = 0;
    uint16_t to = 0;
    std::vector<uint16_t> excepted;
};

// True when the port lies in some range and is not among that range's excepted ports; an empty list admits
// every port.
bool portInRanges(const std::vector<PortRange>& ranges, uint16_t port);

// A data centre as the rules see it: an IPv4 span (host order) and (mask, value) pairs.
struct InterceptionDatacenter {
    uint32_t id = 0;
    uint32_t lowest = 0;
    uint32_t highest = 0;
    std::vector<std::pair<uint32_t, uint32_t>> masks;

    bool contains(uint32_t ipv4_host_order) const;
};

// The addresses an app has learned for one domain name; each set is read under its own shared lock. An app
// whose records live elsewhere answers through its own override of the two tests.
struct DomainAddresses {
    virtual ~DomainAddresses() = default;
    mutable std::shared_mutex ipv4_lock;
    std::unordered_set<uint32_t> ipv4; // host order
    mutable std::shared_mutex ipv6_lock;
    std::unordered_set<std::string> ipv6; // 16 raw bytes each

    virtual bool containsIpv4(uint32_t address) const;
    virtual bool containsIpv6(const boost::asio::ip::address_v6& address) const;
};

// One compiled proxy rule, the fields the interception core reads.
struct InterceptionRule {
    static constexpr uint8_t flag_ipv4 = 1;
    static constexpr uint8_t flag_ipv6 = 2;
    static constexpr uint8_t flag_all_datacenters = 4;
    static constexpr uint8_t flag_all_ip_groups = 8;
    static constexpr uint8_t flag_protocol = 16;
    static constexpr uint8_t attribute_launcher = 8;

    uint8_t kind = rule_default;
    uint8_t flags = flag_ipv4 | flag_ipv6;
    uint8_t protocol = 0; // 6 or 17, when flag_protocol is set
    uint8_t attributes = 0;
    std::vector<FileNameTemplate> files;
    std::shared_ptr<const std::vector<std::string>> domain_names;
    std::shared_ptr<const IpPrefixSet> remote_ip;
    std::vector<std::shared_ptr<const InterceptionDatacenter>> datacenters;
    std::vector<std::shared_ptr<const libtarnova::IpGroup>> ip_groups;
    std::vector<PortRange> remote_ports;
    std::shared_ptr<const std::vector<PortRange>> local_ports;
    std::optional<uint32_t> log_duration_ms; // log_conn rules
    bool not_main_connection = false;
    // The rule named data centres or ip groups of which none is known: it matches no connection.
    bool matches_nothing = false;
};

using InterceptionRuleList = std::vector<std::shared_ptr<const InterceptionRule>>;

struct RouteNumbers {
    uint8_t tcp = 0;
    uint8_t udp = 0;
};

struct SelectedServer {
    uint32_t id = 0;
    bool is_community_server = false;
};

class InterceptedApp {
public:
    virtual ~InterceptedApp() = default;

    virtual libtarnova::AppID id() const = 0;
    virtual bool is_enabled() const = 0;
    // The executable names the app declares, in the order of its name set.
    virtual std::vector<std::wstring> executable_names() const = 0;
    // The selected community server's rules when one is selected, else the app's own compiled rules.
    virtual std::shared_ptr<const InterceptionRuleList> active_rules() const = 0;
    // Whether the compiled rules hold connection-logging rules.
    virtual bool has_log_conn_rules() const = 0;
    // The app claims this destination for itself; its process's traffic there is dropped.
    virtual bool watchesDestination(const boost::asio::ip::address&, uint8_t /*protocol*/) const { return false; }
    virtual bool proxify_launcher() const = 0;
    virtual std::shared_ptr<const DomainAddresses> get_domain_addresses(const std::string& domain) const = 0;
    virtual std::vector<std::shared_ptr<const InterceptionDatacenter>> datacenters() const = 0;
    // At least one allowed final server can relay IPv6.
    virtual bool can_proxify_ipv6() const = 0;

    // Bridge-pool arguments.
    virtual SelectedServer get_selected_server_id() const = 0;
    virtual std::optional<libtarnova::FinalServerID> get_static_fs_id() const = 0;
    virtual bool automatic_fs() const = 0;
    virtual bool has_regions() const = 0;
    virtual std::optional<libtarnova::RegionID> chosen_region() const = 0;
    virtual TARNOVA_CONTINENT chosen_continent() const = 0;
    virtual RouteNumbers route_numbers_for(uint8_t ip_protocol, const InterceptionRule* rule) const = 0;
    virtual bool prefer_local_bridges() const = 0;
    virtual bool prefer_ipv6_routes() const = 0;
};

} // namespace tarnova
