#include "tunnel/packet_buffer.h"

#include "base/error_codes.h"
#include "tunnel/field_codec.h"

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace libtarnova::proxy_protocol {

namespace {

PacketBuffer::SearchResult complete(std::int32_t kind, std::uint64_t size, std::uint64_t n) noexcept {
    return {PacketBuffer::Outcome::complete, {kind, size, n - size}};
}

constexpr PacketBuffer::SearchResult incomplete{PacketBuffer::Outcome::incomplete, {}};
constexpr PacketBuffer::SearchResult corrupted{PacketBuffer::Outcome::corrupted, {}};

} // namespace

PacketBuffer::SearchResult PacketBuffer::find_complete_packet(BufferView bytes) noexcept {
    const std::uint8_t* p = bytes.data();
    const std::uint64_t n = p != nullptr ? bytes.size() : 0;
    if (n == 0) {
        return incomplete;
    }
    switch (p[0]) {
    case codec::field_packet_kind: {
        if (n < codec::header_size) {
            return incomplete;
        }
        const std::uint64_t total = codec::body_length(p) + codec::header_size;
        if (total <= n) {
            return complete(codec::field_packet_kind, total, n);
        }
        return total <= max_packet_size ? incomplete : corrupted;
    }
    case codec::report_packet_kind: {
        if (n < codec::report_header_size) {
            return incomplete;
        }
        const std::uint64_t length = (std::uint64_t{p[4]} << 24) | (std::uint64_t{p[5]} << 16) |
                                     (std::uint64_t{p[6]} << 8) | std::uint64_t{p[7]};
        const std::uint64_t total = length + codec::report_header_size;
        if (total > max_packet_size) {
            return corrupted;
        }
        if (n < total) {
            return incomplete;
        }
        return complete(codec::report_packet_kind, total, n);
    }
    default:
        return corrupted;
    }
}

void PacketBuffer::drop_packet(Buffer& buffer, const CompletePacket& packet) {
    const std::uint64_t n = buffer.size();
    // The packet must describe exactly this content: anything else would silently lose or invent bytes.
    if (packet.size > n || packet.tail != n - packet.size) {
        throw std::out_of_range("Cannot detect size of the packet tail to copy due to out-of-range error.");
    }
    if (packet.tail == 0) {
        buffer.clear();
        return;
    }
    if (packet.size >= n) {
        throw std::out_of_range(
            fmt::format("Buffer contains only {} bytes, but requested byte {} (index from 0)", n, packet.size));
    }
    std::memmove(buffer.data(), buffer.data() + packet.size, packet.tail);
    buffer.resize(packet.tail);
}

std::int32_t PacketBuffer::prepare_tcp_receive(Buffer& buffer, std::uint64_t held) {
    const std::uint64_t capacity = buffer.capacity();
    if (held > capacity) {
        throw std::out_of_range("Receive buffer holds more bytes than its capacity");
    }
    if (held < capacity) {
        buffer.resize(capacity);
        return ok;
    }
    if (held > max_packet_size) {
        return err_no_buffer_space;
    }
    buffer.resize(held + tcp_receive_step);
    return ok;
}

} // namespace libtarnova::proxy_protocol
