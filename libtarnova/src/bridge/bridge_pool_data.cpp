#include <libtarnova/bridge_pool.h>

#include "base/error_codes.h"
#include "base/log.h"
#include "bridge/pool_internal.h"
#include "tunnel/message_reader.h"
#include "tunnel/packet_writer.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace libtarnova {

namespace pp = proxy_protocol;

namespace {

// Recycling rings of outbound messages: data packets wait for confirmations (a little more than the pause
// threshold are in flight on a busy connection); control messages live only until their sockets wrote them.
constexpr size_t data_ring_size = 256;
constexpr size_t control_ring_size = 64;

constexpr int64_t downstream_pause_cap_ms = 5000;

int32_t whole_milliseconds(std::chrono::steady_clock::duration d) noexcept {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return static_cast<int32_t>(
        std::clamp<int64_t>(ms, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

std::shared_ptr<OutboundPacket> BridgePool::make_shared_outbound_packet(uint32_t message_id, size_t capacity,
                                                                        Clock::time_point now, size_t* length) {
    const bool is_data = message_id == pp::message::data;
    auto& ring = is_data ? data_packet_ring : control_packet_ring;
    size_t& cursor = is_data ? data_ring_cursor : control_ring_cursor;
    const size_t ring_size = is_data ? data_ring_size : control_ring_size;

    std::shared_ptr<OutboundPacket> packet;
    if (ring.size() < ring_size) {
        packet = std::make_shared<OutboundPacket>();
        ring.push_back(packet);
    } else {
        std::shared_ptr<OutboundPacket>& slot = ring[cursor];
        cursor = (cursor + 1) % ring_size;
        // Only the ring holds it: nobody can see the packet change.
        if (slot.use_count() == 1) {
            packet = slot;
            packet->number.reset();
            packet->deliveries.clear();
            packet->queued = false;
        } else {
            packet = std::make_shared<OutboundPacket>();
            slot = packet;
        }
    }
    packet->created_at = now;
    packet->data.resize(capacity);

    pp::PacketBufferWriter writer(packet->data);
    pp::write_message_head(writer, message_id, session_id);
    if (length != nullptr) {
        *length = writer.length();
    } else {
        packet->data.resize(writer.length());
    }
    return packet;
}

int BridgePool::send_to_bridges(const std::shared_ptr<OutboundPacket>& packet, Clock::time_point now) {
    if (packet->number && !packet->queued) {
        auto queue = outbound_packets.take_mutable();
        queue->push_back(packet);
        packet->queued = true;
    }
    auto self = shared_from_this();
    bool any_failed = false;
    bool any_sent = false;
    for (const auto& socket : socket_slots) {
        if (!socket) {
            continue;
        }
        // A socket still connecting takes every unconfirmed data packet once its set-up request is out;
        // queuing it here as well would send it twice.
        if (packet->number && !socket->ready && !socket->closed) {
            add_delivery(*packet, socket);
            any_sent = true;
            continue;
        }
        try {
            if (packet->number) {
                add_delivery(*packet, socket);
            }
            socket->outbound_queue.push_back(packet);
            if (sends_held == 0) {
                socket->activate_sender();
            }
            any_sent = true;
        } catch (const std::exception& e) {
            log_error(socket.get(), "Cannot active sender", e);
            any_failed = true;
        }
    }
    if (any_failed && !any_sent) {
        log_error_format("[BridgePool #{}] No one socket sent the packet", id.value);
        return 90;
    }
    last_send_time = now;
    return 0;
}

void BridgePool::release_sends() noexcept {
    if (sends_held == 0 || --sends_held != 0) {
        return;
    }
    for (const auto& socket : socket_slots) {
        if (!socket || socket->outbound_queue.empty()) {
            continue;
        }
        try {
            socket->activate_sender();
        } catch (const std::exception& e) {
            log_error(socket.get(), "Cannot active sender", e);
        }
    }
}

void BridgePool::raise_unconfirmed_count() noexcept {
    if (unconfirmed_count != std::numeric_limits<uint16_t>::max()) {
        ++unconfirmed_count;
    }
}

void BridgePool::lower_unconfirmed_count() noexcept {
    if (unconfirmed_count != 0) {
        --unconfirmed_count;
    }
}

int BridgePool::send_payload(const char* data, size_t size) {
    const auto now = Clock::now();
    if (relayed_udp) {
        last_upstream_payload_time = now;
    }
    const size_t limit = relayed_tcp && !has_tcp_bridge_routes ? udp_chunk_size : std::numeric_limits<size_t>::max();
    // The packets of one call leave together.
    const SendHold hold(*this);
    size_t offset = 0;
    while (offset < size) {
        const size_t chunk = std::min(size - offset, limit);
        if (last_upstream_number == std::numeric_limits<uint64_t>::max()) {
            return err_lifetime_exceeded;
        }
        const uint64_t number = ++last_upstream_number;
        size_t length = 0;
        auto packet = make_shared_outbound_packet(pp::message::data, chunk + header_reserve, now, &length);
        pp::PacketBufferWriter writer(packet->data, length);
        pp::write_data_fields(writer, number, BufferView(reinterpret_cast<const uint8_t*>(data) + offset, chunk));
        packet->data.resize(writer.length());
        packet->number = number;
        if (log::logging_enabled()) {
            print_packet_writer_usage(writer.length(), chunk + header_reserve, "data packet");
        }
        packet->deliveries.reserve(socket_slots.size());
        for (const auto& socket : socket_slots) {
            if (socket) {
                packet->deliveries.push_back(OutboundPacket::Delivery{socket, 0, false, false});
            }
        }
        log_debug_format("[BridgePool #{}] Send new packet {} from original connection to BS ({} bytes of payload)",
                         id.value, number, chunk);
        if (const int code = send_to_bridges(packet, now); code != 0) {
            log_error("Cannot enqueue data packet", code);
            return code;
        }
        raise_unconfirmed_count();
        offset += chunk;
    }
    if (unconfirmed_count >= timings.pause_threshold && relayed_tcp && !upstream_paused) {
        upstream_paused = true;
        log_debug_format("[BridgePool #{}] Pause getting data from app", id.value);
        if (auto callback = tarnova_callback_connection_upstream_buffer_state_changed) {
            callback(*this, false);
        } else {
            log_warning_format("Callback `tarnova_callback_connection_upstream_buffer_state_changed` is not defined");
        }
    }
    return 0;
}

void BridgePool::resume_upstream_if_possible() {
    if (upstream_paused && unconfirmed_count < timings.pause_threshold) {
        upstream_paused = false;
        log_debug_format("[BridgePool #{}] Resume getting data from a proxied app", id.value);
        if (auto callback = tarnova_callback_connection_upstream_buffer_state_changed) {
            callback(*this, true);
        } else {
            log_warning_format("Callback `tarnova_callback_connection_upstream_buffer_state_changed` is not defined");
        }
    }
}

int BridgePool::process_confirmation(const SocketPtr& socket, BufferView message, Clock::time_point now) {
    const BufferView field = pp::find_field(message, pp::field::confirmed_packet_number);
    if (!field.present()) {
        return err_invalid_remote_data;
    }
    const uint64_t number = pp::read_integer(field, pp::packet_number_width);
    {
        auto queue = outbound_packets.take_mutable();
        // Numbers enter the queue in increasing order and removals keep the order.
        auto it = std::lower_bound(queue->begin(), queue->end(), number,
                                   [](const std::shared_ptr<OutboundPacket>& packet, uint64_t wanted) {
                                       return packet->number.value_or(0) < wanted;
                                   });
        if (it == queue->end() || (*it)->number.value_or(0) != number) {
            return 0;
        }
        OutboundPacket& packet = **it;
        const int32_t rtt = whole_milliseconds(now - packet.created_at);
        if (auto callback = tarnova_callback_connection_socket_rtt_measured) {
            callback(socket, Ping{rtt});
        }
        const bool first = !packet.any_confirmed();
        for (auto& delivery : packet.deliveries) {
            const auto owner = delivery.socket.lock();
            if (owner && owner == socket) {
                delivery.confirmed = true;
                delivery.rtt_ms = rtt;
                if (first) {
                    lower_unconfirmed_count();
                }
                break;
            }
        }
        bool fully_confirmed = true;
        for (const auto& delivery : packet.deliveries) {
            if (!delivery.confirmed && !delivery.socket.expired()) {
                fully_confirmed = false;
                break;
            }
        }
        if (log::logging_enabled()) {
            log_debug_format(
                "[BridgePool #{}] Received {} confirmation for outbound packet {} via socket {} (RTT: {} ms){}",
                id.value, first ? "first" : "duplicate", number, fmt::ptr(socket.get()), rtt,
                unconfirmed_count != 0 ? fmt::format(" (left: {} unconfirmed packets)", unconfirmed_count)
                                       : std::string());
        }
        if (first) {
            process_measured_rtt(Ping{rtt});
        }
        if (fully_confirmed) {
            log_debug_format("[BridgePool #{}] Delete fully confirmed outbound data packet {}", id.value, number);
            queue->erase(it);
        }
    }
    resume_upstream_if_possible();
    return 0;
}

int BridgePool::process_retransmission_request(const SocketPtr& socket, BufferView message, Clock::time_point now) {
    if (unconfirmed_count == 0) {
        return 0;
    }
    pp::MessageFields fields;
    fields.parse(message);
    if (!fields.has(pp::field::first_expected_packet_number)) {
        log_error(socket.get(), "First expected packet number not found");
        return err_incomplete_packet;
    }
    if (!fields.has(pp::field::last_expected_packet_number)) {
        log_error(socket.get(), "Last expected packet number not found");
        return err_incomplete_packet;
    }
    const uint64_t first = fields.integer(pp::field::first_expected_packet_number, pp::packet_number_width);
    const uint64_t last = fields.integer(pp::field::last_expected_packet_number, pp::packet_number_width);
    log_debug_format("[BridgePool #{}] Received retransmission request from socket {} for packets {}..{}", id.value,
                     fmt::ptr(socket.get()), first, last);
    auto queue = outbound_packets.take_immutable();
    for (const auto& packet : *queue) {
        if (packet->any_confirmed()) {
            continue;
        }
        const uint64_t number = packet->number.value_or(0);
        if (number > last) {
            break;
        }
        if (number >= first) {
            log_debug_format("[BridgePool #{}] Add packet {} to the retransmission queue", id.value, number);
            send_to_bridges(packet, now);
        }
    }
    return 0;
}

void BridgePool::print_packet_writer_usage(size_t used, size_t capacity, const char* name) const {
    if (capacity != 0 && used * 100 / capacity > 74) {
        log_debug_format("[BridgePool #{}] Usage of buffer `{}` is {}% ({} of {} bytes)", id.value, name,
                         used * 100 / capacity, used, capacity);
    }
}

void BridgePool::print_outbound_packets_memory_usage() const {
    auto queue = outbound_packets.take_immutable();
    if (queue->empty()) {
        log_debug_format("[BridgePool #{}] No outbound packets", id.value);
        return;
    }
    size_t unconfirmed = 0, unconfirmed_bytes = 0, confirmed = 0, confirmed_bytes = 0;
    for (const auto& packet : *queue) {
        if (packet->any_confirmed()) {
            ++confirmed;
            confirmed_bytes += packet->data.size();
        } else {
            ++unconfirmed;
            unconfirmed_bytes += packet->data.size();
        }
    }
    const size_t total = queue->size();
    std::string line = fmt::format("[BridgePool #{}] Outbound packets: total {} {} ({} bytes), where: ", id.value,
                                   total, total == 1 ? "packet" : "packets", unconfirmed_bytes + confirmed_bytes);
    if (unconfirmed != 0) {
        line += fmt::format("{} unconfirmed data packet{} ({} bytes), ", unconfirmed, unconfirmed == 1 ? "" : "s",
                            unconfirmed_bytes);
    }
    if (confirmed != 0) {
        line += fmt::format("{} confirmed data packet{} ({} bytes), ", confirmed, confirmed == 1 ? "" : "s",
                            confirmed_bytes);
    }
    log_debug_text(line.c_str());
    if (unconfirmed != unconfirmed_count) {
        log_warning_format("[BridgePool #{}] Cached number of unconfirmed outbound data packets is wrong ({} != {})",
                           id.value, unconfirmed_count, unconfirmed);
    }
}

int BridgePool::process_data_message_from_bridge(const SocketPtr& socket, BufferView message, Clock::time_point now) {
    pp::MessageFields fields;
    fields.parse(message);
    const uint64_t n = fields.integer(pp::field::packet_number, pp::packet_number_width);
    const BufferView payload = fields.get(pp::field::payload);
    const uint64_t e = next_expected_downstream;

    if (n != 0 && !payload.empty() && n > e && n - e >= sequence_window) {
        // Recording everything in between would let one packet number claim unbounded memory.
        log_warning_format("[BridgePool #{}] Packet {} from socket {} is too far ahead of expected packet {}", id.value,
                           n, fmt::ptr(socket.get()), e);
        mark_broken(socket);
        return err_sequence_broken;
    }

    if (n != 0 && !payload.empty() && relayed_tcp) {
        if (n == e) {
            log_debug_format("[BridgePool #{}] Received new packet {} from BS via socket {} ({} bytes)", id.value, n,
                             fmt::ptr(socket.get()), payload.size());
            process_payload_from_original_remote_peer(payload.data(), payload.size());
            next_expected_downstream = n + 1;
            while (!pending_downstream.empty() && pending_downstream.begin()->first == next_expected_downstream) {
                auto first = pending_downstream.begin();
                log_debug_format("[BridgePool #{}] Restore pending downstream packet {} (left: {} packets)", id.value,
                                 first->first, pending_downstream.size() - 1);
                const std::shared_ptr<Buffer> stored = std::move(first->second);
                pending_downstream_bytes -= stored->size();
                pending_downstream.erase(first);
                process_payload_from_original_remote_peer(stored->data(), stored->size());
                ++next_expected_downstream;
            }
        } else if (n > e) {
            if (pending_downstream.count(n) != 0) {
                log_debug_format("[BridgePool #{}] Received out-of-order duplicate packet {} from BS via socket {}",
                                 id.value, n, fmt::ptr(socket.get()));
            } else {
                log_debug_format(
                    "[BridgePool #{}] Store packet {} from socket {} because expected packet {} (pending: {} packets)",
                    id.value, n, fmt::ptr(socket.get()), e, pending_downstream.size() + 1);
                if (pending_downstream_bytes + payload.size() > pending_bytes_limit) {
                    // Unconfirmed, so the far side sends it again once the gap before it has closed.
                    log_warning_format("[BridgePool #{}] Cannot save out-of-order TCP-packet: {} bytes are pending",
                                       id.value, pending_downstream_bytes);
                    return 1;
                }
                try {
                    auto stored = std::make_shared<Buffer>();
                    stored->append(payload.data(), payload.size());
                    pending_downstream.emplace(n, std::move(stored));
                    pending_downstream_bytes += payload.size();
                } catch (const std::exception& ex) {
                    return and_log_exception("Cannot save out-of-order TCP-packet", ex);
                }
                const uint64_t lowest = pending_downstream.begin()->first;
                if (const int r = send_retransmission_request_if_not_requested_yet(socket, e, lowest - 1, now);
                    r != 0) {
                    return and_log_error("Cannot send send retransmission request", r);
                }
            }
        } else {
            log_debug_format("[BridgePool #{}] Received duplicate packet {} from BS via socket {}", id.value, n,
                             fmt::ptr(socket.get()));
        }
        if (n >= e && !requested_retransmissions.empty()) {
            requested_retransmissions.erase(n);
        }
    } else if (n != 0 && !payload.empty() && relayed_udp) {
        if (n == e) {
            log_debug_format("[BridgePool #{}] Received expected packet {} from BS via socket {} ({} bytes)", id.value,
                             n, fmt::ptr(socket.get()), payload.size());
            next_expected_downstream = n + 1;
            process_payload_from_original_remote_peer(payload.data(), payload.size());
        } else if (n > e) {
            log_debug_format("[BridgePool #{}] Received out-of-order packet {} from BS via socket {} ({} bytes)",
                             id.value, n, fmt::ptr(socket.get()), payload.size());
            try {
                for (auto it = missing_udp_numbers.begin(); it != missing_udp_numbers.end();) {
                    it = now - it->second >= timings.missing_udp_lifetime ? missing_udp_numbers.erase(it)
                                                                          : std::next(it);
                }
                for (uint64_t k = e; k < n; ++k) {
                    missing_udp_numbers.insert_or_assign(k, now);
                }
                // Numbers a whole window behind are forgotten, so the map stays bounded whatever arrives.
                if (n + 1 > sequence_window) {
                    missing_udp_numbers.erase(missing_udp_numbers.begin(),
                                              missing_udp_numbers.lower_bound(n + 1 - sequence_window));
                }
            } catch (const std::exception& ex) {
                return and_log_exception("Cannot remember missing UDP packet number", ex);
            }
            next_expected_downstream = n + 1;
            process_payload_from_original_remote_peer(payload.data(), payload.size());
        } else if (auto it = missing_udp_numbers.find(n); it != missing_udp_numbers.end()) {
            missing_udp_numbers.erase(it);
            log_debug_format(
                "[BridgePool #{}] Received missing packet {} from BS via socket {} ({} bytes), left {} missing packets",
                id.value, n, fmt::ptr(socket.get()), payload.size(), missing_udp_numbers.size());
            process_payload_from_original_remote_peer(payload.data(), payload.size());
        } else {
            log_debug_format("[BridgePool #{}] Received duplicate packet {} from BS via socket {}", id.value, n,
                             fmt::ptr(socket.get()));
        }
    }

    if (fields.flag(pp::field::confirmation_required)) {
        if (const int r = send_confirmation(n, now); r != 0) {
            return and_log_error("Cannot send confirmation", r);
        }
    }
    return 0;
}

void BridgePool::process_payload_from_original_remote_peer(const uint8_t* data, size_t size) {
    if (relayed_udp) {
        last_downstream_payload_time = Clock::now();
    }
    if (auto callback = tarnova_callback_connection_payload_received) {
        callback(*this, reinterpret_cast<const char*>(data), size);
    } else {
        log_warning_format("Payload received, but callback `tarnova_callback_connection_payload_received` is not "
                           "defined");
    }
}

int BridgePool::send_confirmation(uint64_t number, Clock::time_point now) {
    constexpr size_t capacity = 50;
    std::shared_ptr<OutboundPacket> packet;
    try {
        size_t length = 0;
        packet = make_shared_outbound_packet(pp::message::confirmation, capacity, now, &length);
        pp::PacketBufferWriter writer(packet->data, length);
        writer.append_integer_field(pp::field::confirmed_packet_number, number);
        packet->data.resize(writer.length());
        if (log::logging_enabled()) {
            print_packet_writer_usage(writer.length(), capacity, "confirmation");
        }
    } catch (const std::exception&) {
        return and_log_error("Cannot add confirmed packet number", 1);
    }
    return send_to_bridges(packet, now);
}

int BridgePool::send_retransmission_request(uint64_t first, uint64_t last, Clock::time_point now) {
    std::shared_ptr<OutboundPacket> packet;
    size_t length = 0;
    packet = make_shared_outbound_packet(pp::message::retransmission_request, 60, now, &length);
    pp::PacketBufferWriter writer(packet->data, length);
    try {
        writer.append_integer_field(pp::field::first_expected_packet_number, first);
    } catch (const std::exception&) {
        return and_log_error("Cannot add first expected packet number", 1);
    }
    try {
        writer.append_integer_field(pp::field::last_expected_packet_number, last);
    } catch (const std::exception&) {
        return and_log_error("Cannot add last expected packet number", 1);
    }
    packet->data.resize(writer.length());
    log_debug_format("[BridgePool #{}] Request to retransmit packets {}..{}", id.value, first, last);
    return send_to_bridges(packet, now);
}

int BridgePool::send_retransmission_request_if_ranges_defined(const SocketPtr& socket, uint64_t first, uint64_t last,
                                                              Clock::time_point now) {
    if (first == 0 || last == 0) {
        return 0;
    }
    if (const int r = send_retransmission_request(first, last, now); r != 0) {
        return and_log_error("Cannot send retransmission request", r);
    }
    try {
        for (uint64_t k = first; k <= last && k != 0; ++k) {
            requested_retransmissions[k].insert(socket.get());
        }
    } catch (const std::exception& e) {
        log_error_format("[BridgePool #{}] Cannot save retransmitted packet: {}", id.value, e.what());
        return 1;
    }
    return 0;
}

int BridgePool::send_retransmission_request_if_not_requested_yet(const SocketPtr& socket, uint64_t first, uint64_t last,
                                                                 Clock::time_point now) {
    if (requested_retransmissions.empty()) {
        return send_retransmission_request_if_ranges_defined(socket, first, last, now);
    }
    uint64_t run_start = 0;
    for (uint64_t k = first; k <= last && k != 0; ++k) {
        const auto it = requested_retransmissions.find(k);
        const bool requested = it != requested_retransmissions.end() && it->second.count(socket.get()) != 0;
        if (requested) {
            if (run_start != 0) {
                if (const int r = send_retransmission_request_if_ranges_defined(socket, run_start, k - 1, now);
                    r != 0) {
                    return r;
                }
                run_start = 0;
            }
        } else if (run_start == 0) {
            run_start = k;
        }
    }
    if (run_start != 0) {
        return send_retransmission_request_if_ranges_defined(socket, run_start, last, now);
    }
    return 0;
}

void BridgePool::suspend_downstream(int32_t ms) {
    const auto now = Clock::now();
    const int64_t capped = std::min<int64_t>(ms, downstream_pause_cap_ms);
    const auto deadline = now + std::chrono::milliseconds(capped);
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    for (const auto& socket : socket_slots) {
        if (socket) {
            socket->receive_pause_deadline = ns;
        }
    }
}

} // namespace libtarnova
