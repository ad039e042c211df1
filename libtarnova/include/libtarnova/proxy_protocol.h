#pragma once

// The tunnel messages exchanged with bridge servers: field identifiers, message identifiers, the writers that
// build a field packet in a Buffer and the reader that finds one field in a received packet. The byte layout
// is described in docs/tunnel-packets.md.

#include <libtarnova/buffer.h>
#include <libtarnova/export.h>

#include <array>
#include <cstdint>
#include <exception>

namespace libtarnova::proxy_protocol {

namespace field {
enum Id : std::uint32_t {
    message_id = 1,
    fs = 2,
    session_gid = 3,
    connection_flags = 10,
    final_server_alias = 11,
    destination_ipv4 = 12,
    destination_ipv6 = 13,
    destination_port = 14,
    encrypted_credentials = 16,
    credentials_size = 17,
    credentials_constant = 18,
    user_email = 19,
    hardware_id = 20,
    dual_bridge_route = 21,
    user_asn = 23,
    setup_status = 26,
    ping_number = 30,
    packet_number = 34,
    payload = 35,
    confirmation_required = 37,
    confirmed_packet_number = 43,
    first_expected_packet_number = 50,
    last_expected_packet_number = 51,
    new_server_port = 57,
    app_id = 60,
    community_server_id = 61,
    process_name = 62,
    process_id = 63,
};
} // namespace field

namespace message {
enum Id : std::uint32_t {
    ping_request = 1,
    ping_response = 2,
    connection_setup_request = 3,
    connection_setup_response = 4,
    routing_packet = 5,
    server_port_changed = 6,
    keep_alive_request = 7,
    keep_alive_response = 8,
    data = 9,
    confirmation = 10,
    tcp_fin = 11,
    tcp_rst = 12,
    retransmission_request = 13,
    process_information = 14,
};
} // namespace message

// Whole tunnel packets, header included, are at most 1 MiB in either framing.
inline constexpr std::uint64_t max_packet_size = 1048576;

// The three messages that are only their message identifier, sent and compared as constants.
inline constexpr std::array<std::uint8_t, 8> ping_request_packet{0x01, 0x04, 0x00, 0x00, 0x05, 0x01, 0x01, 0x01};
inline constexpr std::array<std::uint8_t, 8> ping_response_packet{0x01, 0x04, 0x00, 0x00, 0x05, 0x01, 0x01, 0x02};
inline constexpr std::array<std::uint8_t, 8> routing_packet{0x01, 0x04, 0x00, 0x00, 0x05, 0x01, 0x01, 0x05};

// Appends the descriptor, identifier and payload size of one field and raises the header's length by the
// whole field; the caller appends exactly payload_size bytes next. An empty buffer first gets the header
// 01 00 00 00. Throws std::invalid_argument "Bad FieldID" (id above 0xFFFFFF), std::length_error "Payload is
// too big" (size above 0xFFFFFF), std::length_error "TARNOVA_MESSAGE_TOO_LONG" (body above 0xFFFFFF), or
// what Buffer::resize throws; on any of these the buffer is left as it was.
TARNOVA_API void append_field_header(Buffer& buffer, std::uint32_t field_id, std::uint64_t payload_size);

// Raises the 24-bit body length of the packet header at message by increment; std::length_error
// "TARNOVA_MESSAGE_TOO_LONG" (header unchanged) when the sum would exceed 0xFFFFFF.
TARNOVA_API void add_message_length(std::uint8_t* message, std::uint64_t increment);

// Integer fields: the value in the fewest little-endian bytes, the value 0 as an empty payload.
TARNOVA_API void append_integer_field(Buffer& buffer, std::uint32_t field_id, std::uint32_t value);
TARNOVA_API void append_uint8_field(Buffer& buffer, std::uint32_t field_id, std::uint8_t value);
TARNOVA_API void append_uint64_field(Buffer& buffer, std::uint32_t field_id, std::uint64_t value);
// Text and byte fields: the bytes as they are, no terminator.
TARNOVA_API void append_bytes_field(Buffer& buffer, std::uint32_t field_id, const void* bytes, std::uint64_t size);

// Runs a field writer and turns any std::exception into 1 (0 when it returned), for callers that report
// failures with their own texts.
template <typename Writer, typename Value>
int invoke_field_writer(Writer writer, Buffer& buffer, std::uint32_t field_id, Value value) noexcept {
    try {
        writer(buffer, field_id, value);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

// The payload of the first field with this identifier in the field packet at the start of the view, or the
// null view when the packet is not a field packet, is shorter than its header says, or runs past its end
// before the field is found. A present field with an empty payload is a non-null view of size 0.
TARNOVA_API BufferView find_field(BufferView message, std::uint32_t field_id) noexcept;

// An integer payload read with a width of `width` bytes: the first min(size, width) bytes, least significant
// first; an empty or absent payload reads as 0.
constexpr std::uint64_t read_integer(BufferView payload, unsigned width) noexcept {
    const std::uint64_t limit = width < 8 ? width : 8;
    const std::uint64_t n = payload.size() < limit ? payload.size() : limit;
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        value |= static_cast<std::uint64_t>(payload.data()[i]) << (8 * i);
    }
    return value;
}

} // namespace libtarnova::proxy_protocol
