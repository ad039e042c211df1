#include "platform/connection_filter/packet_tuple.h"

#include <netinet/in.h>

#include <cstring>

namespace tarnova::platform::nf {

SockAddr makeSockAddr(int family, const uint8_t* address, uint16_t port_network_order) {
    SockAddr out{};
    if (family == AF_INET) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        std::memcpy(&sin.sin_addr, address, 4);
        sin.sin_port = port_network_order;
        std::memcpy(out.data(), &sin, sizeof(sin));
    } else {
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        std::memcpy(&sin6.sin6_addr, address, 16);
        sin6.sin6_port = port_network_order;
        std::memcpy(out.data(), &sin6, sizeof(sin6));
    }
    return out;
}

std::optional<Tuple> parseTuple(const uint8_t* packet, size_t length) {
    if (length < 1) {
        return std::nullopt;
    }
    Tuple t;
    const uint8_t* source = nullptr;
    const uint8_t* destination = nullptr;
    if ((packet[0] >> 4) == 4) {
        if (length < 20) {
            return std::nullopt;
        }
        const size_t header = size_t(packet[0] & 0x0f) * 4;
        // Later fragments carry no transport header.
        if (header < 20 || (((packet[6] & 0x1f) << 8) | packet[7]) != 0) {
            return std::nullopt;
        }
        t.family = AF_INET;
        t.protocol = packet[9];
        t.ttl = packet[8];
        t.transport_offset = header;
        source = packet + 12;
        destination = packet + 16;
    } else if ((packet[0] >> 4) == 6) {
        if (length < 40) {
            return std::nullopt;
        }
        t.family = AF_INET6;
        t.protocol = packet[6];
        t.ttl = packet[7];
        t.transport_offset = 40;
        source = packet + 8;
        destination = packet + 24;
    } else {
        return std::nullopt;
    }
    const size_t need = t.protocol == IPPROTO_TCP ? 20 : t.protocol == IPPROTO_UDP ? 8 : 0;
    if (need == 0 || t.transport_offset + need > length) {
        return std::nullopt;
    }
    const uint8_t* transport = packet + t.transport_offset;
    uint16_t sport = 0, dport = 0;
    std::memcpy(&sport, transport, 2);
    std::memcpy(&dport, transport + 2, 2);
    t.source = makeSockAddr(t.family, source, sport);
    t.destination = makeSockAddr(t.family, destination, dport);
    return t;
}

} // namespace tarnova::platform::nf
