#include <libtarnova/proxy_protocol.h>

#include "tunnel/field_codec.h"

#include <cstring>
#include <stdexcept>

namespace libtarnova::proxy_protocol {

namespace {

// Checks everything and makes room for the whole field before writing a byte, so that a refused field
// leaves the buffer as it was. Returns where the payload goes.
std::uint8_t* write_field(Buffer& buffer, std::uint32_t field_id, std::uint64_t payload_size) {
    switch (codec::check_field_header(field_id, payload_size)) {
    case codec::HeaderCheck::bad_field_id:
        throw std::invalid_argument("Bad FieldID");
    case codec::HeaderCheck::payload_too_big:
        throw std::length_error("Payload is too big");
    case codec::HeaderCheck::ok:
        break;
    }
    const bool fresh = buffer.empty();
    if (!fresh && buffer.size() < codec::header_size) {
        throw std::logic_error("Buffer does not start with a message header");
    }
    const std::uint64_t current = fresh ? 0 : codec::body_length(buffer.data());
    const std::uint64_t header_bytes = codec::field_header_size(field_id, payload_size);
    if (!codec::fits_body(current, header_bytes + payload_size)) {
        throw std::length_error("TARNOVA_MESSAGE_TOO_LONG");
    }
    const std::uint64_t prefix = fresh ? codec::header_size : 0;
    // Bounded by the 24-bit checks above, so the sum cannot wrap.
    buffer.reserve(buffer.size() + prefix + header_bytes + payload_size);
    std::uint8_t* out = buffer.grow_by(prefix + header_bytes);
    if (fresh) {
        codec::write_empty_header(out);
        out += codec::header_size;
    }
    codec::encode_field_header(out, field_id, payload_size);
    codec::add_message_length(buffer.data(), header_bytes + payload_size);
    return buffer.grow_by(payload_size);
}

} // namespace

void append_field_header(Buffer& buffer, std::uint32_t field_id, std::uint64_t payload_size) {
    write_field(buffer, field_id, payload_size);
    // The caller appends the payload itself.
    buffer.resize(buffer.size() - payload_size);
}

void add_message_length(std::uint8_t* message, std::uint64_t increment) {
    if (!codec::add_message_length(message, increment)) {
        throw std::length_error("TARNOVA_MESSAGE_TOO_LONG");
    }
}

void append_uint64_field(Buffer& buffer, std::uint32_t field_id, std::uint64_t value) {
    const unsigned n = codec::byte_count(value);
    codec::write_le(write_field(buffer, field_id, n), value, n);
}

void append_integer_field(Buffer& buffer, std::uint32_t field_id, std::uint32_t value) {
    append_uint64_field(buffer, field_id, value);
}

void append_uint8_field(Buffer& buffer, std::uint32_t field_id, std::uint8_t value) {
    append_uint64_field(buffer, field_id, value);
}

void append_bytes_field(Buffer& buffer, std::uint32_t field_id, const void* bytes, std::uint64_t size) {
    std::uint8_t* out = write_field(buffer, field_id, size);
    if (size != 0) {
        std::memcpy(out, bytes, size);
    }
}

BufferView find_field(BufferView message, std::uint32_t field_id) noexcept {
    BufferView found;
    const auto result = codec::walk_fields(message, [&](std::uint32_t id, BufferView payload) {
        if (id == field_id) {
            found = payload;
            return false;
        }
        return true;
    });
    return result == codec::WalkResult::stopped ? found : BufferView();
}

} // namespace libtarnova::proxy_protocol
