#pragma once

// The program's record of one bridge socket of a relayed connection: which pool it serves and its round-trip
// statistics. Created and changed on the GUI thread under the application object's sockets mutex; read by the
// I/O thread only through TarnovaApp::socketsOfConnection.

#include <libtarnova/bridge_pool.h>
#include <libtarnova/bridge_pool_socket.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace tarnova {

// Minimum, maximum, count, sum, last value and a jitter with the gain 1/16 and no history (J += (|D| - J) / 16,
// D the difference to the previous value).
struct RttStatistics {
    int32_t minimum = std::numeric_limits<int32_t>::max();
    int32_t maximum = std::numeric_limits<int32_t>::min();
    uint64_t count = 0;
    int64_t sum = 0;
    int32_t last = 0;
    bool hasValue = false;
    double jitter = 0;
    int32_t previous = -1;

    void add(int32_t milliseconds);
};

struct Socket {
    explicit Socket(const libtarnova::BridgePoolSocketStartupInfo& info);

    // The pool's identifier, which is also the id of the Connection it carries; -1 without a pool.
    int64_t connectionId() const;

    std::weak_ptr<libtarnova::BridgePoolSocket> socket;
    std::shared_ptr<libtarnova::BridgePool> pool;
    libtarnova::Route route;
    int64_t created = 0;
    uint32_t protocol = 0;
    uint8_t ipVersion = 0;
    bool closed = false;
    RttStatistics rtt;
};

} // namespace tarnova
