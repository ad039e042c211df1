#include "interception/packet_headers.h"

#include <algorithm>
#include <cstring>

namespace tarnova {

namespace {

uint16_t read16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// Checksum fields are written in the order the sum was taken: native words of the bytes in memory.
void store16(uint8_t* p, uint16_t native) {
    std::memcpy(p, &native, sizeof(native));
}

// A 16-bit value in network order read back as a native word, so that it adds like the header's words.
uint32_t networkWord(uint16_t host) {
    const uint8_t bytes[2] = {uint8_t(host >> 8), uint8_t(host)};
    uint16_t native;
    std::memcpy(&native, bytes, sizeof(native));
    return native;
}

uint32_t sumAddressWords(const uint8_t* p, size_t bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes; i += 2) {
        uint16_t word;
        std::memcpy(&word, p + i, sizeof(word));
        sum += word;
    }
    return sum;
}

constexpr size_t ethernet_header = 14;

} // namespace

uint16_t ipv4Identification(const uint8_t* ipv4) {
    return read16(ipv4 + 4);
}

uint32_t ipv4FragmentOffsetBytes(const uint8_t* ipv4) {
    return uint32_t(read16(ipv4 + 6) & 0x1FFF) * 8;
}

uint8_t ipv4MoreFragments(const uint8_t* ipv4) {
    return (read16(ipv4 + 6) >> 13) & 1;
}

bool isFragmentedIpv4(const uint8_t* ipv4) {
    return ipv4FragmentOffsetBytes(ipv4) != 0 || ipv4MoreFragments(ipv4);
}

bool isFirstIpv4Fragment(const uint8_t* ipv4) {
    return ipv4FragmentOffsetBytes(ipv4) == 0 && ipv4MoreFragments(ipv4);
}

uint32_t ipv4PayloadLength(const uint8_t* ipv4) {
    const size_t total = ipv4TotalLength(ipv4);
    const size_t header = ipv4HeaderLength(ipv4);
    return total > header ? uint32_t(total - header) : 0;
}

uint32_t udpPayloadLength(const uint8_t* udp) {
    const uint16_t length = read16(udp + 4);
    return length > 8 ? length - 8u : 0;
}

uint32_t ipv6UpperLayerLength(const uint8_t* ipv6, const uint8_t* upper) {
    const uint32_t payload = read16(ipv6 + 4);
    const ptrdiff_t extensions = upper - (ipv6 + 40);
    if (extensions < 0 || uint32_t(extensions) > payload) {
        return 0;
    }
    return payload - uint32_t(extensions);
}

uint32_t transportPayloadLength(const PacketHeaders& headers, const uint8_t* tcp) {
    const uint32_t data_offset = uint32_t(tcpHeaderLength(tcp));
    if (headers.ipv4) {
        const uint32_t total = ipv4TotalLength(headers.ipv4);
        const uint32_t front = uint32_t(ipv4HeaderLength(headers.ipv4)) + data_offset;
        return total > front ? total - front : 0;
    }
    if (headers.ipv6) {
        const uint32_t upper = ipv6UpperLayerLength(headers.ipv6, tcp);
        return upper > data_offset ? upper - data_offset : 0;
    }
    return 0;
}

UpperLayerHeader ipv6NextHeader(uint8_t* ipv6, size_t length) {
    uint8_t next = ipv6[6];
    size_t position = 40;
    while (position + 4 <= length) {
        uint8_t* here = ipv6 + position;
        switch (next) {
        case 0:  // hop-by-hop options
        case 43: // routing
        case 60: // destination options
            next = here[0];
            position += (size_t(here[1]) + 1) * 8;
            break;
        case 44: { // fragment
            const uint16_t offset = read16(here + 2) >> 3;
            return offset == 0 ? UpperLayerHeader{here[0], here + 8} : UpperLayerHeader{here[0], nullptr};
        }
        default:
            return {next, here};
        }
    }
    return {next, nullptr};
}

void swapPacketAddresses(PacketHeaders& headers) {
    uint8_t scratch[16];
    if (headers.ipv4) {
        std::memcpy(scratch, headers.ipv4 + 12, 4);
        std::memmove(headers.ipv4 + 12, headers.ipv4 + 16, 4);
        std::memcpy(headers.ipv4 + 16, scratch, 4);
    } else if (headers.ipv6) {
        std::memcpy(scratch, headers.ipv6 + 8, 16);
        std::memmove(headers.ipv6 + 8, headers.ipv6 + 24, 16);
        std::memcpy(headers.ipv6 + 24, scratch, 16);
    }
}

uint16_t internetChecksum(const void* data, size_t length, uint32_t start) {
    // A 64-bit accumulator cannot overflow for any IP packet; folding gives the 32-bit result anyway.
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t sum = start;
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        uint16_t word;
        std::memcpy(&word, p + i, sizeof(word));
        sum += word;
    }
    if (i < length) {
        const uint8_t last[2] = {p[i], 0};
        uint16_t word;
        std::memcpy(&word, last, sizeof(word));
        sum += word;
    }
    return foldChecksum(sum);
}

uint32_t ipv4PseudoHeaderSum(const uint8_t* ipv4, uint32_t length) {
    return sumAddressWords(ipv4 + 12, 8) + networkWord(ipv4[9]) + networkWord(uint16_t(length));
}

void ipv4HeaderChecksum(uint8_t* ipv4) {
    std::memset(ipv4 + 10, 0, 2);
    store16(ipv4 + 10, internetChecksum(ipv4, ipv4HeaderLength(ipv4), 0));
}

