#pragma once

// Readers of received tunnel packets. They work on views into the receive buffer, copy nothing, allocate
// nothing, never read outside the view and answer malformed input with an error code, never an exception.

#include <libtarnova/buffer.h>
#include <libtarnova/error.h>
#include <libtarnova/proxy_protocol.h>

#include "base/error_codes.h"

#include <array>
#include <cstdint>
#include <optional>

namespace libtarnova::proxy_protocol {

// The fields of one field packet, read in one pass: for every identifier below 64 (all that the protocol
// defines) the first field with it. Unknown identifiers are skipped. Reusable: parse() forgets the last packet.
class MessageFields {
public:
    static constexpr std::uint32_t id_limit = 64;

    // ok; err_incomplete_packet when the view is shorter than the header or the declared length;
    // err_corrupted_packet when the first byte is not 1 or a field runs past the declared end. On failure
    // no field is present.
    std::int32_t parse(BufferView packet) noexcept;

    bool has(std::uint32_t id) const noexcept { return id < id_limit && (present_ >> id & 1) != 0; }
    // Null view when absent.
    BufferView get(std::uint32_t id) const noexcept { return has(id) ? fields_[id] : BufferView(); }
    // The integer read with `width` bytes; 0 when absent or empty.
    std::uint64_t integer(std::uint32_t id, unsigned width) const noexcept { return read_integer(get(id), width); }
    bool flag(std::uint32_t id) const noexcept { return integer(id, 1) != 0; }
    // Empty when field 1 is absent; 0 (a message to ignore) when it is present and empty.
    std::optional<std::uint32_t> message_id() const noexcept;

private:
    std::array<BufferView, id_limit> fields_{};
    std::uint64_t present_ = 0;
};

// Widths with which integer fields are read.
inline constexpr unsigned message_id_width = 4;
inline constexpr unsigned setup_status_width = 4;
inline constexpr unsigned port_width = 2;
inline constexpr unsigned packet_number_width = 8;
inline constexpr unsigned flag_width = 1;

// A report packet: 02, one byte not interpreted, 16-bit big-endian code, 32-bit big-endian payload length.
struct ReportPacket {
    std::uint16_t code = 0;
    BufferView payload;
};
inline constexpr std::uint16_t error_report_code = 15;

// Reads the report packet at the start of the view (bytes after it are not looked at). Failures:
// "Buffer is too short to contain a packet header", "Buffer is too short to get specified message boundaries",
// "Not a report packet". The texts are literals: no allocation.
Error read_report_packet(BufferView packet, ReportPacket& out) noexcept;

// Protocol Buffers varint of at most 10 bytes at [*cursor, end); advances the cursor. ok,
// err_unexpected_end when the data ends inside it, err_invalid_remote_data when it is longer than 10 bytes.
std::int32_t read_varint(const std::uint8_t*& cursor, const std::uint8_t* end, std::uint64_t& value) noexcept;

// Walks the Protocol Buffers payload of an error report and hands every field 1 (the error text) to
// on_text(BufferView) in order; other fields are skipped by their wire type. Result: ok; err_unexpected_end
// (data ends inside a tag, varint or fixed value); err_bad_array_length (a length past the end);
// err_bad_wire_type (wire types 3, 4, 6 or 7, or field 1 not length-delimited); err_invalid_remote_data (a
// varint longer than 10 bytes, field number 0 or a reserved one). Texts before a malformed part are delivered.
template <typename OnText> std::int32_t read_error_report(BufferView payload, OnText&& on_text) noexcept {
    const std::uint8_t* cursor = payload.data();
    const std::uint8_t* const end = cursor + payload.size();
    if (cursor == nullptr) {
        return ok;
    }
    while (cursor < end) {
        std::uint64_t tag = 0;
        if (const auto code = read_varint(cursor, end, tag); code != ok) {
            return code;
        }
        const auto wire_type = static_cast<unsigned>(tag & 7);
        const std::uint64_t number = tag >> 3;
        if (number == 0 || number > 0x1FFFFFFF || (number >= 19000 && number <= 19999)) {
            return err_invalid_remote_data;
        }
        switch (wire_type) {
        case 0: {
            std::uint64_t ignored = 0;
            if (number == 1) {
                return err_bad_wire_type;
            }
            if (const auto code = read_varint(cursor, end, ignored); code != ok) {
                return code;
            }
            break;
        }
        case 1:
        case 5: {
            const std::uint64_t width = wire_type == 1 ? 8 : 4;
            if (number == 1) {
                return err_bad_wire_type;
            }
            if (static_cast<std::uint64_t>(end - cursor) < width) {
                return err_unexpected_end;
            }
            cursor += width;
            break;
        }
        case 2: {
            std::uint64_t length = 0;
            if (const auto code = read_varint(cursor, end, length); code != ok) {
                return code;
            }
            if (length > static_cast<std::uint64_t>(end - cursor)) {
                return err_bad_array_length;
            }
            if (number == 1) {
                on_text(BufferView(cursor, length));
            }
            cursor += length;
            break;
        }
        default:
            return err_bad_wire_type;
        }
    }
    return ok;
}

} // namespace libtarnova::proxy_protocol
