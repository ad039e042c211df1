// Every tunnel message built and read back; exact bytes of hand-computed ones; report packets and error
// reports.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include "base/error_codes.h"
#include "tunnel/message_reader.h"
#include "tunnel/packet_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pp = libtarnova::proxy_protocol;
using libtarnova::Buffer;
using libtarnova::BufferView;

namespace {

using Bytes = std::vector<std::uint8_t>;

BufferView view_of(const Bytes& bytes) {
    return BufferView(bytes.data(), bytes.size());
}
std::string text_of(BufferView view) {
    return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}

pp::SessionId test_session() {
    pp::SessionId session{};
    for (std::size_t i = 0; i < session.size(); ++i) {
        session[i] = static_cast<std::uint8_t>(i);
    }
    return session;
}

Bytes head_bytes(std::uint8_t message_id) {
    Bytes head = {0x05, 0x01, 0x01, message_id, 0x05, 0x02, 0x01, 0x02, 0x05, 0x03, 0x10};
    for (std::uint8_t i = 0; i < 16; ++i) {
        head.push_back(i);
    }
    return head;
}

Bytes packet(const Bytes& body) {
    Bytes out = {0x01, static_cast<std::uint8_t>(body.size()), static_cast<std::uint8_t>(body.size() >> 8),
                 static_cast<std::uint8_t>(body.size() >> 16)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TunnelMessages, HandComputedBytes) {
    const auto session = test_session();
    Bytes out;

    pp::build_data_message(out, session, 1, BufferView(reinterpret_cast<const std::uint8_t*>("hi"), 2));
    EXPECT_EQ(out, packet(concat(head_bytes(9),
                                 {0x05, 0x22, 0x01, 0x01, 0x05, 0x23, 0x02, 'h', 'i', 0x05, 0x25, 0x01, 0x01})));
    EXPECT_EQ(out.size(), 44u);

    pp::build_confirmation(out, session, 258);
    EXPECT_EQ(out, packet(concat(head_bytes(10), {0x05, 0x2B, 0x02, 0x02, 0x01})));

    pp::build_retransmission_request(out, session, 0, 70000);
    EXPECT_EQ(out, packet(concat(head_bytes(13), {0x01, 0x32, 0x05, 0x33, 0x03, 0x70, 0x11, 0x01})));

    pp::build_control_message(out, session, pp::message::tcp_fin);
    EXPECT_EQ(out, packet(head_bytes(11)));
}

TEST(TunnelMessages, OutboundRoundTrips) {
    const auto session = test_session();
    const Bytes payload(1400, 0xA5);
    pp::MessageFields fields;
    Bytes out;

    const std::uint32_t controls[] = {pp::message::keep_alive_request, pp::message::keep_alive_response,
                                      pp::message::tcp_fin, pp::message::tcp_rst};
    for (const auto id : controls) {
        pp::build_control_message(out, session, id);
        ASSERT_EQ(fields.parse(view_of(out)), libtarnova::ok);
        EXPECT_EQ(fields.message_id(), id);
        EXPECT_EQ(fields.integer(pp::field::fs, 1), pp::fs_value);
        EXPECT_EQ(Bytes(fields.get(pp::field::session_gid).data(), fields.get(pp::field::session_gid).data() + 16),
                  Bytes(session.begin(), session.end()));
    }

    const std::uint64_t numbers[] = {0, 1, 255, 256, 0xFFFFFFFFULL, 0x100000000ULL, UINT64_MAX};
    for (const auto number : numbers) {
        pp::build_data_message(out, session, number, view_of(payload));
        ASSERT_EQ(fields.parse(view_of(out)), libtarnova::ok);
        EXPECT_EQ(fields.message_id(), pp::message::data);
        EXPECT_EQ(fields.integer(pp::field::packet_number, pp::packet_number_width), number);
        EXPECT_EQ(Bytes(fields.get(pp::field::payload).data(), fields.get(pp::field::payload).data() + 1400), payload);
        EXPECT_TRUE(fields.flag(pp::field::confirmation_required));

        pp::build_confirmation(out, session, number);
        ASSERT_EQ(fields.parse(view_of(out)), libtarnova::ok);
        EXPECT_EQ(fields.message_id(), pp::message::confirmation);
        EXPECT_TRUE(fields.has(pp::field::confirmed_packet_number));
        EXPECT_EQ(fields.integer(pp::field::confirmed_packet_number, 8), number);

        pp::build_retransmission_request(out, session, number, number / 2);
        ASSERT_EQ(fields.parse(view_of(out)), libtarnova::ok);
        EXPECT_EQ(fields.message_id(), pp::message::retransmission_request);
        EXPECT_EQ(fields.integer(pp::field::first_expected_packet_number, 8), number);
        EXPECT_EQ(fields.integer(pp::field::last_expected_packet_number, 8), number / 2);
    }

    for (const bool community : {false, true}) {
        const pp::ProcessInformationFields info{77, community, 1234, "game.exe", 4242};
        pp::build_process_information(out, session, info);
        ASSERT_EQ(fields.parse(view_of(out)), libtarnova::ok);
        EXPECT_EQ(fields.message_id(), pp::message::process_information);
        EXPECT_EQ(fields.integer(pp::field::app_id, 4), 77u);
        EXPECT_EQ(fields.has(pp::field::community_server_id), community);
        EXPECT_EQ(fields.integer(pp::field::community_server_id, 4), community ? 1234u : 0u);
        EXPECT_EQ(text_of(fields.get(pp::field::process_name)), "game.exe");
        EXPECT_EQ(fields.integer(pp::field::process_id, 4), 4242u);
    }
}

TEST(TunnelMessages, ReusedStorageKeepsItsMemory) {
    const auto session = test_session();
    const Bytes payload(1400, 1);
    Bytes out;
    pp::build_data_message(out, session, 1, view_of(payload));
    const auto* memory = out.data();
    const auto capacity = out.capacity();
    pp::build_confirmation(out, session, 1);
    pp::build_data_message(out, session, 2, view_of(payload));
    EXPECT_EQ(out.data(), memory);
    EXPECT_EQ(out.capacity(), capacity);
}

// Inbound messages as a bridge writes them, read as the pool's dispatch reads them.
TEST(TunnelMessages, InboundRoundTrips) {
    struct Case {
        std::uint32_t message_id;
        std::uint32_t field_id;
        std::uint64_t value;
        unsigned width;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {pp::message::connection_setup_response, pp::field::setup_status, 3, pp::setup_status_width, 3},
        {pp::message::connection_setup_response, pp::field::setup_status, 0, pp::setup_status_width, 0},
        {pp::message::server_port_changed, pp::field::new_server_port, 27015, pp::port_width, 27015},
        // A port field wider than 16 bits is read with its low two bytes.
        {pp::message::server_port_changed, pp::field::new_server_port, 0x10050, pp::port_width, 0x50},
        {pp::message::ping_response, pp::field::ping_number, 200, 4, 200},
        {pp::message::data, pp::field::packet_number, 1ULL << 40, pp::packet_number_width, 1ULL << 40},
    };
    for (const auto& c : cases) {
        Buffer buffer;
        pp::append_integer_field(buffer, pp::field::message_id, c.message_id);
        pp::append_uint64_field(buffer, c.field_id, c.value);
        pp::MessageFields fields;
        ASSERT_EQ(fields.parse(buffer.view()), libtarnova::ok);
        EXPECT_EQ(fields.message_id(), c.message_id);
        EXPECT_EQ(fields.integer(c.field_id, c.width), c.expected) << c.field_id;
    }

    pp::MessageFields fields;
    const Bytes fixed[] = {Bytes(pp::ping_request_packet.begin(), pp::ping_request_packet.end()),
                           Bytes(pp::ping_response_packet.begin(), pp::ping_response_packet.end()),
                           Bytes(pp::routing_packet.begin(), pp::routing_packet.end())};
    const std::uint32_t fixed_ids[] = {pp::message::ping_request, pp::message::ping_response,
                                       pp::message::routing_packet};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(fields.parse(view_of(fixed[i])), libtarnova::ok);
        EXPECT_EQ(fields.message_id(), fixed_ids[i]);
    }
}

TEST(TunnelMessages, VectorWriterRefusals) {
    Bytes storage;
    pp::PacketBufferWriter writer(storage);
    writer.append_integer_field(1, 9);
    const std::size_t length = writer.length();
    EXPECT_THROW(
        {
            try {
                writer.append_field_header(0x1000000, 0);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Field ID must fit in 3 bytes");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(
        {
            try {
                writer.append_field_header(1, 0x1000000);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Payload size must fit in 3 bytes");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(writer.length(), length);

    // The pool's texts for a failed head.
    const pp::SessionId session{};
    Bytes full;
    pp::PacketBufferWriter filled(full);
    filled.append_field_header(1, 0xFFFFF4);
    filled.append_raw(Bytes(0xFFFFF4, 0).data(), 0xFFFFF4);
    try {
        pp::write_message_head(filled, 9, session);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot add FS");
    }
}

TEST(ReportPackets, HeaderAndErrorText) {
    // Error report: field 1 "hello", surrounded by fields of every other wire type.
    const Bytes body = {0x10, 0x96, 0x01,                           // field 2 varint
                        0x0A, 0x05, 'h',  'e', 'l', 'l', 'o',       // field 1 text
                        0x19, 1,    2,    3,   4,   5,   6,   7, 8, // field 3 fixed64
                        0x25, 1,    2,    3,   4,                   // field 4 fixed32
                        0x2A, 0x02, 'x',  'y',                      // field 5 bytes
                        0x0A, 0x00};                                // field 1 again, empty
    Bytes report = {0x02, 0xEE, 0x00, 0x0F, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(body.size())};
    report.insert(report.end(), body.begin(), body.end());
    report.push_back(0x01); // start of the next packet: not part of this one

    pp::ReportPacket parsed;
    ASSERT_TRUE(pp::read_report_packet(view_of(report), parsed).ok());
    EXPECT_EQ(parsed.code, pp::error_report_code);
    EXPECT_EQ(parsed.payload.size(), body.size());
    std::vector<std::string> texts;
    EXPECT_EQ(pp::read_error_report(parsed.payload, [&](BufferView text) { texts.push_back(text_of(text)); }),
              libtarnova::ok);
    EXPECT_EQ(texts, (std::vector<std::string>{"hello", ""}));

    const Bytes short_header = {0x02, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00};
    EXPECT_STREQ(pp::read_report_packet(view_of(short_header), parsed).what(),
                 "Buffer is too short to contain a packet header");
    const Bytes short_body = {0x02, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x05, 0x0A, 0x03, 'a', 'b'};
    EXPECT_STREQ(pp::read_report_packet(view_of(short_body), parsed).what(),
                 "Buffer is too short to get specified message boundaries");
    const Bytes huge = {0x02, 0x00, 0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0A};
    EXPECT_TRUE(pp::read_report_packet(view_of(huge), parsed).failed());
    const Bytes empty = {0x02, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00};
    ASSERT_TRUE(pp::read_report_packet(view_of(empty), parsed).ok());
    int calls = 0;
    EXPECT_EQ(pp::read_error_report(parsed.payload, [&](BufferView) { ++calls; }), libtarnova::ok);
    EXPECT_EQ(calls, 0);
}

TEST(ReportPackets, MalformedErrorReports) {
    struct Case {
        const char* name;
        Bytes payload;
        std::int32_t result;
        int texts;
    };
    const Case cases[] = {
        {"ten-byte varint is the longest allowed",
         {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x0A, 0x00},
         libtarnova::ok,
         1},
        {"eleven-byte varint",
         {0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
         libtarnova::err_invalid_remote_data,
         0},
        {"eleven-byte length",
         {0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         libtarnova::err_invalid_remote_data,
         0},
        {"eleven-byte tag",
         {0x8A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         libtarnova::err_invalid_remote_data,
         0},
        {"varint cut", {0x10, 0x80}, libtarnova::err_unexpected_end, 0},
        {"tag cut", {0x0A, 0x01, 'a', 0x80}, libtarnova::err_unexpected_end, 1},
        {"length past the end", {0x0A, 0x05, 'a'}, libtarnova::err_bad_array_length, 0},
        {"huge length", {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}, libtarnova::err_bad_array_length, 0},
        {"fixed32 cut", {0x25, 0x01, 0x02}, libtarnova::err_unexpected_end, 0},
        {"fixed64 cut", {0x19, 1, 2, 3, 4, 5, 6, 7}, libtarnova::err_unexpected_end, 0},
        {"group start", {0x0B}, libtarnova::err_bad_wire_type, 0},
        {"wire type 7", {0x0F}, libtarnova::err_bad_wire_type, 0},
        {"field 1 as a varint", {0x08, 0x05, 'a', 'b', 'c', 'd', 'e'}, libtarnova::err_bad_wire_type, 0},
        {"field number 0", {0x02, 0x00}, libtarnova::err_invalid_remote_data, 0},
        {"reserved field number", {0xC2, 0xA3, 0x09, 0x00}, libtarnova::err_invalid_remote_data, 0},
    };
    for (const auto& c : cases) {
        int texts = 0;
        EXPECT_EQ(pp::read_error_report(view_of(c.payload), [&](BufferView) { ++texts; }), c.result) << c.name;
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

} // namespace
