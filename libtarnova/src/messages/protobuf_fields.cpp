#include "messages/protobuf_fields.h"

#include "base/error_codes.h"

namespace libtarnova {

namespace {

enum WireType : uint32_t {
    wire_varint = 0,
    wire_fixed64 = 1,
    wire_length_delimited = 2,
    wire_start_group = 3,
    wire_end_group = 4,
    wire_fixed32 = 5,
};

int skip_bytes(const uint8_t** cursor, const uint8_t* end, size_t count) {
    // Compared as a distance so that no pointer is ever formed past the end.
    if (static_cast<size_t>(end - *cursor) < count)
        return err_unexpected_end;
    *cursor += count;
    return ok;
}

int read_packed(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload, size_t size,
                int request) {
    const uint8_t* cursor = payload;
    const uint8_t* const end = payload + size;
    while (cursor < end) {
        uint64_t element = 0;
        if (int rc = read_varint64(&cursor, end, &element); rc != ok)
            return rc;
        int rc = request == req_packed_uint32
                     ? callbacks.on_packed_uint32(callbacks, field, static_cast<uint32_t>(element))
                     : callbacks.on_packed_int32(callbacks, field, static_cast<int32_t>(static_cast<uint32_t>(element)),
                                                 static_cast<int64_t>(element));
        if (rc != ok)
            return rc;
    }
    return ok;
}

int read_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                          const uint8_t* end) {
    uint32_t length = 0;
    if (int rc = read_varint32(cursor, end, &length); rc != ok)
        return rc;
    // The length is a signed 32-bit number on the wire; a negative one is as malformed as one past the end.
    const int32_t signed_length = static_cast<int32_t>(length);
    if (signed_length < 0 || static_cast<size_t>(signed_length) > static_cast<size_t>(end - *cursor))
        return err_bad_array_length;
    const uint8_t* const payload = *cursor;
    const size_t size = static_cast<size_t>(signed_length);

    if (callbacks.on_length_delimited) {
        int rc = callbacks.on_length_delimited(callbacks, field, payload, size);
        if (rc == req_packed_uint32 || rc == req_packed_int32) {
            const bool have_callback =
                rc == req_packed_uint32 ? callbacks.on_packed_uint32 != nullptr : callbacks.on_packed_int32 != nullptr;
            if (!have_callback)
                return err_no_callback;
            rc = read_packed(callbacks, field, payload, size, rc);
            if (rc != ok)
                return rc;
        } else if (rc != ok && rc != req_skip_field) {
            return rc;
        }
    }
    *cursor = payload + size;
    return ok;
}

int read_varint_field(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                      const uint8_t* end) {
    if (callbacks.on_varint) {
        const uint8_t* value_cursor = *cursor;
        const int rc = callbacks.on_varint(callbacks, field, &value_cursor, end);
        if (rc == ok) {
            // A callback that consumed nothing or moved outside the buffer would make the next tag garbage.
            if (value_cursor <= *cursor || value_cursor > end)
                return err_out_of_range;
            *cursor = value_cursor;
            return ok;
        }
        if (rc != req_skip_field)
            return rc;
    }
    return skip_varint(cursor, end);
}

} // namespace

int skip_varint(const uint8_t** cursor, const uint8_t* end) {
    const uint8_t* p = *cursor;
    for (size_t i = 0; i < max_varint_bytes; ++i) {
        if (p >= end)
            return err_unexpected_end;
        if ((*p++ & 0x80) == 0) {
            *cursor = p;
            return ok;
        }
    }
    return err_invalid_remote_data;
}

int parse_protobuf_fields(const ProtobufFieldCallbacks& callbacks, const uint8_t* data, size_t size) {
    if (size == 0)
        return ok;
    if (data == nullptr)
        return err_null_pointer;

    const uint8_t* cursor = data;
    const uint8_t* const end = data + size;
    while (cursor < end) {
        uint32_t tag = 0;
        if (int rc = read_varint32(&cursor, end, &tag); rc != ok)
            return rc;
        const uint32_t wire_type = tag & 7;
        const uint32_t field = tag >> 3;

        int rc = ok;
        switch (wire_type) {
        case wire_varint:
            rc = read_varint_field(callbacks, field, &cursor, end);
            break;
        case wire_fixed64:
            rc = skip_bytes(&cursor, end, 8);
            break;
        case wire_length_delimited:
            rc = read_length_delimited(callbacks, field, &cursor, end);
            break;
        case wire_start_group:
        case wire_end_group:
            rc = err_not_supported;
            break;
        case wire_fixed32:
            rc = skip_bytes(&cursor, end, 4);
            break;
        default:
            rc = err_bad_wire_type;
            break;
        }
        if (rc != ok)
            return rc;
    }
    return ok;
}

} // namespace libtarnova
