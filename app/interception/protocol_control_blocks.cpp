#include "interception/protocol_control_blocks.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tarnova {

namespace {

void hashCombine(size_t& seed, size_t value) {
    seed ^= value + 0x9e3779b9 + (seed << 6) + (seed >> 2);
}

} // namespace

size_t TcpControlBlockKeyHash::operator()(const TcpControlBlockKey& key) const noexcept {
    size_t seed = 0;
    hashCombine(seed, key.is_ipv4 ? 1 : 0);
    hashCombine(seed, key.local_port);
    return seed;
}

size_t UdpControlBlockKeyHash::operator()(const UdpControlBlockKey& key) const noexcept {
    size_t seed = 0;
    hashCombine(seed, key.local_port);
    hashCombine(seed, hashAddress(key.remote_address));
    return seed;
}

QueuedDatagram* QueuedDatagram::make(uint8_t ip_version, uint16_t local_port, const void* remote, size_t remote_size,
                                     const void* data, int32_t length) {
    if (length < 0 || length > max_length) {
        return nullptr;
    }
    void* block = std::malloc(sizeof(QueuedDatagram) + size_t(length));
    if (!block) {
        return nullptr;
    }
    auto* d = new (block) QueuedDatagram;
    d->ip_version = ip_version;
    d->local_port = local_port;
    std::memcpy(d->remote, remote, std::min(remote_size, sizeof(d->remote)));
    d->payload = static_cast<uint8_t*>(block) + sizeof(QueuedDatagram);
    d->length = length;
    if (length > 0) {
        std::memcpy(d->payload, data, size_t(length));
    }
    return d;
}

void QueuedDatagramFree::operator()(QueuedDatagram* d) const noexcept {
    std::free(d);
}

ProtocolControlBlocks::~ProtocolControlBlocks() {
    on_upstream_datagrams = nullptr;
    for (QueuedDatagram* d : upstream_queue) {
        std::free(d);
    }
    upstream_queue.clear();
    udp_connections.clear();
    tcp_connections.clear();
}

namespace {

uint32_t afterFin(uint32_t state) {
    // A repeated FIN in the last state keeps it there: going back to "one FIN" would leave the block waiting
    // for a last ACK that never ends it.
    return state == tcp_state_one_fin || state == tcp_state_both_fins ? tcp_state_both_fins : tcp_state_one_fin;
}

} // namespace

TcpSegmentOutcome advanceTcpState(uint32_t& state, bool from_app, uint8_t flags) {
    using namespace tcp_flags;
    if (flags & rst) {
        state = tcp_state_none;
        return TcpSegmentOutcome::forward_and_erase;
    }
    if (flags & syn) {
        if (from_app && !(flags & ack)) {
            state = tcp_state_syn;
            return TcpSegmentOutcome::forward;
        }
        if (!from_app && (flags & ack) && state == tcp_state_syn) {
            state = tcp_state_syn_ack;
            return TcpSegmentOutcome::forward;
        }
        return TcpSegmentOutcome::not_handled;
    }
    if (flags & fin) {
        state = afterFin(state);
        return TcpSegmentOutcome::forward;
    }
    if (!(flags & ack)) {
        return TcpSegmentOutcome::not_handled;
    }
    switch (state) {
    case tcp_state_both_fins:
        state = tcp_state_none;
        return TcpSegmentOutcome::forward_and_erase;
    case tcp_state_established:
    case tcp_state_one_fin:
        return TcpSegmentOutcome::forward;
    case tcp_state_syn_ack:
        if (from_app) {
            state = tcp_state_established;
            return TcpSegmentOutcome::forward;
        }
        return TcpSegmentOutcome::not_handled;
    case tcp_state_none:
        return from_app ? TcpSegmentOutcome::erase_and_reset : TcpSegmentOutcome::not_handled;
    default:
        return TcpSegmentOutcome::not_handled;
    }
}

} // namespace tarnova
