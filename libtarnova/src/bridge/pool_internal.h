#pragma once

// Helpers shared by the bridge pool's sources.

#include <libtarnova/bridge_pool.h>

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

struct BridgePool::SendHold {
    explicit SendHold(BridgePool& holder) noexcept : pool(holder) { ++pool.sends_held; }
    ~SendHold() { pool.release_sends(); }
    SendHold(const SendHold&) = delete;
    SendHold& operator=(const SendHold&) = delete;

    BridgePool& pool;
};

} // namespace libtarnova
