#include "capture/netfilter/packet_parse.h"

#include "interception/packet_headers.h"

#include <netinet/in.h>

#include <algorithm>

namespace tarnova {

bool isDnsQuery(const uint8_t* payload, size_t length, uint16_t port) {
    return port == 53 && length > 11 && (payload[2] & 0x80) == 0 && (payload[2] & 0x78) == 0 &&
           (payload[4] | payload[5]) != 0 && (payload[6] | payload[7]) == 0;
}

bool isDnsResponse(const uint8_t* payload, size_t length, uint16_t port) {
    return port == 53 && length > 11 && (payload[2] & 0x80) != 0 && (payload[2] & 0x78) == 0 &&
           (payload[4] | payload[5]) != 0;
}

std::optional<ConnectionInfo> parseSniffedPacket(int family, int direction, const uint8_t* packet, size_t length,
                                                 int& payload_size) {
    PacketHeaders headers;
    const uint8_t* transport = nullptr;
    uint8_t protocol = 0;
    size_t ip_payload = 0;
    if (family == AF_INET) {
        if (length < 20) {
            return std::nullopt;
        }
        const size_t header = size_t(packet[0] & 0x0f) * 4;
        const size_t total = size_t(packet[2]) << 8 | packet[3];
        protocol = packet[9];
        if (header < 20 || header > length) {
            return std::nullopt;
        }
        transport = packet + header;
        ip_payload = total > header ? total - header : 0;
        headers.ipv4 = const_cast<uint8_t*>(packet);
    } else if (family == AF_INET6) {
        if (length < 40) {
            return std::nullopt;
        }
        headers.ipv6 = const_cast<uint8_t*>(packet);
        const UpperLayerHeader upper = ipv6NextHeader(const_cast<uint8_t*>(packet), length);
        if (!upper.header) {
            return std::nullopt;
        }
        protocol = upper.protocol;
        transport = upper.header;
        const size_t offset = size_t(transport - packet);
        const size_t declared = size_t(packet[4]) << 8 | packet[5];
        ip_payload = 40 + declared > offset ? 40 + declared - offset : 0;
    } else {
        return std::nullopt;
    }
    if (transport > packet + length) {
        return std::nullopt;
    }
    const size_t rest = size_t(packet + length - transport);
    if (protocol == IPPROTO_TCP && rest >= 20) {
        const size_t tcp_header = size_t(transport[12] >> 4) * 4;
        const size_t declared = ip_payload > tcp_header ? ip_payload - tcp_header : 0;
        payload_size = int(std::min(rest - 20, declared));
        return ConnectionInfo::fromTcpHeaders(direction, headers, transport);
    }
    if (protocol == IPPROTO_UDP && rest >= 8) {
        const size_t udp_length = size_t(transport[4]) << 8 | transport[5];
        payload_size = int(std::min(rest - 8, udp_length >= 8 ? udp_length - 8 : 0));
        return ConnectionInfo::fromUdpHeaders(direction, headers, transport);
    }
    return std::nullopt;
}

} // namespace tarnova
