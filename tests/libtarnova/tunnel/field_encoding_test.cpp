// Field packets built with the Buffer writers and read with find_field / MessageFields.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include "base/error_codes.h"
#include "tunnel/message_reader.h"
#include "tunnel/packet_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pp = libtarnova::proxy_protocol;
using libtarnova::Buffer;
using libtarnova::BufferView;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const Buffer& buffer) {
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}
BufferView view_of(const Bytes& bytes) {
    return BufferView(bytes.data(), bytes.size());
}
std::uint32_t body_length(const Buffer& b) {
    return b.data()[1] | b.data()[2] << 8 | b.data()[3] << 16;
}

template <typename Exception, typename F> void expect_throw_text(F f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const Exception& e) {
        EXPECT_EQ(e.what(), text);
    }
}

TEST(FieldEncoding, HandComputedFields) {
    struct Case {
        const char* name;
        void (*write)(Buffer&);
        Bytes expected;
    };
    const Case cases[] = {
        {"id 0, empty payload", [](Buffer& b) { pp::append_field_header(b, 0, 0); }, {0x01, 0x01, 0x00, 0x00, 0x00}},
        {"ping request", [](Buffer& b) { pp::append_integer_field(b, pp::field::message_id, 1); },
         Bytes(pp::ping_request_packet.begin(), pp::ping_request_packet.end())},
        {"integer 0 is an empty payload",
         [](Buffer& b) { pp::append_integer_field(b, pp::field::new_server_port, 0); },
         {0x01, 0x02, 0x00, 0x00, 0x01, 0x39}},
        {"256 in two bytes",
         [](Buffer& b) { pp::append_integer_field(b, 0x39, 256); },
         {0x01, 0x05, 0x00, 0x00, 0x05, 0x39, 0x02, 0x00, 0x01}},
        {"smallest four-byte value",
         [](Buffer& b) { pp::append_integer_field(b, 1, 0x1000000); },
         {0x01, 0x07, 0x00, 0x00, 0x05, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01}},
        {"largest id in three bytes",
         [](Buffer& b) { pp::append_field_header(b, 0xFFFFFF, 0); },
         {0x01, 0x04, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF}},
        {"64-bit packet number",
         [](Buffer& b) { pp::append_uint64_field(b, 34, 0x0102030405060708ULL); },
         {0x01, 0x0B, 0x00, 0x00, 0x05, 0x22, 0x08, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"numbered ping request",
         [](Buffer& b) {
             pp::append_integer_field(b, pp::field::message_id, pp::message::ping_request);
             pp::append_uint8_field(b, pp::field::ping_number, 7);
         },
         {0x01, 0x08, 0x00, 0x00, 0x05, 0x01, 0x01, 0x01, 0x05, 0x1E, 0x01, 0x07}},
        {"text field",
         [](Buffer& b) { pp::append_bytes_field(b, 11, "ab", 2); },
         {0x01, 0x05, 0x00, 0x00, 0x05, 0x0B, 0x02, 'a', 'b'}},
    };
    for (const auto& c : cases) {
        Buffer buffer;
        c.write(buffer);
        EXPECT_EQ(bytes_of(buffer), c.expected) << c.name;
    }
}

// Both writer families produce the same bytes for the same fields.
TEST(FieldEncoding, BufferAndVectorWritersAgree) {
    const std::uint64_t values[] = {0, 1, 0xFF, 0x100, 0xFFFF, 0x10000, 0xFFFFFF, 0x1000000, 0xFFFFFFFF, 1ULL << 40};
    const std::uint32_t ids[] = {0, 1, 0xFF, 0x100, 0xFFFF, 0x10000, 0xFFFFFF};
    Buffer buffer;
    Bytes storage;
    pp::PacketBufferWriter writer(storage);
    for (const auto id : ids) {
        for (const auto value : values) {
            pp::append_uint64_field(buffer, id, value);
            writer.append_integer_field(id, value);
        }
        const Bytes text(static_cast<std::size_t>(id % 300), 'x');
        pp::append_bytes_field(buffer, id, text.data(), text.size());
        writer.append_bytes_field(id, text.data(), text.size());
    }
    storage.resize(writer.length());
    EXPECT_EQ(bytes_of(buffer), storage);
}

TEST(FieldEncoding, RefusedFieldsLeaveTheBufferUnchanged) {
    Buffer buffer;
    pp::append_integer_field(buffer, 1, 3);
    const Bytes before = bytes_of(buffer);

    expect_throw_text<std::invalid_argument>([&] { pp::append_field_header(buffer, 0x1000000, 0); }, "Bad FieldID");
    expect_throw_text<std::length_error>([&] { pp::append_field_header(buffer, 1, 0x1000000); }, "Payload is too big");
    EXPECT_EQ(bytes_of(buffer), before);

    // A body of 0xFFFFF7 bytes of payload plus its 5-byte field header leaves room for exactly 3 more bytes.
    Buffer big;
    pp::append_field_header(big, 1, 0xFFFFF7);
    big.grow_by(0xFFFFF7);
    EXPECT_EQ(body_length(big), 0xFFFFFCu);
    expect_throw_text<std::length_error>([&] { pp::append_field_header(big, 2, 1); }, "TARNOVA_MESSAGE_TOO_LONG");
    pp::append_field_header(big, 0, 0);
    expect_throw_text<std::length_error>([&] { pp::add_message_length(big.data(), 0x100000000ULL); },
                                         "TARNOVA_MESSAGE_TOO_LONG");
}

TEST(FieldEncoding, NonOwningBufferHoldsItsCapacityOnly) {
    std::array<std::uint8_t, 24> storage{};
    Buffer buffer(storage.data(), storage.size());
    // 4 header + 4 message id + 16 bytes: exactly 24.
    pp::append_integer_field(buffer, pp::field::message_id, 1);
    pp::append_integer_field(buffer, pp::field::ping_number, 0xFFFFFFFF);
    pp::append_bytes_field(buffer, 40, "123456", 6);
    ASSERT_EQ(buffer.size(), 24u);
    EXPECT_EQ(buffer.data(), storage.data());
    expect_throw_text<std::logic_error>([&] { pp::append_field_header(buffer, 0, 0); }, "The buffer does not own data");
    EXPECT_EQ(buffer.size(), 24u);
    expect_throw_text<std::logic_error>([&] { buffer.resize(25); }, "The buffer does not own data");
}

TEST(FieldEncoding, InvokeFieldWriterReportsFailureAsOne) {
    Buffer buffer;
    EXPECT_EQ(pp::invoke_field_writer(pp::append_integer_field, buffer, 1u, 1u), 0);
    EXPECT_EQ(pp::invoke_field_writer(pp::append_integer_field, buffer, 0x1000000u, 1u), 1);
}

TEST(FieldEncoding, FindFieldTakesFirstMatchAndKeepsEmptyDistinct) {
    Buffer buffer;
    pp::append_integer_field(buffer, 1, 9);
    pp::append_field_header(buffer, 35, 0);
    pp::append_integer_field(buffer, 34, 5);
    pp::append_integer_field(buffer, 34, 6);
    Bytes packet = bytes_of(buffer);
    // Trailing bytes of a following packet are not part of this one.
    const Bytes next = {0x01, 0x04, 0x00, 0x00, 0x05, 0x3F, 0x01, 0x01};
    packet.insert(packet.end(), next.begin(), next.end());

    const BufferView empty = pp::find_field(view_of(packet), 35);
    EXPECT_TRUE(empty.present());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(pp::read_integer(pp::find_field(view_of(packet), 34), 8), 5u);
    EXPECT_FALSE(pp::find_field(view_of(packet), 63).present());
    EXPECT_FALSE(pp::find_field(view_of(packet), 2).present());
}

TEST(FieldEncoding, IntegerWidths) {
    const Bytes two = {0x00, 0x01};
    EXPECT_EQ(pp::read_integer(view_of(two), 1), 0u);
    EXPECT_EQ(pp::read_integer(view_of(two), 2), 256u);
    const Bytes nine(9, 0xFF);
    EXPECT_EQ(pp::read_integer(view_of(nine), 8), UINT64_MAX);
    EXPECT_EQ(pp::read_integer(view_of(nine), 4), 0xFFFFFFFFu);
    EXPECT_EQ(pp::read_integer(BufferView(), 4), 0u);
}

// Every way a field packet can be broken: the reader reports it and reads nothing outside the view.
TEST(FieldEncoding, MalformedPackets) {
    struct Case {
        const char* name;
        Bytes packet;
        std::int32_t parse_result;
    };
    const Case cases[] = {
        {"empty", {}, libtarnova::err_incomplete_packet},
        {"short header", {0x01, 0x00, 0x00}, libtarnova::err_incomplete_packet},
        {"report kind", {0x02, 0x04, 0x00, 0x00, 0x05, 0x01, 0x01, 0x01}, libtarnova::err_corrupted_packet},
        {"kind 0", {0x00, 0x00, 0x00, 0x00}, libtarnova::err_corrupted_packet},
        {"declared length past the view",
         {0x01, 0x05, 0x00, 0x00, 0x05, 0x01, 0x01, 0x01},
         libtarnova::err_incomplete_packet},
        {"huge declared length", {0x01, 0xFF, 0xFF, 0xFF, 0x05, 0x01, 0x01, 0x01}, libtarnova::err_incomplete_packet},
        {"id bytes past the end", {0x01, 0x02, 0x00, 0x00, 0x03, 0x01}, libtarnova::err_corrupted_packet},
        {"size bytes past the end", {0x01, 0x02, 0x00, 0x00, 0x05, 0x01}, libtarnova::err_corrupted_packet},
        {"payload past the end", {0x01, 0x04, 0x00, 0x00, 0x05, 0x01, 0x05, 0x00}, libtarnova::err_corrupted_packet},
        {"payload past the declared end into following bytes",
         {0x01, 0x03, 0x00, 0x00, 0x05, 0x01, 0x02, 0xAA, 0xBB},
         libtarnova::err_corrupted_packet},
        {"three-byte size past the end",
         {0x01, 0x05, 0x00, 0x00, 0x0D, 0x01, 0xFF, 0xFF, 0xFF},
         libtarnova::err_corrupted_packet},
    };
    for (const auto& c : cases) {
        // A copy of exactly the packet's size, so that the sanitizers see any read past it.
        const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.packet.size() + 1]);
        std::copy(c.packet.begin(), c.packet.end(), exact.get());
        const BufferView view(c.packet.empty() ? nullptr : exact.get(), c.packet.size());
        pp::MessageFields fields;
        EXPECT_EQ(fields.parse(view), c.parse_result) << c.name;
        EXPECT_FALSE(fields.message_id().has_value()) << c.name;
        EXPECT_FALSE(pp::find_field(view, 1).present()) << c.name;
    }
}

