#pragma once

// The application object's record of one bridge socket of a relayed connection: the pool it serves (whose id is
// the connection's), what the core library said of it when it opened it, and the round trips measured on it.
// Made, changed and read on the GUI thread under the application object's socket-table mutex; the record itself
// has no lock.

#include <libtarnova/bridge_pool.h>
#include <libtarnova/bridge_pool_socket.h>
#include <libtarnova/records.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace tarnova {

class RTT_SamplesGenerator;
class TarnovaApp;
struct BridgeServer;

struct Socket {
    // Copies what the core library reported; the application pointer is neither used nor kept.
    Socket(const libtarnova::BridgePoolSocketStartupInfo& info, TarnovaApp* app);

    // The core library destroys its socket when it likes: promote before use.
    std::weak_ptr<libtarnova::BridgePoolSocket> bridgeSocket;
    // Never empty; its id is the id of the connection the socket belongs to.
    std::shared_ptr<libtarnova::BridgePool> bridgePool;
    uint32_t protocol = 0; // 0 none, 1 ICMP, 2 TCP, 4 UDP
    uint8_t ipVersion = 0; // 4 or 6
    // As the core library gave it; its first bridge is the one the socket connects to.
    libtarnova::Route route;
    int64_t createdAt = 0; // core-library steady clock, ns
    bool closed = false;   // reported closed or deleted; never reopens
    // Filled by the connection details when they first need it; may stay empty.
    std::shared_ptr<BridgeServer> bridgeServer;
    // Owned by the application object (a Qt child), which deletes it when the socket closes.
    RTT_SamplesGenerator* rttGenerator = nullptr;

    // Round trips in ms. Meaningless until rttCount is not 0 (rttMin starts above rttMax).
    int32_t rttMin = std::numeric_limits<int32_t>::max();
    int32_t rttMax = std::numeric_limits<int32_t>::min();
    uint64_t rttCount = 0;
    // Stops at its largest value instead of wrapping, so the mean (rttTotal / rttCount) never turns negative;
    // at 1 s per sample that takes at least 9 hours of 65,535 ms, or 500 days of 50 ms.
    int32_t rttTotal = 0;
    std::optional<int32_t> lastRtt;
    // Smoothed mean absolute difference of consecutive round trips (gain 1/16, as RFC 3550's jitter).
    double jitter = 0.0;
    int32_t previousRtt = -1; // -1: none yet
};

// One measured round trip into the record's statistics and, while it has one, its series (stamped now).
void addRoundTrip(Socket& record, uint16_t milliseconds);

} // namespace tarnova
