#include "tunnel/packet_writer.h"

#include "tunnel/field_codec.h"

#include <cstring>
#include <stdexcept>

namespace libtarnova::proxy_protocol {

std::uint8_t* PacketBufferWriter::make_room(std::size_t extra) {
    if (extra > storage_.max_size() - length_) {
        throw std::runtime_error("New buffer size is too big");
    }
    const std::size_t needed = length_ + extra;
    if (needed > storage_.size()) {
        storage_.resize(needed);
    }
    std::uint8_t* out = storage_.data() + length_;
    length_ = needed;
    return out;
}

void PacketBufferWriter::append_field_header(std::uint32_t field_id, std::uint64_t payload_size) {
    switch (codec::check_field_header(field_id, payload_size)) {
    case codec::HeaderCheck::bad_field_id:
        throw std::runtime_error("Field ID must fit in 3 bytes");
    case codec::HeaderCheck::payload_too_big:
        throw std::runtime_error("Payload size must fit in 3 bytes");
    case codec::HeaderCheck::ok:
        break;
    }
    const bool fresh = length_ == 0;
    if (!fresh && length_ < codec::header_size) {
        throw std::runtime_error("Buffer does not start with a message header");
    }
    const std::uint64_t current = fresh ? 0 : codec::body_length(storage_.data());
    const std::uint64_t header_bytes = codec::field_header_size(field_id, payload_size);
    if (!codec::fits_body(current, header_bytes + payload_size)) {
        throw std::runtime_error("TARNOVA_MESSAGE_TOO_LONG");
    }
    std::uint8_t* out = make_room(static_cast<std::size_t>((fresh ? codec::header_size : 0) + header_bytes));
    if (fresh) {
        codec::write_empty_header(out);
        out += codec::header_size;
    }
    codec::encode_field_header(out, field_id, payload_size);
    codec::add_message_length(storage_.data(), header_bytes + payload_size);
}

void PacketBufferWriter::append_raw(const void* bytes, std::size_t size) {
    std::uint8_t* out = make_room(size);
    if (size != 0) {
        std::memcpy(out, bytes, size);
    }
}

void PacketBufferWriter::append_integer_field(std::uint32_t field_id, std::uint64_t value) {
    const unsigned n = codec::byte_count(value);
    std::uint8_t bytes[8];
    codec::write_le(bytes, value, n);
    append_bytes_field(field_id, bytes, n);
}

void PacketBufferWriter::append_bytes_field(std::uint32_t field_id, const void* bytes, std::uint64_t size) {
    // Room for the whole field first, so that a refused growth leaves no header without its payload.
    const std::size_t start = length_;
    if (size > storage_.max_size() - codec::header_size - codec::max_field_header_size - length_) {
        throw std::runtime_error("New buffer size is too big");
    }
    if (start + codec::header_size + codec::max_field_header_size + size > storage_.size()) {
        storage_.reserve(start + codec::header_size + codec::max_field_header_size + size);
    }
    append_field_header(field_id, size);
    append_raw(bytes, static_cast<std::size_t>(size));
}

namespace {

template <typename Step> void with_text(const char* text, Step step) {
    try {
        step();
    } catch (const std::exception&) {
        throw std::runtime_error(text);
    }
}

} // namespace

void write_message_head(PacketBufferWriter& writer, std::uint32_t message_id, const SessionId& session) {
    with_text("Cannot add Field ID", [&] { writer.append_integer_field(field::message_id, message_id); });
    with_text("Cannot add FS", [&] { writer.append_bytes_field(field::fs, &fs_value, 1); });
    with_text("Cannot add Session GID",
              [&] { writer.append_bytes_field(field::session_gid, session.data(), session.size()); });
}

void write_data_fields(PacketBufferWriter& writer, std::uint64_t packet_number, BufferView payload) {
    static constexpr std::uint8_t required = 1;
    with_text("Cannot add packet number", [&] { writer.append_integer_field(field::packet_number, packet_number); });
    with_text("Cannot add payload", [&] { writer.append_bytes_field(field::payload, payload.data(), payload.size()); });
    with_text("Cannot add confirmation flag",
              [&] { writer.append_bytes_field(field::confirmation_required, &required, 1); });
}

namespace {

// The head (21 bytes) plus what each message adds; the vector is sized once per message.
constexpr std::size_t head_room = 32;

PacketBufferWriter start_message(std::vector<std::uint8_t>& out, std::size_t room, const SessionId& session,
                                 std::uint32_t message_id) {
    // Sized once up front so that no field needs to grow the vector; trimmed to the message at the end.
    out.resize(room);
    PacketBufferWriter writer(out);
    write_message_head(writer, message_id, session);
    return writer;
}

} // namespace

void build_data_message(std::vector<std::uint8_t>& out, const SessionId& session, std::uint64_t packet_number,
                        BufferView payload) {
    auto writer = start_message(out, head_room + 32 + payload.size(), session, message::data);
    write_data_fields(writer, packet_number, payload);
    out.resize(writer.length());
}

void build_control_message(std::vector<std::uint8_t>& out, const SessionId& session, std::uint32_t message_id) {
    out.resize(start_message(out, head_room, session, message_id).length());
}

void build_confirmation(std::vector<std::uint8_t>& out, const SessionId& session, std::uint64_t packet_number) {
    auto writer = start_message(out, head_room + 16, session, message::confirmation);
    writer.append_integer_field(field::confirmed_packet_number, packet_number);
    out.resize(writer.length());
}

void build_retransmission_request(std::vector<std::uint8_t>& out, const SessionId& session, std::uint64_t first,
                                  std::uint64_t last) {
    auto writer = start_message(out, head_room + 32, session, message::retransmission_request);
    writer.append_integer_field(field::first_expected_packet_number, first);
    writer.append_integer_field(field::last_expected_packet_number, last);
    out.resize(writer.length());
}

void build_process_information(std::vector<std::uint8_t>& out, const SessionId& session,
                               const ProcessInformationFields& info) {
    auto writer = start_message(out, head_room + 40 + info.process_name.size(), session, message::process_information);
    writer.append_integer_field(field::app_id, info.app_id);
    if (info.has_community_server) {
        writer.append_integer_field(field::community_server_id, info.community_server_id);
    }
    writer.append_bytes_field(field::process_name, info.process_name.data(), info.process_name.size());
    writer.append_integer_field(field::process_id, info.process_id);
    out.resize(writer.length());
}

} // namespace libtarnova::proxy_protocol
