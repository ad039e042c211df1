#include "messages/protobuf_fields.h"

#include "base/error_codes.h"

#include <gtest/gtest.h>

#include "tarnova_webservice_protocol_l2.pb.h"

#include <map>
#include <string>
#include <vector>

namespace pb = Tarnova_WebService_Protocol_L2;
using namespace libtarnova;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Consecutive varints, as a packed payload holds them.
std::string varints(std::initializer_list<uint64_t> values) {
    std::string out;
    for (uint64_t v : values) {
        for (; v >= 0x80; v >>= 7)
            out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// Records every call as text so a test can compare the whole sequence; replies per field are configurable.
struct Recorder {
    std::vector<std::string> events;
    int default_reply = req_skip_field;
    std::map<uint32_t, int> length_replies;
    std::map<uint32_t, int> varint_replies;
};

Recorder& recorder(const ProtobufFieldCallbacks& callbacks) {
    return *static_cast<Recorder*>(callbacks.context);
}

int on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor, const uint8_t* end) {
    auto& r = recorder(callbacks);
    if (auto it = r.varint_replies.find(field); it != r.varint_replies.end()) {
        r.events.push_back("v" + std::to_string(field) + " reply " + std::to_string(it->second));
        return it->second;
    }
    uint64_t value = 0;
    const int rc = read_varint64(cursor, end, &value);
    if (rc == ok)
        r.events.push_back("v" + std::to_string(field) + "=" + std::to_string(value));
    return rc;
}

int on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload, size_t size) {
    auto& r = recorder(callbacks);
    r.events.push_back("l" + std::to_string(field) + ":" + std::string(reinterpret_cast<const char*>(payload), size));
    auto it = r.length_replies.find(field);
    return it == r.length_replies.end() ? r.default_reply : it->second;
}

int on_packed_uint32(const ProtobufFieldCallbacks& callbacks, uint32_t field, uint32_t value) {
    recorder(callbacks).events.push_back("u" + std::to_string(field) + "=" + std::to_string(value));
    return ok;
}

int on_packed_int32(const ProtobufFieldCallbacks& callbacks, uint32_t field, int32_t value, int64_t whole) {
    recorder(callbacks).events.push_back("i" + std::to_string(field) + "=" + std::to_string(value) + "/" +
                                         std::to_string(whole));
    return ok;
}

ProtobufFieldCallbacks all_callbacks(Recorder& r) {
    ProtobufFieldCallbacks callbacks;
    callbacks.context = &r;
    callbacks.on_varint = on_varint;
    callbacks.on_length_delimited = on_length_delimited;
    callbacks.on_packed_int32 = on_packed_int32;
    callbacks.on_packed_uint32 = on_packed_uint32;
    return callbacks;
}

int parse(const ProtobufFieldCallbacks& callbacks, const Bytes& data) {
    return parse_protobuf_fields(callbacks, data.data(), data.size());
}

} // namespace

TEST(ProtobufFields, ReadsAGeneratedMessageFieldByField) {
    pb::DataCenter dc;
    dc.set_id(7);
    dc.set_city_id(300);
    dc.add_ranges__subnet(0x0A000000);
    dc.add_ranges__subnet(0xC0A80000);
    dc.add_ranges__mask(8);
    dc.add_ranges__mask(16);
    dc.set_ipv4(0x7F000001);
    dc.set_protocol(pb::INTERNET_PROTOCOL_UDP);
    dc.set_payload("ping");
    dc.add_sorted_bridge_ids(-5);
    dc.add_sorted_bridge_ids(2000000000);

    Recorder r;
    r.length_replies = {{4, req_packed_uint32}, {5, req_packed_uint32}, {11, req_packed_int32}};
    const Bytes data = bytes_of(dc.SerializeAsString());
    ASSERT_EQ(parse(all_callbacks(r), data), ok);

    const std::vector<std::string> expected = {
        "v1=7",
        "v2=300",
        "l4:" + varints({0x0A000000, 0xC0A80000}),
        "u4=167772160",
        "u4=3232235520",
        "l5:\x08\x10",
        "u5=8",
        "u5=16",
        "v6=2130706433",
        "v7=3",
        "l9:ping",
        // A negative int32 arrives as its ten-byte varint: the low 32 bits and the sign-extended whole.
        "l11:" + varints({static_cast<uint64_t>(int64_t{-5}), 2000000000}),
        "i11=-5/-5",
        "i11=2000000000/2000000000",
    };
    EXPECT_EQ(r.events, expected);
}

