#include "capture/frame_transport.h"

#include <algorithm>

namespace tarnova {

namespace {

constexpr std::size_t kEthernet = 14;

uint16_t read16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

} // namespace

FrameTransport locateTransport(std::size_t frame_length, const PacketHeaders& headers) {
    FrameTransport found;
    if (frame_length < kEthernet || (!headers.ipv4 && !headers.ipv6)) {
        return found;
    }
    const std::size_t ip_length = frame_length - kEthernet;
    uint8_t* ip = headers.ipv4 ? headers.ipv4 : headers.ipv6;
    std::size_t packet_end = 0; // bytes of the IP packet inside the frame
    if (headers.ipv4) {
        if (ip_length < 20 || (ip[0] >> 4) != 4 || ipv4HeaderLength(ip) < 20) {
            return found;
        }
        packet_end = std::min<std::size_t>(ipv4TotalLength(ip), ip_length);
        if (ipv4HeaderLength(ip) > packet_end) {
            return found;
        }
        found.protocol = ip[9];
        // A later fragment carries payload bytes where a first one has its transport header.
        if (ipv4FragmentOffsetBytes(ip) != 0) {
            found.header = ip + ipv4HeaderLength(ip);
            return found;
        }
        found.header = ip + ipv4HeaderLength(ip);
    } else {
        if (ip_length < 40 || (ip[0] >> 4) != 6) {
            return found;
        }
        packet_end = std::min<std::size_t>(40 + read16(ip + 4), ip_length);
        const UpperLayerHeader upper = ipv6NextHeader(ip, packet_end);
        found.protocol = upper.protocol;
        found.header = upper.header;
        if (!found.header) {
            return found;
        }
    }
    const std::size_t offset = std::size_t(found.header - ip);
    const std::size_t need = found.protocol == 6 ? 20 : (found.protocol == 17 ? 8 : 0);
    if (offset + need > packet_end || (found.protocol == 6 && offset + tcpHeaderLength(found.header) > packet_end) ||
        (found.protocol == 6 && tcpHeaderLength(found.header) < 20)) {
        found.header = nullptr;
    }
    return found;
}

uint32_t udpPayloadInFrame(std::size_t frame_length, const PacketHeaders& headers, const uint8_t* udp) {
    const uint8_t* ip = headers.ipv4 ? headers.ipv4 : headers.ipv6;
    const uint8_t* frame_end = ip - kEthernet + frame_length;
    if (udp + 8 > frame_end) {
        return 0;
    }
    return uint32_t(std::min<std::size_t>(udpPayloadLength(udp), std::size_t(frame_end - (udp + 8))));
}

} // namespace tarnova
