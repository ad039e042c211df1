#pragma once

// The endpoints of a packet the kernel queued to the kit: outside input, read without trusting its lengths.

#include "platform/connection_filter/connection_filter.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnova::platform::nf {

struct Tuple {
    int family = 0; // AF_INET or AF_INET6
    uint8_t protocol = 0;
    SockAddr source{};
    SockAddr destination{};
    size_t transport_offset = 0;
    uint8_t ttl = 64;
};

SockAddr makeSockAddr(int family, const uint8_t* address, uint16_t port_network_order);

// An IPv4 or IPv6 packet with a whole TCP or UDP header (IPv6 without extension headers); no value for
// anything else, later IPv4 fragments included.
std::optional<Tuple> parseTuple(const uint8_t* packet, size_t length);

} // namespace tarnova::platform::nf
