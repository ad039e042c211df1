#pragma once

// The compiled form of one top-level rule of the proxy-rule language. Records are made and filled once by
// the export of a rule text and from then on only read (the packet side matches connections against them
// from several threads); the only change allowed afterwards is moving `defaults` and `errors` out.
//
// This header and everything the parser needs stay free of Qt, so that the parser can be fuzzed alone.

#include "rules/datacenter.h"
#include "rules/file_pattern.h"
#include "rules/rule_ip_ranges.h"

#include <libtarnova/ids.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace libtarnova {
class IpGroup;
} // namespace libtarnova

namespace tarnova {

// The session's ip groups as the compilation sees them (looked up by exact id, only read); the data centres
// are the program's own records (datacenter.h).
using IpGroupTable = std::unordered_map<libtarnova::IpGroupID, std::shared_ptr<libtarnova::IpGroup>>;

enum class ProxyRuleKind : uint8_t {
    Default = 0,
    Define = 1,
    Proxify = 2,
    Drop = 3,
    Pass = 4,
    Redirect = 5,
    LogConnection = 6,
    LogError = 7,
    ForceRegion = 8,
    Unknown = 9,
};

// Bridge numbers written after "via"/"and" in a proxify header. A count means something only when its bit
// is set in `protocols`.
struct BridgeCounts {
    enum : uint8_t { Tcp = 1, Udp = 2, Icmp = 4 };
    uint8_t protocols = 0;
    uint8_t tcp = 0;
    uint8_t udp = 0;
    uint8_t icmp = 0;
    friend bool operator==(const BridgeCounts&, const BridgeCounts&) = default;
};

// from..to inclusive, less the excepted ports.
struct PortRangeValue {
    uint16_t from = 0;
    uint16_t to = 65535;
    std::vector<uint16_t> except;

    bool contains(uint16_t port) const noexcept;
    friend bool operator==(const PortRangeValue&, const PortRangeValue&) = default;
};

// True when one of the ranges contains the port.
bool ports_contain(const std::vector<PortRangeValue>& ranges, uint16_t port) noexcept;

// The values an app takes from its default rule.
struct RuleDefaults {
    enum : uint8_t {
        TcpBridgesGiven = 1,
        UdpBridgesGiven = 2,
        TcpConnectionRoutesGiven = 4,
        UdpConnectionRoutesGiven = 8
    };
    uint8_t present = 0;
    uint8_t tcpBridges = 0;
    uint8_t udpBridges = 0;
    uint8_t tcpConnectionTcpRoutes = 0;
    uint8_t tcpConnectionUdpRoutes = 0;
    uint8_t udpConnectionTcpRoutes = 0;
    uint8_t udpConnectionUdpRoutes = 0;
    std::optional<uint8_t> icmpBridges;
    std::optional<bool> semiAutoFs;
};

// Source and destination of a redirect rule, UTF-8 of the lower-cased text.
struct RedirectTarget {
    std::string source;
    std::string destination;
};

struct ProxyRule {
    // A record that no export step gave a kind (a trailing attribute with no rule word) stays Unknown, so
    // that every reader drops it with the other records that match nothing.
    ProxyRuleKind kind = ProxyRuleKind::Unknown;

    bool allowIPv4 : 1 = true;
    bool allowIPv6 : 1 = true;
    bool allDatacenters : 1 = false;
    bool allIpGroups : 1 = false;
    bool hasProtocol : 1 = false;
    uint8_t protocol = 0;

    bool off : 1 = false;
    bool cdn : 1 = false;
    bool dns : 1 = false;
    bool launcher : 1 = false;
    bool launcherEnabled : 1 = false;

    // The rule named data centres or ip groups and none of them is known: an empty list would otherwise mean
    // "any destination", so such a rule must match no connection at all.
    bool matchesNothing = false;

    BridgeCounts bridges;
    std::vector<FilePattern> files;
    std::unique_ptr<std::vector<std::string>> domainNames;
    std::unique_ptr<RuleIpRanges> remoteIpRanges;
    std::vector<std::shared_ptr<Datacenter>> remoteDatacenters;
    std::vector<std::shared_ptr<libtarnova::IpGroup>> ipGroups;
    std::vector<PortRangeValue> remotePorts;
    std::unique_ptr<std::vector<PortRangeValue>> localPorts;
    std::optional<int64_t> duration;
    std::unique_ptr<std::string> dsName;
    std::unique_ptr<std::string> dsAlias;
    std::unique_ptr<RuleDefaults> defaults;
    std::unique_ptr<RedirectTarget> redirect;
    std::unique_ptr<std::vector<std::string>> errors;
    // Data-centre and ip-group ids of the text that the tables did not hold ("Datacenter #5 not found"), for
    // the checks that report them; the compilation itself only logs them.
    std::unique_ptr<std::vector<std::string>> unknownIds;
    // Where the rule starts in the text (UTF-16 units from the start), for reports that point at it.
    std::size_t textOffset = 0;
};

using ProxyRuleList = std::vector<std::shared_ptr<ProxyRule>>;
using ProxyRules = std::shared_ptr<ProxyRuleList>;

// "default", "define", "proxify", "drop", "pass", "redirect", "log_conn", "log_err"; "unknown" otherwise.
const char* rule_kind_name(int8_t kind) noexcept;

// Sum of the counts whose bit is set, modulo 256; zero means the rule gives no bridge numbers.
uint8_t sum_bridge_counts(const BridgeCounts& counts) noexcept;

// Decimal conversions used for every number of a rule text; each throws std::invalid_argument with its own
// fixed message on a text that is no decimal number or a value out of range.
uint16_t parse_port(std::string_view text);
uint8_t parse_uint8(std::string_view text);
uint32_t parse_uint32(std::string_view text);

} // namespace tarnova