TEST(ProtobufFields, PackedAndUnpackedListsDeliverTheSameElements) {
    // App's range_ids is unpacked on the wire, ports_disallowed_for_expensive_bridges packed; both reach the caller
    // element by element, either as varints or through a packed read.
    pb::App app;
    for (int v : {1, 300, 70000})
        app.add_range_ids(v);
    for (uint32_t v : {1u, 300u, 70000u})
        app.add_ports_disallowed_for_expensive_bridges(v);

    Recorder r;
    r.length_replies = {{28, req_packed_uint32}};
    ASSERT_EQ(parse(all_callbacks(r), bytes_of(app.SerializeAsString())), ok);
    std::vector<std::string> unpacked, packed;
    for (const auto& e : r.events) {
        if (e.rfind("v15=", 0) == 0)
            unpacked.push_back(e.substr(4));
        if (e.rfind("u28=", 0) == 0)
            packed.push_back(e.substr(4));
    }
    EXPECT_EQ(unpacked, (std::vector<std::string>{"1", "300", "70000"}));
    EXPECT_EQ(packed, unpacked);
}

struct MalformedCase {
    const char* name;
    Bytes data;
    int expected;
    std::vector<std::string> events; // calls made before the result
    bool without_packed_callbacks = false;
};

class ProtobufFieldsInput : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ProtobufFieldsInput, GivesItsCodeAfterTheCompleteFieldsBeforeIt) {
    const MalformedCase& c = GetParam();
    Recorder r;
    // Field 1 of wire type 2 is read as packed uint32, field 2 as packed int32, others skipped.
    r.length_replies = {{1, req_packed_uint32}, {2, req_packed_int32}};
    ProtobufFieldCallbacks callbacks = all_callbacks(r);
    if (c.without_packed_callbacks) {
        callbacks.on_packed_int32 = nullptr;
        callbacks.on_packed_uint32 = nullptr;
    }
    EXPECT_EQ(parse(callbacks, c.data), c.expected);
    EXPECT_EQ(r.events, c.events);
}

