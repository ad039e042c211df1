#include "capture/packet_log.h"

#include "frames.h"

#include <gtest/gtest.h>

using namespace tarnova;
using namespace capture_test;

namespace {

PacketHeaders headers_of(Bytes& frame) {
    PacketHeaders h;
    (frame[12] == 0x08 ? h.ipv4 : h.ipv6) = &frame[14];
    return h;
}

TEST(PacketLog, LinesOfTcpAndUdpFrames) {
    FrameSpec tcp{.source = {"10.0.0.2", 50001},
                  .destination = {"93.184.216.34", 443},
                  .flags = FIN | SYN | RST | PSH | ACK | URG,
                  .seq = 7,
                  .ack = 9,
                  .window = 512,
                  .payload = "abcd"};
    Bytes frame = make_frame(tcp);
    auto h = headers_of(frame);
    std::uint8_t* t = h.ipv4 + 20;
    const std::uint16_t chk = std::uint16_t(t[16] | t[17] << 8); // the machine's reading of the field
    EXPECT_EQ(tcp_frame_text("L", h, t), "[Proxy] L: [FIN SYN RST PSH ACK URG] SRC=10.0.0.2:50001  "
                                         "DST=93.184.216.34:443  SEQ=7  ACK=9  WS=512  PS=4  CHK=" +
                                             std::to_string(chk) + "  ");
    EXPECT_EQ(tcp_frame_text("L", h, nullptr), "[Proxy] L: SRC=10.0.0.2  DST=93.184.216.34  ID=4660  FRAG=0  MF=0");

    tcp.flags = SYN;
    tcp.tcp_options = {2, 4, 5, 0xb4};
    frame = make_frame(tcp);
    h = headers_of(frame);
    const std::string line = tcp_frame_text("L", h, h.ipv4 + 20);
    EXPECT_NE(line.find("[SYN] "), std::string::npos) << line;
    EXPECT_NE(line.find("PS=4 "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.rfind("  ") + 2), "OPTIONS={ 0x2 0x4 0x5 0xb4 }");

    FrameSpec udp{
        .source = {"2001:db8::1", 5000}, .destination = {"2001:db8::2", 53}, .protocol = 17, .payload = "query"};
    frame = make_frame(udp);
    h = headers_of(frame);
    const std::string u = udp_frame_text("U", h, h.ipv6 + 40);
    EXPECT_EQ(u.substr(0, u.find("CHK=")), "[Proxy] U: SRC=[2001:db8::1]:5000  DST=[2001:db8::2]:53  PS=5  ");

    udp.source.address = "10.0.0.2";
    udp.destination.address = "93.184.216.34";
    udp.payload.assign(40, 'x');
    auto fragments = make_udp_fragments(udp, 24);
    h = headers_of(fragments[1]);
    EXPECT_EQ(udp_frame_text("F", h, nullptr), "[Proxy] F: SRC=10.0.0.2  DST=93.184.216.34  ID=4660  FRAG=24  MF=0");
    h = headers_of(fragments[0]);
    const std::string first = udp_frame_text("F", h, h.ipv4 + 20);
    EXPECT_EQ(first.substr(0, first.find("CHK=")),
              "[Proxy] F: SRC=10.0.0.2:5000  DST=93.184.216.34:53  ID=4660  FRAG=0  MF=1  PS=40  ");

    PacketHeaders none;
    EXPECT_EQ(udp_frame_text("x", none, nullptr), "");
}

} // namespace
