#pragma once

// Plain records of addresses, interfaces and routes shared by the network map, the bridge tunnel and the
// main program.

#include <libtarnova/export.h>
#include <libtarnova/ids.h>

#include <cstdint>
#include <cstring>
#include <string>

// One host address of either family. For version 4 the first four bytes hold the address as a host-order
// 32-bit number (first dotted octet most significant); for version 6 the sixteen bytes are in network order.
struct TARNOVA_HOST_ADDRESS {
    uint8_t version; // 0 none, 4 IPv4, 6 IPv6
    uint8_t address[16];

    uint32_t ipv4() const noexcept {
        uint32_t value;
        std::memcpy(&value, address, sizeof(value));
        return value;
    }
    void set_ipv4(uint32_t host_order) noexcept {
        std::memset(this, 0, sizeof(*this));
        version = 4;
        std::memcpy(address, &host_order, sizeof(host_order));
    }
    void set_ipv6(const uint8_t (&bytes)[16]) noexcept {
        version = 6;
        std::memcpy(address, bytes, sizeof(address));
    }
};

// The caller's opaque value, handed back unchanged to its callbacks.
union TARNOVA_USER_DATA {
    void* pointer;
    uint64_t value;
};
static_assert(sizeof(TARNOVA_USER_DATA) == 8);

// 4 or 6; where a pointer to it is taken, null lets the callee choose the family.
typedef uint8_t TARNOVA_IP_VERSION;

// One IPv4 range, both numbers in host order. The subnet is kept as the service sent it (host bits may be
// set), so containment masks both sides.
struct TARNOVA_IP_RANGE {
    uint32_t mask;
    uint32_t subnet;

    bool contains(uint32_t address) const noexcept { return (address & mask) == (subnet & mask); }
    // Ranges of one mask lie together, shorter prefixes (smaller masks) first.
    friend bool operator<(const TARNOVA_IP_RANGE& a, const TARNOVA_IP_RANGE& b) noexcept {
        return a.mask != b.mask ? a.mask < b.mask : a.subnet < b.subnet;
    }
    friend bool operator==(const TARNOVA_IP_RANGE& a, const TARNOVA_IP_RANGE& b) noexcept {
        return a.mask == b.mask && a.subnet == b.subnet;
    }
};

namespace libtarnova {

// A local interface to send through. All zero stands for the system's default route.
struct TARNOVA_API NetworkInterface {
    NetworkInterfaceID id; // 0 for the network map's default interface
    uint32_t ipv4 = 0;     // network byte order; 0 for none
    uint8_t ipv6[16] = {}; // all zero for none
    uint32_t ipv6_scope_id = 0;

    bool has_ipv4() const noexcept { return ipv4 != 0; }
    bool has_ipv6() const noexcept;
    // "default interface", the IPv4 text, the IPv6 text, or both joined by " or ".
    std::string to_string() const;
};

// Route flag bits.
inline constexpr uint8_t route_flag_local = 1;     // first bridge in the user's country
inline constexpr uint8_t route_flag_ipv6 = 2;      // the client ping to the first bridge is over IPv6
inline constexpr uint8_t route_flag_expensive = 4; // first bridge has a tier

// A route from this client through one or two bridges; a first bridge of 0 means no route. Copied bytewise.
struct Route {
    BridgeServerID first_bridge;
    BridgeServerID second_bridge; // 0 for a single-bridge route
    uint32_t ping = 0;            // estimated milliseconds
    uint8_t flags = 0;
};

} // namespace libtarnova
