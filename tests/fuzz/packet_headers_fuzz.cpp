// Captured frames are outside input: the frame-level checksum recalculation and the IPv6 extension walk must
// stay inside the frame whatever its length fields claim.

#include "interception/connection_info.h"
#include "interception/packet_headers.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> frame(data, data + size);
    tarnova::recalculate_tcp_checksums(frame.data(), frame.size());
    tarnova::recalculate_udp_checksums(frame.data(), frame.size());
    if (size >= 40) {
        std::vector<uint8_t> packet(data, data + size);
        const tarnova::UpperLayerHeader upper = tarnova::ipv6NextHeader(packet.data(), packet.size());
        if (upper.header && upper.header + 4 <= packet.data() + packet.size()) {
            tarnova::PacketHeaders headers{nullptr, packet.data()};
            const auto key = tarnova::ConnectionInfo::fromUdpHeaders(1, headers, upper.header);
            (void)key.hash();
        }
    }
    return 0;
}
