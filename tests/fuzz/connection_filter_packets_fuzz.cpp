// Packets the connection-filter kit queues and the packet notifications deliver are outside input: their
// readers must stay inside the packet whatever its length fields claim.

#include "capture/netfilter/packet_parse.h"
#include "platform/connection_filter/packet_tuple.h"

#include <netinet/in.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copies of exactly the input's size, so that a read past the end is caught.
    std::vector<uint8_t> packet(data, data + size);
    (void)tarnova::platform::nf::parseTuple(packet.data(), packet.size());
    int payload = 0;
    for (int family : {AF_INET, AF_INET6}) {
        for (int direction : {0, 1}) {
            if (auto key = tarnova::parseSniffedPacket(family, direction, packet.data(), packet.size(), payload)) {
                (void)key->hash();
            }
        }
    }
    (void)tarnova::isDnsQuery(packet.data(), packet.size(), 53);
    (void)tarnova::isDnsResponse(packet.data(), packet.size(), 53);
    return 0;
}
