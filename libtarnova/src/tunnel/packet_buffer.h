#pragma once

// The receive side of the tunnel framing: tells whether the bytes at the start of a bridge socket's receive
// buffer hold a whole packet, and removes a processed packet while keeping the bytes after it. It reads only
// the framing headers; the fields are the packet dispatch's business. Stateless: one instance serves every
// socket.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include <cstdint>

namespace libtarnova::proxy_protocol {

class PacketBuffer {
public:
    struct CompletePacket {
        // The packet's first byte: 1 field packet, 2 report packet.
        std::int32_t kind = 0;
        // Header included.
        std::uint64_t size = 0;
        // Bytes in the buffer after the packet.
        std::uint64_t tail = 0;
    };

    enum class Outcome { corrupted, incomplete, complete };

    struct SearchResult {
        Outcome outcome = Outcome::incomplete;
        // Meaningful when outcome is complete.
        CompletePacket packet;
    };

    // A TCP receive buffer grows by this much each time it is full.
    static constexpr std::uint64_t tcp_receive_step = 1024;
    // One datagram is received into this many bytes.
    static constexpr std::uint64_t udp_receive_size = 16640;

    // Reads at most the first 8 bytes. A header that announces more than max_packet_size bytes in all is
    // corrupted as soon as it is complete, so a hostile length never makes the caller wait or grow for it.
    static SearchResult find_complete_packet(BufferView bytes) noexcept;
    static SearchResult find_complete_packet(const Buffer& buffer) noexcept {
        return find_complete_packet(buffer.view());
    }

    // Removes the packet that find_complete_packet returned for this same content and moves its tail to the
    // front; the capacity stays. std::out_of_range when the packet does not fit the buffer.
    static void drop_packet(Buffer& buffer, const CompletePacket& packet);

    // Prepares a TCP receive into the free part of the buffer, whose first `held` bytes are kept. Sets the
    // used size to the end of the free part (the capacity; when full, 1024 bytes more). Returns ok, or
    // err_no_buffer_space when the buffer is full and already holds more than a whole packet can need.
    // Growth throws what Buffer::resize throws.
    static std::int32_t prepare_tcp_receive(Buffer& buffer, std::uint64_t held);
};

} // namespace libtarnova::proxy_protocol
