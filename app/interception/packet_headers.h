#pragma once

// Allocation-free readers and checksum helpers over raw IPv4, IPv6, TCP and UDP headers inside a captured
// frame. Header fields are in network byte order in the frame; the readers return host-order values. The
// length readers trust the headers' length fields: callers use them on packets whose size they have checked.

#include <cstddef>
#include <cstdint>

namespace tarnova {

// One captured IP packet: exactly one of the two is set for an IP frame. Owns nothing.
struct PacketHeaders {
    uint8_t* ipv4 = nullptr;
    uint8_t* ipv6 = nullptr;
};

// The upper-layer protocol behind the IPv6 extension headers; no header when it is not in this packet.
struct UpperLayerHeader {
    uint8_t protocol = 0;
    uint8_t* header = nullptr;
};

uint16_t ipv4Identification(const uint8_t* ipv4);
uint32_t ipv4FragmentOffsetBytes(const uint8_t* ipv4);
uint8_t ipv4MoreFragments(const uint8_t* ipv4);
bool isFragmentedIpv4(const uint8_t* ipv4);
bool isFirstIpv4Fragment(const uint8_t* ipv4);
inline size_t ipv4HeaderLength(const uint8_t* ipv4) {
    return size_t(ipv4[0] & 0x0F) * 4;
}
inline uint16_t ipv4TotalLength(const uint8_t* ipv4) {
    return uint16_t(ipv4[2] << 8 | ipv4[3]);
}
inline size_t tcpHeaderLength(const uint8_t* tcp) {
    return size_t(tcp[12] >> 4) * 4;
}

// Lengths that the headers make negative come out as 0.
uint32_t ipv4PayloadLength(const uint8_t* ipv4);
uint32_t udpPayloadLength(const uint8_t* udp);
uint32_t transportPayloadLength(const PacketHeaders& headers, const uint8_t* tcp);
uint32_t ipv6UpperLayerLength(const uint8_t* ipv6, const uint8_t* upper);

// Walks the extension headers of an IPv6 packet of `length` bytes (fixed header included).
UpperLayerHeader ipv6NextHeader(uint8_t* ipv6, size_t length);

void swapPacketAddresses(PacketHeaders& headers);

// RFC 1071 one's-complement checksum with `start` added to the sum.
uint16_t internetChecksum(const void* data, size_t length, uint32_t start);
// Unfolded sum of the IPv4 pseudo-header for an upper-layer length.
uint32_t ipv4PseudoHeaderSum(const uint8_t* ipv4, uint32_t length);
void ipv4HeaderChecksum(uint8_t* ipv4);
void ipv4TcpChecksum(uint8_t* ipv4, uint8_t* tcp);
void recomputeIpv4TcpChecksums(uint8_t* ipv4, uint8_t* tcp);
void ipv4UdpChecksum(uint8_t* ipv4, uint8_t* udp);
void udpChecksumWithPseudoSum(uint64_t start, uint8_t* udp, uint32_t length);

uint64_t sumWords32(const void* data, size_t length, uint64_t start);
uint16_t foldChecksum(uint64_t sum);
inline uint16_t internetChecksumWide(const void* data, size_t length, uint64_t start) {
    return foldChecksum(sumWords32(data, length, start));
}
uint64_t ipv6PseudoHeaderSum(const uint8_t* source, const uint8_t* destination, uint8_t next_header,
                             uint32_t upper_layer_length);
void ipv6TcpChecksum(uint8_t* ipv6, uint8_t* tcp);
void ipv6UdpChecksum(uint8_t* ipv6, uint8_t* udp);

// Both checksums of the TCP segment or UDP datagram inside an Ethernet frame of `length` bytes, where the
// capture keeps Ethernet framing. False, with nothing written, when the frame is not a whole IPv4 or IPv6
// packet of that protocol (fragments after the first included).
bool recalculate_tcp_checksums(uint8_t* frame, size_t length);
bool recalculate_udp_checksums(uint8_t* frame, size_t length);

} // namespace tarnova
