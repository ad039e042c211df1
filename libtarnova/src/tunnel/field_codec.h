#pragma once

// The one encoding of field packets. Every writer (the Buffer writers, the vector writer of outbound
// packets, the set-up request) and every reader (find_field, MessageFields) goes through these functions,
// so the bytes on the wire are defined here and nowhere else.
//
// Packet: 01 | body length (24-bit LE) | fields. Field: descriptor | id (0-3 bytes LE) | size (0-3 bytes LE) |
// payload. Descriptor bits 0-1 = id byte count, bits 2-3 = size byte count, bits 4-7 written 0, ignored.

#include <libtarnova/buffer.h>

#include <cstdint>

namespace libtarnova::proxy_protocol::codec {

inline constexpr std::uint8_t field_packet_kind = 1;
inline constexpr std::uint8_t report_packet_kind = 2;
inline constexpr std::uint64_t header_size = 4;
inline constexpr std::uint64_t report_header_size = 8;
// Ids, sizes and the body length are 24-bit numbers on the wire.
inline constexpr std::uint64_t max_24bit = 0xFFFFFF;
// Descriptor + three id bytes + three size bytes.
inline constexpr std::uint64_t max_field_header_size = 7;

// Fewest little-endian bytes that hold the value; 0 for the value 0.
constexpr unsigned byte_count(std::uint64_t value) noexcept {
    unsigned n = 0;
    while (value != 0) {
        value >>= 8;
        ++n;
    }
    return n;
}

inline void write_le(std::uint8_t* out, std::uint64_t value, unsigned n) noexcept {
    for (unsigned i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint64_t read_le(const std::uint8_t* in, unsigned n) noexcept {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i) {
        value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    }
    return value;
}

enum class HeaderCheck { ok, bad_field_id, payload_too_big };

constexpr HeaderCheck check_field_header(std::uint32_t field_id, std::uint64_t payload_size) noexcept {
    if (field_id > max_24bit) {
        return HeaderCheck::bad_field_id;
    }
    if (payload_size > max_24bit) {
        return HeaderCheck::payload_too_big;
    }
    return HeaderCheck::ok;
}

// Bytes of descriptor, id and size of a field that passed check_field_header.
constexpr std::uint64_t field_header_size(std::uint32_t field_id, std::uint64_t payload_size) noexcept {
    return 1 + byte_count(field_id) + byte_count(payload_size);
}

// Writes descriptor, id and size; returns the number of bytes written (at most max_field_header_size).
inline unsigned encode_field_header(std::uint8_t* out, std::uint32_t field_id, std::uint64_t payload_size) noexcept {
    const unsigned id_bytes = byte_count(field_id);
    const unsigned size_bytes = byte_count(payload_size);
    out[0] = static_cast<std::uint8_t>(((size_bytes << 2) & 0x0C) | (id_bytes & 0x03));
    write_le(out + 1, field_id, id_bytes);
    write_le(out + 1 + id_bytes, payload_size, size_bytes);
    return 1 + id_bytes + size_bytes;
}

inline void write_empty_header(std::uint8_t* out) noexcept {
    out[0] = field_packet_kind;
    out[1] = 0;
    out[2] = 0;
    out[3] = 0;
}

inline std::uint64_t body_length(const std::uint8_t* header) noexcept {
    return read_le(header + 1, 3);
}

// Raises the 24-bit body length; false (header unchanged) when the result would not fit.
inline bool add_message_length(std::uint8_t* header, std::uint64_t increment) noexcept {
    const std::uint64_t current = body_length(header);
    if (increment > max_24bit - current) {
        return false;
    }
    write_le(header + 1, current + increment, 3);
    return true;
}

// Whether a field of this header and payload still fits a body that is current bytes long.
inline bool fits_body(std::uint64_t current, std::uint64_t field_total) noexcept {
    return current <= max_24bit && field_total <= max_24bit - current;
}

enum class WalkResult {
    done,             // every field visited
    stopped,          // the visitor asked to stop
    truncated,        // fewer bytes than the header or the declared length
    not_field_packet, // first byte is not 1
    malformed,        // a field runs past the declared end
};

// Visits the fields of the field packet at the start of the view, in order, as (id, payload view). The
// visitor returns false to stop. Bytes after the declared end are not looked at, so a view may hold more
// than one packet. Nothing outside [data, data + size) is read.
template <typename Visitor> WalkResult walk_fields(BufferView packet, Visitor&& visit) {
    const std::uint8_t* p = packet.data();
    const std::uint64_t n = packet.size();
    if (p == nullptr || n < header_size) {
        return WalkResult::truncated;
    }
    if (p[0] != field_packet_kind) {
        return WalkResult::not_field_packet;
    }
    const std::uint64_t length = body_length(p);
    if (n - header_size < length) {
        return WalkResult::truncated;
    }
    const std::uint64_t end = header_size + length;
    std::uint64_t pos = header_size;
    while (pos < end) {
        const std::uint8_t descriptor = p[pos++];
        const unsigned id_bytes = descriptor & 0x03;
        const unsigned size_bytes = (descriptor >> 2) & 0x03;
        if (end - pos < id_bytes) {
            return WalkResult::malformed;
        }
        const auto id = static_cast<std::uint32_t>(read_le(p + pos, id_bytes));
        pos += id_bytes;
        if (end - pos < size_bytes) {
            return WalkResult::malformed;
        }
        const std::uint64_t size = read_le(p + pos, size_bytes);
        pos += size_bytes;
        if (end - pos < size) {
            return WalkResult::malformed;
        }
        if (!visit(id, BufferView(p + pos, size))) {
            return WalkResult::stopped;
        }
        pos += size;
    }
    return WalkResult::done;
}

} // namespace libtarnova::proxy_protocol::codec
