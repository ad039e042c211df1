#pragma once

// The local UDP endpoints that each interface last used towards each bridge. Bridges recognise a client
// by its address and port, so later UDP pings of an interface to a bridge leave from the same endpoint.

#include <libtarnova/ids.h>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace libtarnova {

struct LocalEndpoints {
    uint16_t ipv4_port = 0; // 0: no IPv4 endpoint known
    uint16_t ipv6_port = 0; // 0: no IPv6 endpoint known
    uint32_t ipv4 = 0;      // network byte order
    uint8_t ipv6[16] = {};
    uint32_t ipv6_scope_id = 0;
};

// Ascending by interface id; a machine rarely has more than two interfaces, so two fit in the object.
using LocalEndpointCache = boost::container::flat_map<
    NetworkInterfaceID, std::unordered_map<BridgeServerID, LocalEndpoints>, std::less<NetworkInterfaceID>,
    boost::container::small_vector<std::pair<NetworkInterfaceID, std::unordered_map<BridgeServerID, LocalEndpoints>>,
                                   2>>;

} // namespace libtarnova
