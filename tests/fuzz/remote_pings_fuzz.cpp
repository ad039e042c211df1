// Feeds arbitrary bytes to the remote-ping reader and searches the tables it builds.

#include <libtarnova/remote_pings.h>

#include "tarnova_webservice_protocol_l2.pb.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tarnova_WebService_Protocol_L2::RemotePings3 message;
    if (size > 1 << 20 || !message.ParseFromArray(data, static_cast<int>(size))) {
        return 0;
    }
    const libtarnova::RemotePings pings(message);
    auto table = pings.bridge_to_bridge.take_immutable();
    int64_t sum = 0;
    for (const auto& [from, list] : *table) {
        for (const auto& [to, ping] : list) {
            auto back = table->find(to);
            if (back != table->end()) {
                auto found = back->second.find(from);
                sum += found != back->second.end() ? found->second.milliseconds : 0;
            }
            sum += ping.milliseconds;
        }
    }
    return sum == -1 ? 1 : 0;
}