void ipv4TcpChecksum(uint8_t* ipv4, uint8_t* tcp) {
    const uint32_t length = ipv4PayloadLength(ipv4);
    std::memset(tcp + 16, 0, 2);
    const uint32_t pseudo = sumAddressWords(ipv4 + 12, 8) + networkWord(6) + networkWord(uint16_t(length));
    store16(tcp + 16, internetChecksum(tcp, length, pseudo));
}

void recomputeIpv4TcpChecksums(uint8_t* ipv4, uint8_t* tcp) {
    ipv4TcpChecksum(ipv4, tcp);
    ipv4HeaderChecksum(ipv4);
}

void udpChecksumWithPseudoSum(uint64_t start, uint8_t* udp, uint32_t length) {
    std::memset(udp + 6, 0, 2);
    uint16_t checksum = internetChecksumWide(udp, length, start);
    if (checksum == 0) {
        checksum = 0xFFFF; // zero on the wire means "no checksum"
    }
    store16(udp + 6, checksum);
}

void ipv4UdpChecksum(uint8_t* ipv4, uint8_t* udp) {
    const uint32_t length = ipv4PayloadLength(ipv4);
    const uint32_t pseudo = sumAddressWords(ipv4 + 12, 8) + networkWord(17) + networkWord(uint16_t(length));
    udpChecksumWithPseudoSum(pseudo, udp, length);
}

uint64_t sumWords32(const void* data, size_t length, uint64_t start) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t sum = start;
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        uint32_t word;
        std::memcpy(&word, p + i, sizeof(word));
        sum += word;
    }
    if (length - i >= 2) {
        uint16_t word;
        std::memcpy(&word, p + i, sizeof(word));
        sum += word;
        i += 2;
    }
    if (i < length) {
        const uint8_t last[2] = {p[i], 0};
        uint16_t word;
        std::memcpy(&word, last, sizeof(word));
        sum += word;
    }
    return sum;
}

uint16_t foldChecksum(uint64_t sum) {
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return uint16_t(~sum);
}

uint64_t ipv6PseudoHeaderSum(const uint8_t* source, const uint8_t* destination, uint8_t next_header,
                             uint32_t upper_layer_length) {
    uint8_t pseudo[40] = {};
    std::memcpy(pseudo, source, 16);
    std::memcpy(pseudo + 16, destination, 16);
    pseudo[32] = uint8_t(upper_layer_length >> 24);
    pseudo[33] = uint8_t(upper_layer_length >> 16);
    pseudo[34] = uint8_t(upper_layer_length >> 8);
    pseudo[35] = uint8_t(upper_layer_length);
    pseudo[39] = next_header;
    return sumWords32(pseudo, sizeof(pseudo), 0);
}

void ipv6TcpChecksum(uint8_t* ipv6, uint8_t* tcp) {
    const uint32_t length = ipv6UpperLayerLength(ipv6, tcp);
    std::memset(tcp + 16, 0, 2);
    store16(tcp + 16, internetChecksumWide(tcp, length, ipv6PseudoHeaderSum(ipv6 + 8, ipv6 + 24, 6, length)));
}

void ipv6UdpChecksum(uint8_t* ipv6, uint8_t* udp) {
    const uint32_t length = ipv6UpperLayerLength(ipv6, udp);
    udpChecksumWithPseudoSum(ipv6PseudoHeaderSum(ipv6 + 8, ipv6 + 24, 17, length), udp, length);
}

namespace {

// The transport header of a whole, unfragmented (or first-fragment) packet inside an Ethernet frame, after
// checking that every byte the checksum covers lies inside the frame.
uint8_t* locateTransport(uint8_t* frame, size_t length, uint8_t protocol, PacketHeaders& headers, size_t minimum) {
    if (length < ethernet_header + 20) {
        return nullptr;
    }
    const uint16_t ether_type = read16(frame + 12);
    uint8_t* ip = frame + ethernet_header;
    const size_t available = length - ethernet_header;
    if (ether_type == 0x0800) {
        const size_t header = ipv4HeaderLength(ip);
        const size_t total = ipv4TotalLength(ip);
        if ((ip[0] >> 4) != 4 || header < 20 || total < header + minimum || total > available || ip[9] != protocol ||
            isFragmentedIpv4(ip)) {
            return nullptr;
        }
        headers.ipv4 = ip;
        return ip + header;
    }
    if (ether_type == 0x86DD && available >= 40 && (ip[0] >> 4) == 6) {
        const size_t total = size_t(read16(ip + 4)) + 40;
        if (total > available) {
            return nullptr;
        }
        const UpperLayerHeader upper = ipv6NextHeader(ip, total);
        if (upper.protocol != protocol || !upper.header || upper.header + minimum > ip + total) {
            return nullptr;
        }
        headers.ipv6 = ip;
        return upper.header;
    }
    return nullptr;
}

} // namespace

bool recalculate_tcp_checksums(uint8_t* frame, size_t length) {
    PacketHeaders headers;
    uint8_t* tcp = locateTransport(frame, length, 6, headers, 20);
    if (!tcp) {
        return false;
    }
    if (headers.ipv4) {
        recomputeIpv4TcpChecksums(headers.ipv4, tcp);
    } else {
        ipv6TcpChecksum(headers.ipv6, tcp);
    }
    return true;
}

bool recalculate_udp_checksums(uint8_t* frame, size_t length) {
    PacketHeaders headers;
    uint8_t* udp = locateTransport(frame, length, 17, headers, 8);
    if (!udp) {
        return false;
    }
    if (headers.ipv4) {
        ipv4UdpChecksum(headers.ipv4, udp);
        ipv4HeaderChecksum(headers.ipv4);
    } else {
        ipv6UdpChecksum(headers.ipv6, udp);
    }
    return true;
}

} // namespace tarnova
