#pragma once

// Address groups and data centres: sets of IPv4 ranges asked "does this address belong to me?" on every
// intercepted connection, so the test is a few binary searches without allocation.

#include <libtarnova/export.h>
#include <libtarnova/ids.h>
#include <libtarnova/records.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarnova_WebService_Protocol_L2 {
class IpGroup;
class DataCenter;
} // namespace Tarnova_WebService_Protocol_L2

namespace libtarnova {

// All ranges of one mask: the network addresses (subnet AND mask), ascending.
struct SubnetList {
    uint32_t mask = 0;
    std::vector<uint32_t> networks;
};

class TARNOVA_API IpGroup {
public:
    IpGroup() = default;
    // Reads the ranges and id from the encoded bytes of the message; the scratch vector is the caller's,
    // reused from one group to the next. Throws std::runtime_error.
    IpGroup(const Tarnova_WebService_Protocol_L2::IpGroup& message, const uint8_t* data, size_t size,
            std::vector<TARNOVA_IP_RANGE>& scratch);

    // address in host byte order.
    bool owns_ipv4(uint32_t address) const noexcept;

    // Bounds over all ranges, to turn most foreign addresses away before any search.
    uint32_t min_address = 0xFFFFFFFFu;
    uint32_t max_address = 0;
    IpGroupID id;
    std::vector<SubnetList> subnets; // ascending by mask, shorter prefixes first
};

// The server that stands for a data centre when the game ping is measured.
struct GamePingTarget {
    uint32_t ipv4 = 0;    // host byte order
    uint8_t protocol = 0; // 0 not given, 1 ICMP, 2 TCP, 3 UDP
    Port port;
    std::vector<uint8_t> payload;
};

class TARNOVA_API Datacenter {
public:
    // Reads ranges, ids, game-ping target and alias from the encoded bytes and the bridge ids from the parsed
    // message. Throws std::runtime_error.
    Datacenter(const Tarnova_WebService_Protocol_L2::DataCenter& message, const uint8_t* data, size_t size,
               std::vector<TARNOVA_IP_RANGE>& scratch);

    bool owns_ipv4(uint32_t address) const noexcept;

    uint32_t min_address = 0xFFFFFFFFu;
    uint32_t max_address = 0;
    DatacenterID id;
    int32_t city_id = 0;
    std::vector<SubnetList> subnets;
    std::unique_ptr<GamePingTarget> game_ping; // null when the message names no target
    std::vector<BridgeServerID> sorted_bridge_ids;
    std::string alias;
};

} // namespace libtarnova
