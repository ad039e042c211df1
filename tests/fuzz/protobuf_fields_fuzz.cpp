// Walks arbitrary bytes with the protobuf field reader, asking for packed reads on some fields, and checks that
// every pointer handed to a callback lies inside the input.

#include "base/error_codes.h"
#include "messages/protobuf_fields.h"

#include <cstdlib>

namespace {

using namespace libtarnova;

struct Bounds {
    const uint8_t* begin;
    const uint8_t* end;
};

void check(bool condition) {
    if (!condition)
        std::abort();
}

int on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor, const uint8_t* end) {
    const auto& bounds = *static_cast<const Bounds*>(callbacks.context);
    check(*cursor >= bounds.begin && *cursor <= bounds.end && end == bounds.end);
    if (field % 3 == 0)
        return req_skip_field;
    uint64_t value = 0;
    const uint8_t* before = *cursor;
    const int rc = field % 3 == 1 ? read_varint64(cursor, end, &value) : skip_varint(cursor, end);
    check(rc == ok ? (*cursor > before && *cursor <= end && *cursor - before <= 10) : *cursor == before);
    return rc;
}

int on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload, size_t size) {
    const auto& bounds = *static_cast<const Bounds*>(callbacks.context);
    check(payload >= bounds.begin && payload <= bounds.end && size <= static_cast<size_t>(bounds.end - payload));
    switch (field % 4) {
    case 0:
        return req_packed_uint32;
    case 1:
        return req_packed_int32;
    case 2:
        return ok;
    default:
        return req_skip_field;
    }
}

int on_packed_uint32(const ProtobufFieldCallbacks&, uint32_t field, uint32_t value) {
    // Stops now and then so that early ends are exercised too.
    return (field == 12 && value == 0xDEAD) ? err_bad_format : ok;
}

int on_packed_int32(const ProtobufFieldCallbacks&, uint32_t, int32_t value, int64_t whole) {
    check(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole))) == value);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bounds bounds{data, data + size};
    ProtobufFieldCallbacks callbacks;
    callbacks.context = &bounds;
    callbacks.on_varint = on_varint;
    callbacks.on_length_delimited = on_length_delimited;
    callbacks.on_packed_uint32 = on_packed_uint32;
    callbacks.on_packed_int32 = on_packed_int32;
    const int rc = parse_protobuf_fields(callbacks, data, size);
    // Requests to the reader are never results.
    check(rc != req_skip_field && rc != req_packed_uint32 && rc != req_packed_int32);

    // Without callbacks every field is skipped; the structure alone decides the result.
    parse_protobuf_fields(ProtobufFieldCallbacks{}, data, size);
    return 0;
}
