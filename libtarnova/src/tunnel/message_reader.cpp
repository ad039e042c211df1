#include "tunnel/message_reader.h"

#include "tunnel/field_codec.h"

namespace libtarnova::proxy_protocol {

std::int32_t MessageFields::parse(BufferView packet) noexcept {
    present_ = 0;
    const auto result = codec::walk_fields(packet, [this](std::uint32_t id, BufferView payload) {
        if (id < id_limit && (present_ >> id & 1) == 0) {
            fields_[id] = payload;
            present_ |= std::uint64_t{1} << id;
        }
        return true;
    });
    switch (result) {
    case codec::WalkResult::done:
    case codec::WalkResult::stopped:
        return ok;
    case codec::WalkResult::truncated:
        present_ = 0;
        return err_incomplete_packet;
    case codec::WalkResult::not_field_packet:
    case codec::WalkResult::malformed:
        break;
    }
    present_ = 0;
    return err_corrupted_packet;
}

std::optional<std::uint32_t> MessageFields::message_id() const noexcept {
    if (!has(field::message_id)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(integer(field::message_id, message_id_width));
}

Error read_report_packet(BufferView packet, ReportPacket& out) noexcept {
    const std::uint8_t* p = packet.data();
    if (p == nullptr || packet.size() < codec::report_header_size) {
        return Error("Buffer is too short to contain a packet header");
    }
    if (p[0] != codec::report_packet_kind) {
        return Error("Not a report packet");
    }
    const std::uint64_t length =
        (std::uint64_t{p[4]} << 24) | (std::uint64_t{p[5]} << 16) | (std::uint64_t{p[6]} << 8) | std::uint64_t{p[7]};
    if (packet.size() - codec::report_header_size < length) {
        return Error("Buffer is too short to get specified message boundaries");
    }
    out.code = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
    out.payload = BufferView(p + codec::report_header_size, length);
    return Error::success();
}

std::int32_t read_varint(const std::uint8_t*& cursor, const std::uint8_t* end, std::uint64_t& value) noexcept {
    // 64 bits in 7-bit groups: ten bytes at most; an eleventh byte can only come from a malformed sender.
    constexpr int max_bytes = 10;
    std::uint64_t result = 0;
    const std::uint8_t* p = cursor;
    for (int i = 0; i < max_bytes; ++i) {
        if (p >= end) {
            return err_unexpected_end;
        }
        const std::uint8_t byte = *p++;
        result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            value = result;
            cursor = p;
            return ok;
        }
    }
    return err_invalid_remote_data;
}

} // namespace libtarnova::proxy_protocol
