// Frames from the network through what the capture reads of them before any decision: the filter table, the
// transport header's place, the UDP payload length and the packet log lines.

#include "capture/frame_transport.h"
#include "capture/packet_filter_table.h"
#include "capture/packet_log.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tarnova::platform::FilterTable table = tarnova::buildPacketFilterTable(true);
    if (size == 0 || size > tarnova::platform::kMaxFrameSize + 1) {
        return 0;
    }
    // The first byte picks the direction; the rest is the frame, in a buffer of exactly its size.
    const uint32_t direction = (data[0] & 1) ? tarnova::platform::kFrameFromStack : tarnova::platform::kFrameFromWire;
    std::vector<uint8_t> frame(data + 1, data + size);
    tarnova::platform::evaluate_filter_table(table, frame.data(), frame.size(), direction);
    if (frame.size() < 14) {
        return 0;
    }
    tarnova::PacketHeaders headers;
    const unsigned ether_type = frame[12] << 8 | frame[13];
    if (ether_type == 0x0800) {
        headers.ipv4 = frame.data() + 14;
    } else if (ether_type == 0x86DD) {
        headers.ipv6 = frame.data() + 14;
    } else {
        return 0;
    }
    const tarnova::FrameTransport transport = tarnova::locateTransport(frame.size(), headers);
    if (!transport.header) {
        return 0;
    }
    const bool later_fragment = headers.ipv4 && tarnova::ipv4FragmentOffsetBytes(headers.ipv4) != 0;
    if (transport.protocol == 6 && !later_fragment) {
        tarnova::tcp_frame_text("fuzz", headers, transport.header);
    } else if (transport.protocol == 17 && !later_fragment) {
        const uint32_t payload = tarnova::udpPayloadInFrame(frame.size(), headers, transport.header);
        if (transport.header + 8 + payload > frame.data() + frame.size()) {
            __builtin_trap();
        }
        tarnova::udp_frame_text("fuzz", headers, transport.header);
    }
    return 0;
}