// Key bytes: 0x08 field 1 varint; 0x0A field 1 length-delimited; 0x12 field 2 length-delimited; 0x18 field 3
// varint; 0x1A field 3 length-delimited; 0x0D field 1 fixed32; 0x09 field 1 fixed64.
INSTANTIATE_TEST_SUITE_P(
    Table, ProtobufFieldsInput,
    ::testing::Values(
        MalformedCase{"empty", {}, ok, {}}, MalformedCase{"tag_cut", {0x08, 0x01, 0x80}, err_unexpected_end, {"v1=1"}},
        MalformedCase{"varint_last_byte_missing", {0x18, 0x96}, err_unexpected_end, {}},
        MalformedCase{"varint_value_missing", {0x08, 0x01, 0x18}, err_unexpected_end, {"v1=1"}},
        MalformedCase{"ten_byte_varint",
                      {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
                      ok,
                      {"v3=18446744073709551615"}},
        MalformedCase{"eleven_byte_varint",
                      {0x18, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
                      err_invalid_remote_data,
                      {}},
        MalformedCase{"eleven_byte_tag",
                      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
                      err_invalid_remote_data,
                      {}},
        MalformedCase{"eleven_byte_length",
                      {0x1A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
                      err_invalid_remote_data,
                      {}},
        MalformedCase{"length_cut", {0x1A, 0x80}, err_unexpected_end, {}},
        MalformedCase{"length_past_end", {0x1A, 0x05, 'a', 'b'}, err_bad_array_length, {}},
        MalformedCase{"negative_length", {0x1A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, err_bad_array_length, {}},
        MalformedCase{"group_start", {0x0B}, err_not_supported, {}},
        MalformedCase{"group_end", {0x0C}, err_not_supported, {}},
        MalformedCase{"wire_type_6", {0x0E}, err_bad_wire_type, {}},
        MalformedCase{"wire_type_7", {0x0F}, err_bad_wire_type, {}},
        MalformedCase{"fixed32_last", {0x18, 0x02, 0x0D, 1, 2, 3, 4}, ok, {"v3=2"}},
        MalformedCase{"fixed32_cut", {0x0D, 1, 2, 3}, err_unexpected_end, {}},
        MalformedCase{"fixed64_last", {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 0x18, 0x01}, ok, {"v3=1"}},
        MalformedCase{"fixed64_cut", {0x09, 1, 2, 3, 4, 5, 6, 7}, err_unexpected_end, {}},
        MalformedCase{"packed_last_varint_cut",
                      {0x0A, 0x03, 0x05, 0x06, 0x80},
                      err_unexpected_end,
                      {"l1:\x05\x06\x80", "u1=5", "u1=6"}},
        // The element's varint must end inside the payload, even where the buffer goes on.
        MalformedCase{"packed_varint_runs_past_payload", {0x0A, 0x01, 0x80, 0x01}, err_unexpected_end, {"l1:\x80"}},
        MalformedCase{"packed_eleven_byte_varint",
                      {0x12, 0x0B, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
                      err_invalid_remote_data,
                      {"l2:" + std::string(10, '\x80') + "\x01"}},
        MalformedCase{"packed_uint32_without_callback", {0x0A, 0x01, 0x05}, err_no_callback, {"l1:\x05"}, true},
        MalformedCase{"packed_int32_without_callback", {0x12, 0x01, 0x05}, err_no_callback, {"l2:\x05"}, true},
        MalformedCase{"empty_packed_payload", {0x0A, 0x00, 0x18, 0x07}, ok, {"l1:", "v3=7"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProtobufFields, ACallbackCodeStopsTheRead) {
    // field 1 = "a", field 3 = 1, field 4 = "b"
    const Bytes data = {0x0A, 0x01, 'a', 0x18, 0x01, 0x22, 0x01, 'b'};
    Recorder r;
    r.length_replies = {{1, err_invalid_remote_data}};
    EXPECT_EQ(parse(all_callbacks(r), data), err_invalid_remote_data);
    EXPECT_EQ(r.events, (std::vector<std::string>{"l1:a"}));

    Recorder v;
    v.varint_replies = {{3, err_bad_enum_value}};
    EXPECT_EQ(parse(all_callbacks(v), data), err_bad_enum_value);
    EXPECT_EQ(v.events, (std::vector<std::string>{"l1:a", "v3 reply 113"}));
}

TEST(ProtobufFields, SkippedAndUnhandledFieldsAreWalkedOver) {
    const Bytes data = {0x18, 0x96, 0x01, 0x22, 0x02, 'h', 'i', 0x0D, 1, 2, 3, 4, 0x28, 0x05};
    // No callbacks at all: every field skipped.
    EXPECT_EQ(parse(ProtobufFieldCallbacks{}, data), ok);

    // A varint callback that asks to skip leaves the cursor for the reader to move.
    Recorder r;
    r.varint_replies = {{3, req_skip_field}};
    EXPECT_EQ(parse(all_callbacks(r), data), ok);
    EXPECT_EQ(r.events, (std::vector<std::string>{"v3 reply 94", "l4:hi", "v5=5"}));
}

TEST(ProtobufFields, AVarintCallbackThatConsumesNothingIsRejected) {
    ProtobufFieldCallbacks callbacks;
    callbacks.on_varint = [](const ProtobufFieldCallbacks&, uint32_t, const uint8_t**, const uint8_t*) { return 0; };
    const Bytes data = {0x08, 0x08, 0x08, 0x08};
    EXPECT_EQ(parse(callbacks, data), err_out_of_range);
}

TEST(ProtobufFields, VarintHelpersKeepToTenBytes) {
    struct Row {
        Bytes data;
        int expected;
        uint64_t value;
        size_t consumed;
    };
    const std::vector<Row> rows = {
        {{0x00}, ok, 0, 1},
        {{0xAC, 0x02}, ok, 300, 2},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, ok, 0xFFFFFFFF, 5},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, ok, 0x100000000, 5},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ok, UINT64_MAX, 10},
        // Bits past 64 in the tenth byte are dropped, as protobuf does.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, ok, UINT64_MAX, 10},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, err_invalid_remote_data, 0, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, err_invalid_remote_data, 0, 0},
        {{}, err_unexpected_end, 0, 0},
        {{0x80, 0x80}, err_unexpected_end, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.data));
        const uint8_t* cursor = row.data.data();
        const uint8_t* end = cursor + row.data.size();
        uint64_t value = 0;
        EXPECT_EQ(read_varint64(&cursor, end, &value), row.expected);
        EXPECT_EQ(static_cast<size_t>(cursor - row.data.data()), row.consumed);
        if (row.expected == ok) {
            EXPECT_EQ(value, row.value);
        }

        const uint8_t* cursor32 = row.data.data();
        uint32_t value32 = 0;
        EXPECT_EQ(read_varint32(&cursor32, end, &value32), row.expected);
        if (row.expected == ok) {
            EXPECT_EQ(value32, static_cast<uint32_t>(row.value));
        }

        const uint8_t* skip_cursor = row.data.data();
        EXPECT_EQ(skip_varint(&skip_cursor, end), row.expected);
        EXPECT_EQ(skip_cursor, cursor);
    }
}
