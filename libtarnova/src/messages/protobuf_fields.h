#pragma once

// A callback-driven reader of protobuf encodings: walks the tag/value pairs of one encoded message in place and
// hands each field to the caller, so that callers keep only what they need and decode long packed lists straight
// into their own containers. It allocates nothing and never reads outside the given buffer.

#include "base/error_codes.h"

#include <cstddef>
#include <cstdint>

namespace libtarnova {

struct ProtobufFieldCallbacks;

// Wire type 0. `*cursor` points at the varint's first byte. Either decode it (read_varint32/read_varint64),
// leave `*cursor` just past it and return 0; or return req_skip_field without moving `*cursor`; or return another
// code to stop the read with that code.
using ProtobufOnVarint = int (*)(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                                 const uint8_t* end);
// Wire type 2. The payload lies entirely inside the buffer. Return 0 or req_skip_field when done with it,
// req_packed_uint32 / req_packed_int32 to have it read as a packed list, or another code to stop.
using ProtobufOnLengthDelimited = int (*)(const ProtobufFieldCallbacks& callbacks, uint32_t field,
                                          const uint8_t* payload, size_t size);
// One element of a packed list read after req_packed_int32: its low 32 bits and the whole 64-bit value (a negative
// int32 arrives as a ten-byte varint).
using ProtobufOnPackedInt32 = int (*)(const ProtobufFieldCallbacks& callbacks, uint32_t field, int32_t value,
                                      int64_t whole);
// One element of a packed list read after req_packed_uint32 (the low 32 bits of the varint).
using ProtobufOnPackedUint32 = int (*)(const ProtobufFieldCallbacks& callbacks, uint32_t field, uint32_t value);

// Any callback may be null: a field without its callback is skipped.
struct ProtobufFieldCallbacks {
    void* context = nullptr;
    ProtobufOnVarint on_varint = nullptr;
    ProtobufOnLengthDelimited on_length_delimited = nullptr;
    ProtobufOnPackedInt32 on_packed_int32 = nullptr;
    ProtobufOnPackedUint32 on_packed_uint32 = nullptr;
};

// Reads every field of the buffer in order. Returns 0, err_bad_wire_type, err_no_callback, err_not_supported
// (groups), err_unexpected_end, err_bad_array_length, err_invalid_remote_data (a varint longer than ten bytes) or
// the first other code a callback returned. What the callbacks stored before a failure stays in their context.
int parse_protobuf_fields(const ProtobufFieldCallbacks& callbacks, const uint8_t* data, size_t size);

// The longest varint protobuf writes: 64 bits in groups of seven.
inline constexpr size_t max_varint_bytes = 10;

// Decodes one varint at `*cursor`, least significant group first, and moves `*cursor` past it. Returns 0,
// err_unexpected_end when the buffer ends inside the varint (cursor left where it was), or err_invalid_remote_data
// when it runs past ten bytes. The 32-bit form keeps the low 32 bits of the value. Inline because the packed
// lists of the initial data run it once per element.
inline int read_varint64(const uint8_t** cursor, const uint8_t* end, uint64_t* value) {
    const uint8_t* p = *cursor;
    uint64_t result = 0;
    // Ten groups of seven bits cover 64 bits; the last shift is 63, so no shift ever passes the width.
    for (unsigned shift = 0; shift < 7 * max_varint_bytes; shift += 7) {
        if (p >= end)
            return err_unexpected_end;
        const uint8_t byte = *p++;
        result |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            *cursor = p;
            *value = result;
            return ok;
        }
    }
    return err_invalid_remote_data;
}

inline int read_varint32(const uint8_t** cursor, const uint8_t* end, uint32_t* value) {
    uint64_t wide = 0;
    const int rc = read_varint64(cursor, end, &wide);
    if (rc == ok)
        *value = static_cast<uint32_t>(wide);
    return rc;
}

// Moves `*cursor` past one varint without decoding it; the same results as read_varint64.
int skip_varint(const uint8_t** cursor, const uint8_t* end);

} // namespace libtarnova
