#pragma once

// Outbound tunnel messages built into a byte vector (the storage of an outbound packet). The vector keeps its
// memory between messages, so building into a reused vector allocates nothing once it is large enough.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace libtarnova::proxy_protocol {

// The pool's session identifier, field 3 of every message it sends.
using SessionId = std::array<std::uint8_t, 16>;

// The value of field 2 in every data-path message.
inline constexpr std::uint8_t fs_value = 2;

// Writes field-packet bytes into a vector, from `length` on (the bytes before it are a message already
// begun, or nothing). The vector is grown only when a field does not fit its current size, to exactly the
// size needed; the caller trims it to length() when done. Failures throw std::runtime_error with "Field ID
// must fit in 3 bytes", "Payload size must fit in 3 bytes", "New buffer size is too big" or
// "TARNOVA_MESSAGE_TOO_LONG", and leave the message as it was.
class PacketBufferWriter {
public:
    explicit PacketBufferWriter(std::vector<std::uint8_t>& storage, std::size_t length = 0) noexcept
        : storage_(storage), length_(length) {}

    // Descriptor, id and size of one field; the caller appends exactly payload_size bytes with append_raw.
    void append_field_header(std::uint32_t field_id, std::uint64_t payload_size);
    void append_integer_field(std::uint32_t field_id, std::uint64_t value);
    void append_bytes_field(std::uint32_t field_id, const void* bytes, std::uint64_t size);
    void append_raw(const void* bytes, std::size_t size);

    std::size_t length() const noexcept { return length_; }
    std::size_t capacity() const noexcept { return storage_.size(); }
    BufferView view() const noexcept { return BufferView(storage_.data(), length_); }

private:
    std::uint8_t* make_room(std::size_t extra);

    std::vector<std::uint8_t>& storage_;
    std::size_t length_;
};

// Fields 1, 2 and 3 that open every message a pool sends. Throws std::runtime_error "Cannot add Field ID",
// "Cannot add FS" or "Cannot add Session GID".
void write_message_head(PacketBufferWriter& writer, std::uint32_t message_id, const SessionId& session);

// Fields 34, 35 and 37 (= 1) of a data message. Throws std::runtime_error "Cannot add packet number",
// "Cannot add payload" or "Cannot add confirmation flag".
void write_data_fields(PacketBufferWriter& writer, std::uint64_t packet_number, BufferView payload);

struct ProcessInformationFields {
    std::uint32_t app_id = 0;
    // Written only for a connection of a community server.
    bool has_community_server = false;
    std::uint32_t community_server_id = 0;
    std::string_view process_name;
    std::uint32_t process_id = 0;
};

// Whole messages, each replacing the content of out (its memory is reused).
void build_data_message(std::vector<std::uint8_t>& out, const SessionId& session, std::uint64_t packet_number,
                        BufferView payload);
// keep_alive_request, keep_alive_response, tcp_fin and tcp_rst: the head and nothing else.
void build_control_message(std::vector<std::uint8_t>& out, const SessionId& session, std::uint32_t message_id);
void build_confirmation(std::vector<std::uint8_t>& out, const SessionId& session, std::uint64_t packet_number);
void build_retransmission_request(std::vector<std::uint8_t>& out, const SessionId& session, std::uint64_t first,
                                  std::uint64_t last);
void build_process_information(std::vector<std::uint8_t>& out, const SessionId& session,
                               const ProcessInformationFields& info);

} // namespace libtarnova::proxy_protocol
