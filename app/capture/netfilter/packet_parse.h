#pragma once

// Readers of the packets and datagrams the connection-filter kit hands over: outside input, kept free of Qt.

#include "interception/connection_info.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnova {

// DNS message tests on a UDP payload and the flow's port 53 side.
bool isDnsQuery(const uint8_t* payload, size_t length, uint16_t port);
bool isDnsResponse(const uint8_t* payload, size_t length, uint16_t port);

// The key of a whole IP packet (family AF_INET or AF_INET6; direction 1 for a sent packet) and the payload size
// its headers declare, capped by what was captured; no key for packets that are short, cut or neither TCP nor
// UDP.
std::optional<ConnectionInfo> parseSniffedPacket(int family, int direction, const uint8_t* packet, size_t length,
                                                 int& payload_size);

} // namespace tarnova