TEST(FieldEncoding, FindFieldStopsAtABrokenFieldBeforeTheMatch) {
    // Field 2 claims 9 bytes of a 3-byte remainder; field 1 after it must not be found.
    const Bytes packet = {0x01, 0x07, 0x00, 0x00, 0x05, 0x02, 0x09, 0x05, 0x01, 0x01, 0x01};
    EXPECT_FALSE(pp::find_field(view_of(packet), 1).present());
    // A match before the broken field is still found.
    const Bytes early = {0x01, 0x07, 0x00, 0x00, 0x05, 0x01, 0x01, 0x09, 0x05, 0x02, 0x09};
    EXPECT_EQ(pp::read_integer(pp::find_field(view_of(early), 1), 4), 9u);
}

TEST(FieldEncoding, MessageIdPresence) {
    pp::MessageFields fields;
    const Bytes empty_id = {0x01, 0x02, 0x00, 0x00, 0x01, 0x01};
    ASSERT_EQ(fields.parse(view_of(empty_id)), libtarnova::ok);
    EXPECT_EQ(fields.message_id(), 0u);
    const Bytes no_id = {0x01, 0x04, 0x00, 0x00, 0x05, 0x1E, 0x01, 0x07};
    ASSERT_EQ(fields.parse(view_of(no_id)), libtarnova::ok);
    EXPECT_FALSE(fields.message_id().has_value());
    EXPECT_EQ(fields.integer(pp::field::ping_number, 4), 7u);
    // Bits 4-7 of the descriptor are ignored; identifiers of 64 and above are skipped.
    const Bytes high_bits = {0x01, 0x08, 0x00, 0x00, 0xF5, 0x01, 0x01, 0x04, 0x05, 0x40, 0x01, 0x01};
    ASSERT_EQ(fields.parse(view_of(high_bits)), libtarnova::ok);
    EXPECT_EQ(fields.message_id(), 4u);
}

TEST(Buffer, GrowsExactlyAndMoves) {
    Buffer buffer;
    EXPECT_TRUE(buffer.owns_data());
    EXPECT_FALSE(buffer.view().present());
    buffer.resize(10);
    EXPECT_EQ(buffer.capacity(), 10u);
    buffer.resize(3);
    EXPECT_EQ(buffer.capacity(), 10u);
    buffer.append("xyz", 3);
    EXPECT_EQ(buffer.size(), 6u);
    Buffer moved(std::move(buffer));
    EXPECT_EQ(moved.size(), 6u);
    EXPECT_EQ(buffer.size(), 0u);
    Buffer copy = moved.clone();
    EXPECT_EQ(bytes_of(copy), bytes_of(moved));
    EXPECT_NE(copy.data(), moved.data());
    EXPECT_THROW(moved.grow_by(UINT64_MAX), std::overflow_error);
}

} // namespace
