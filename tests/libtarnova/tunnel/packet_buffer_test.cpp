// Cutting tunnel packets out of a receive buffer the way a bridge socket's receive loop does.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include "base/error_codes.h"
#include "tunnel/packet_buffer.h"
#include "tunnel/packet_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace pp = libtarnova::proxy_protocol;
using libtarnova::Buffer;
using libtarnova::BufferView;
using Outcome = pp::PacketBuffer::Outcome;

namespace {

using Bytes = std::vector<std::uint8_t>;

Buffer buffer_of(const Bytes& bytes) {
    Buffer buffer;
    buffer.append(bytes.data(), bytes.size());
    return buffer;
}

Bytes field_header(std::uint32_t body) {
    return {0x01, static_cast<std::uint8_t>(body), static_cast<std::uint8_t>(body >> 8),
            static_cast<std::uint8_t>(body >> 16)};
}

Bytes report_header(std::uint32_t payload) {
    return {0x02,
            0x00,
            0x00,
            0x0F,
            static_cast<std::uint8_t>(payload >> 24),
            static_cast<std::uint8_t>(payload >> 16),
            static_cast<std::uint8_t>(payload >> 8),
            static_cast<std::uint8_t>(payload)};
}

TEST(PacketBuffer, Search) {
    struct Case {
        const char* name;
        Bytes bytes;
        Outcome outcome;
        std::int32_t kind;
        std::uint64_t size;
        std::uint64_t tail;
    };
    const Case cases[] = {
        {"empty", {}, Outcome::incomplete, 0, 0, 0},
        {"1 byte of a field header", {0x01}, Outcome::incomplete, 0, 0, 0},
        {"3 bytes of a field header", {0x01, 0x00, 0x00}, Outcome::incomplete, 0, 0, 0},
        {"7 bytes of a report header", {0x02, 0, 0, 0x0F, 0, 0, 0}, Outcome::incomplete, 0, 0, 0},
        {"empty field packet", {0x01, 0x00, 0x00, 0x00}, Outcome::complete, 1, 4, 0},
        {"field packet and tail", {0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00}, Outcome::complete, 1, 5, 2},
        {"largest field packet, header only", field_header(1048572), Outcome::incomplete, 0, 0, 0},
        {"field packet one byte too large", field_header(1048573), Outcome::corrupted, 0, 0, 0},
        {"largest field length", field_header(0xFFFFFF), Outcome::corrupted, 0, 0, 0},
        {"largest report packet, header only", report_header(1048568), Outcome::incomplete, 0, 0, 0},
        {"report packet one byte too large", report_header(1048569), Outcome::corrupted, 0, 0, 0},
        {"report length near 2^32", report_header(0xFFFFFFFF), Outcome::corrupted, 0, 0, 0},
        {"first byte 0", {0x00}, Outcome::corrupted, 0, 0, 0},
        {"first byte 3", {0x03, 0x00, 0x00, 0x00}, Outcome::corrupted, 0, 0, 0},
        {"first byte 0xFF", {0xFF}, Outcome::corrupted, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Buffer buffer = buffer_of(c.bytes);
        const auto result = pp::PacketBuffer::find_complete_packet(buffer);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        if (c.outcome == Outcome::complete) {
            EXPECT_EQ(result.packet.kind, c.kind) << c.name;
            EXPECT_EQ(result.packet.size, c.size) << c.name;
            EXPECT_EQ(result.packet.tail, c.tail) << c.name;
        }
    }

    // A whole report packet followed by the start of another one.
    Bytes report = report_header(3);
    report.insert(report.end(), {0x0A, 0x01, 'x', 0x01, 0x04});
    const auto result = pp::PacketBuffer::find_complete_packet(buffer_of(report));
    ASSERT_EQ(result.outcome, Outcome::complete);
    EXPECT_EQ(result.packet.kind, 2);
    EXPECT_EQ(result.packet.size, 11u);
    EXPECT_EQ(result.packet.tail, 2u);
}

TEST(PacketBuffer, DropKeepsTheTailAndTheCapacity) {
    Buffer buffer = buffer_of({0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
    buffer.reserve(64);
    auto found = pp::PacketBuffer::find_complete_packet(buffer);
    ASSERT_EQ(found.outcome, Outcome::complete);
    pp::PacketBuffer::drop_packet(buffer, found.packet);
    EXPECT_EQ(buffer.size(), 3u);
    EXPECT_EQ(buffer.capacity(), 64u);
    EXPECT_EQ(buffer.data()[0], 0x01);

    buffer.append("\0", 1);
    found = pp::PacketBuffer::find_complete_packet(buffer);
    ASSERT_EQ(found.outcome, Outcome::complete);
    EXPECT_EQ(found.packet.tail, 0u);
    pp::PacketBuffer::drop_packet(buffer, found.packet);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 64u);
    // The next receive reads into the whole capacity.
    EXPECT_EQ(pp::PacketBuffer::prepare_tcp_receive(buffer, 0), libtarnova::ok);
    EXPECT_EQ(buffer.size(), 64u);
}

TEST(PacketBuffer, DropRefusesAPacketThatDoesNotDescribeTheBuffer) {
    struct Case {
        std::uint64_t size;
        std::uint64_t tail;
    };
    // An 8-byte buffer: only size + tail == 8 is consistent.
    const Case cases[] = {{9, 0}, {4, 5}, {4, 3}, {2, 0}, {UINT64_MAX, 2}};
    for (const auto& c : cases) {
        Buffer buffer = buffer_of({1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_THROW(pp::PacketBuffer::drop_packet(buffer, {1, c.size, c.tail}), std::out_of_range)
            << c.size << "+" << c.tail;
        EXPECT_EQ(buffer.size(), 8u);
    }
}

TEST(PacketBuffer, TcpReceiveGrowsInStepsUpToTheLimit) {
    Buffer buffer;
    ASSERT_EQ(pp::PacketBuffer::prepare_tcp_receive(buffer, 0), libtarnova::ok);
    EXPECT_EQ(buffer.size(), 1024u);
    EXPECT_EQ(buffer.capacity(), 1024u);
    // Half full: the receive uses the rest of the capacity.
    buffer.resize(500);
    ASSERT_EQ(pp::PacketBuffer::prepare_tcp_receive(buffer, 500), libtarnova::ok);
    EXPECT_EQ(buffer.size(), 1024u);
    // Full: one more step.
    ASSERT_EQ(pp::PacketBuffer::prepare_tcp_receive(buffer, 1024), libtarnova::ok);
    EXPECT_EQ(buffer.size(), 2048u);

    // Full at exactly the packet limit: one last step; full beyond it: refused.
    Buffer big;
    big.resize(pp::max_packet_size);
    ASSERT_EQ(pp::PacketBuffer::prepare_tcp_receive(big, pp::max_packet_size), libtarnova::ok);
    EXPECT_EQ(big.size(), pp::max_packet_size + 1024);
    EXPECT_EQ(pp::PacketBuffer::prepare_tcp_receive(big, big.size()), libtarnova::err_no_buffer_space);
}

// A stream of mixed packets, received in pieces of the given sizes; every packet must come out whole and in
// order, and nothing else.
class StreamFeeder {
public:
    explicit StreamFeeder(const Bytes& stream) : stream_(stream) {}

    // Receives up to n bytes as one TCP read, then cuts out every complete packet. False on corruption.
    bool receive(std::uint64_t n) {
        const std::uint64_t held = buffer_.size();
        if (pp::PacketBuffer::prepare_tcp_receive(buffer_, held) != libtarnova::ok) {
            return false;
        }
        const std::uint64_t k = std::min<std::uint64_t>({n, buffer_.size() - held, stream_.size() - offset_});
        std::memcpy(buffer_.data() + held, stream_.data() + offset_, k);
        offset_ += k;
        buffer_.resize(held + k);
        for (;;) {
            const auto found = pp::PacketBuffer::find_complete_packet(buffer_);
            if (found.outcome == Outcome::corrupted) {
                return false;
            }
            if (found.outcome == Outcome::incomplete) {
                return true;
            }
            packets.emplace_back(buffer_.data(), buffer_.data() + found.packet.size);
            pp::PacketBuffer::drop_packet(buffer_, found.packet);
        }
    }

    bool done() const { return offset_ == stream_.size(); }
    std::uint64_t held() const { return buffer_.size(); }

    std::vector<Bytes> packets;

private:
    const Bytes& stream_;
    std::uint64_t offset_ = 0;
    Buffer buffer_;
};

std::vector<Bytes> sample_packets() {
    std::vector<Bytes> packets;
    const pp::SessionId session{};
    Bytes out;
    for (std::uint64_t i = 1; i <= 6; ++i) {
        const Bytes payload(i * 700, static_cast<std::uint8_t>(i));
        pp::build_data_message(out, session, i, BufferView(payload.data(), payload.size()));
        packets.push_back(out);
        pp::build_confirmation(out, session, i);
        packets.push_back(out);
    }
    packets.emplace_back(pp::ping_response_packet.begin(), pp::ping_response_packet.end());
    Bytes report = report_header(7);
    report.insert(report.end(), {0x0A, 0x05, 'e', 'r', 'r', 'o', 'r'});
    packets.push_back(report);
    packets.push_back(report_header(0));
    packets.push_back(field_header(0));
    // One packet larger than several receive steps.
    pp::build_data_message(out, session, 99, BufferView(Bytes(70000, 0x5A).data(), 70000));
    packets.push_back(out);
    return packets;
}

Bytes join(const std::vector<Bytes>& packets) {
    Bytes stream;
    for (const auto& p : packets) {
        stream.insert(stream.end(), p.begin(), p.end());
    }
    return stream;
}

TEST(PacketBuffer, ByteByByte) {
    const auto packets = sample_packets();
    const Bytes stream = join(packets);
    StreamFeeder feeder(stream);
    while (!feeder.done()) {
        ASSERT_TRUE(feeder.receive(1));
    }
    EXPECT_EQ(feeder.packets, packets);
    EXPECT_EQ(feeder.held(), 0u);
}

TEST(PacketBuffer, RandomSplits) {
    const auto packets = sample_packets();
    const Bytes stream = join(packets);
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::uint64_t> piece(1, seed % 2 == 0 ? 64 : 20000);
        StreamFeeder feeder(stream);
        while (!feeder.done()) {
            ASSERT_TRUE(feeder.receive(piece(random))) << "seed " << seed;
        }
        EXPECT_EQ(feeder.packets, packets) << "seed " << seed;
        EXPECT_EQ(feeder.held(), 0u) << "seed " << seed;
    }
}

TEST(PacketBuffer, CorruptedHeaderStopsTheStream) {
    const auto packets = sample_packets();
    struct Case {
        const char* name;
        Bytes bad;
    };
    const Case cases[] = {
        {"oversized field packet", field_header(1048573)},
        {"oversized report packet", report_header(1048569)},
        {"unknown kind", {0x07, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        Bytes stream = join({packets[0], packets[1]});
        stream.insert(stream.end(), c.bad.begin(), c.bad.end());
        stream.insert(stream.end(), packets[2].begin(), packets[2].end());
        StreamFeeder feeder(stream);
        bool corrupted = false;
        while (!feeder.done() && !corrupted) {
            corrupted = !feeder.receive(3);
        }
        EXPECT_TRUE(corrupted) << c.name;
        // Everything before the bad header was delivered, nothing after it.
        EXPECT_EQ(feeder.packets, (std::vector<Bytes>{packets[0], packets[1]})) << c.name;
    }
}

TEST(PacketBuffer, UdpDatagramIsSearchedWhole) {
    // A 12-byte datagram whose header announces 20 bytes of body: incomplete, dropped by the caller.
    Bytes datagram = field_header(20);
    datagram.resize(12, 0);
    EXPECT_EQ(pp::PacketBuffer::find_complete_packet(BufferView(datagram.data(), datagram.size())).outcome,
              Outcome::incomplete);
}

} // namespace
