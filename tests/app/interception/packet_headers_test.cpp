#include "interception/packet_headers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

using namespace tarnova;

namespace {

uint16_t stored(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// 20-byte IPv4 header + 8-byte UDP header + payload, addresses 10.0.0.2 -> 198.51.100.5.
std::vector<uint8_t> ipv4Udp(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p(28 + payload.size(), 0);
    p[0] = 0x45;
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    p[8] = 64;
    p[9] = 17;
    const uint8_t src[4] = {10, 0, 0, 2}, dst[4] = {198, 51, 100, 5};
    std::memcpy(&p[12], src, 4);
    std::memcpy(&p[16], dst, 4);
    p[20] = 0xC3, p[21] = 0x50, p[22] = 0x0C, p[23] = 0x02;
    p[24] = uint8_t((8 + payload.size()) >> 8);
    p[25] = uint8_t(8 + payload.size());
    std::memcpy(&p[28], payload.data(), payload.size());
    return p;
}

TEST(PacketHeaders, ChecksumOfOddLengthCountsLastByteAsHighOrder) {
    const uint8_t data[3] = {0x12, 0x34, 0x56};
    // Words in network order: 0x1234 + 0x5600 = 0x6834; complement 0x97CB, stored in network order.
    const uint16_t sum = internetChecksum(data, 3, 0);
    EXPECT_EQ(ntohs(sum), 0x97CB);
    EXPECT_EQ(internetChecksumWide(data, 3, 0), sum);
    // A start sum is added like another word.
    const uint8_t more[4] = {0x12, 0x34, 0x56, 0x00};
    EXPECT_EQ(internetChecksum(more, 2, stored(more + 2)), sum);
}

TEST(PacketHeaders, AddressSwapKeepsIpv4HeaderChecksumValid) {
    auto packet = ipv4Udp({1, 2, 3});
    ipv4HeaderChecksum(packet.data());
    const uint16_t before = stored(&packet[10]);
    PacketHeaders headers{packet.data(), nullptr};
    swapPacketAddresses(headers);
    EXPECT_EQ(packet[12], 198);
    EXPECT_EQ(packet[16], 10);
    EXPECT_EQ(internetChecksum(packet.data(), 20, 0), 0) << "header no longer sums to zero";
    ipv4HeaderChecksum(packet.data());
    EXPECT_EQ(stored(&packet[10]), before);
}

TEST(PacketHeaders, UdpChecksumThatSumsToZeroIsWrittenAsAllOnes) {
    auto packet = ipv4Udp({0, 0});
    ipv4UdpChecksum(packet.data(), packet.data() + 20);
    const uint16_t first = stored(&packet[26]);
    ASSERT_NE(first, 0xFFFF);
    // Putting the complement into the payload makes the one's-complement sum all ones.
    std::memcpy(&packet[28], &first, 2);
    ipv4UdpChecksum(packet.data(), packet.data() + 20);
    EXPECT_EQ(stored(&packet[26]), 0xFFFF);
}

TEST(PacketHeaders, LengthAndFragmentReaders) {
    auto packet = ipv4Udp(std::vector<uint8_t>(100, 7));
    PacketHeaders headers{packet.data(), nullptr};
    EXPECT_EQ(ipv4PayloadLength(packet.data()), 108u);
    EXPECT_EQ(udpPayloadLength(packet.data() + 20), 100u);
    packet[32] = 0x50; // read the UDP bytes as a TCP header with a 20-byte data offset
    EXPECT_EQ(transportPayloadLength(headers, packet.data() + 20), 88u);
    EXPECT_EQ(transportPayloadLength(PacketHeaders{}, packet.data() + 20), 0u);

    struct Case {
        uint16_t flags_offset;
        uint32_t offset_bytes;
        uint8_t more;
        bool fragmented;
        bool first;
    };
    for (const Case& c :
         {Case{0x0000, 0, 0, false, false}, Case{0x4000, 0, 0, false, false}, // DF only
          Case{0x2000, 0, 1, true, true}, Case{0x2003, 24, 1, true, false}, Case{0x0003, 24, 0, true, false}}) {
        packet[6] = uint8_t(c.flags_offset >> 8);
        packet[7] = uint8_t(c.flags_offset);
        EXPECT_EQ(ipv4FragmentOffsetBytes(packet.data()), c.offset_bytes) << c.flags_offset;
        EXPECT_EQ(ipv4MoreFragments(packet.data()), c.more) << c.flags_offset;
        EXPECT_EQ(isFragmentedIpv4(packet.data()), c.fragmented) << c.flags_offset;
        EXPECT_EQ(isFirstIpv4Fragment(packet.data()), c.first) << c.flags_offset;
    }
    // Length fields smaller than the headers give 0, not a wrapped-around length.
    packet[2] = 0, packet[3] = 10;
    EXPECT_EQ(ipv4PayloadLength(packet.data()), 0u);
    EXPECT_EQ(transportPayloadLength(headers, packet.data() + 20), 0u);
}

TEST(PacketHeaders, Ipv6ExtensionHeaderWalk) {
    // Fixed header, hop-by-hop (8), routing (16), destination options (8), then TCP.
    std::vector<uint8_t> p(40 + 8 + 16 + 8 + 20, 0);
    p[0] = 0x60;
    p[4] = 0, p[5] = uint8_t(p.size() - 40);
    p[6] = 0;
    p[40] = 43, p[41] = 0;
    p[48] = 60, p[49] = 1;
    p[64] = 6, p[65] = 0;
    UpperLayerHeader upper = ipv6NextHeader(p.data(), p.size());
    EXPECT_EQ(upper.protocol, 6);
    EXPECT_EQ(upper.header, p.data() + 72);
    EXPECT_EQ(ipv6UpperLayerLength(p.data(), upper.header), 20u);

    // The packet ends inside the extension chain: the last next-header value, no header.
    upper = ipv6NextHeader(p.data(), 50);
    EXPECT_EQ(upper.protocol, 43);
    EXPECT_EQ(upper.header, nullptr);

    // A fragment header: the first fragment leads to UDP, a later fragment has no UDP header in it.
    std::vector<uint8_t> f(40 + 8 + 8, 0);
    f[0] = 0x60, f[5] = 16, f[6] = 44;
    f[40] = 17;
    upper = ipv6NextHeader(f.data(), f.size());
    EXPECT_EQ(upper.protocol, 17);
    EXPECT_EQ(upper.header, f.data() + 48);
    f[42] = 0x01, f[43] = 0x00; // offset 32 (in 8-byte units)
    upper = ipv6NextHeader(f.data(), f.size());
    EXPECT_EQ(upper.protocol, 17);
    EXPECT_EQ(upper.header, nullptr);
}

TEST(PacketHeaders, FrameRecalculationRefusesWhatItCannotCover) {
    auto packet = ipv4Udp({1, 2, 3, 4, 5});
    std::vector<uint8_t> frame(14 + packet.size(), 0);
    frame[12] = 0x08;
    std::memcpy(frame.data() + 14, packet.data(), packet.size());
    EXPECT_FALSE(recalculate_tcp_checksums(frame.data(), frame.size())) << "UDP frame taken as TCP";
    EXPECT_TRUE(recalculate_udp_checksums(frame.data(), frame.size()));
    EXPECT_EQ(internetChecksum(frame.data() + 14, 20, 0), 0);
    // A total length beyond the frame is refused rather than read past its end.
    EXPECT_FALSE(recalculate_udp_checksums(frame.data(), frame.size() - 1));
    frame[12] = 0x86, frame[13] = 0xDD; // claims IPv6 but is not
    EXPECT_FALSE(recalculate_udp_checksums(frame.data(), frame.size()));
    EXPECT_FALSE(recalculate_udp_checksums(frame.data(), 13));
}

} // namespace
