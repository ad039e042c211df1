#pragma once

// Helpers shared by the bridge pool's sources.

#include <libtarnova/bridge_pool.h>

#include "base/log.h"

#include <exception>
#include <memory>

namespace libtarnova {

// Gives the packet a delivery record for the socket unless it has one, so that a confirmation through a
// socket that joined later (a spare bridge, a resend) counts like any other.
inline void add_delivery(OutboundPacket& packet, const std::shared_ptr<BridgePoolSocket>& socket) {
    for (const auto& delivery : packet.deliveries) {
        if (!delivery.socket.owner_before(socket) && !socket.owner_before(delivery.socket)) {
            return;
        }
    }
    packet.deliveries.push_back(OutboundPacket::Delivery{socket, 0, false, false});
}

// Completion handlers run inside io_context::run, which must never see an exception (it would end the I/O
// thread's loop for every pool): whatever a handler's own error handling lets through, a failure of one of the
// program's callbacks among it, is logged here and goes no further.
template <typename Handler> void run_guarded(BridgePoolID pool, const char* where, Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        log_error_format("[BridgePool #{}] {}: {}", pool.value, where, e.what());
    } catch (...) {
        log_error_format("[BridgePool #{}] {}: {}", pool.value, where, "unknown exception");
    }
}

struct BridgePool::SendHold {
    explicit SendHold(BridgePool& holder) noexcept : pool(holder) { ++pool.sends_held; }
    ~SendHold() { pool.release_sends(); }
    SendHold(const SendHold&) = delete;
    SendHold& operator=(const SendHold&) = delete;

    BridgePool& pool;
};

} // namespace libtarnova
