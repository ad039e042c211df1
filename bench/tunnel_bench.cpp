// Per-packet costs of the tunnel format: building and reading a data message, and cutting packets out of a
// TCP byte stream.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include "base/error_codes.h"
#include "tunnel/message_reader.h"
#include "tunnel/packet_buffer.h"
#include "tunnel/packet_writer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pp = libtarnova::proxy_protocol;
using libtarnova::Buffer;
using libtarnova::BufferView;

namespace {

constexpr std::size_t payload_size = 1400;

const pp::SessionId session{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_BuildDataPacket(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(payload_size, 0x5A);
    std::vector<std::uint8_t> out;
    std::uint64_t number = 0;
    for (auto _ : state) {
        pp::build_data_message(out, session, ++number, BufferView(payload.data(), payload.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload_size));
}
BENCHMARK(BM_BuildDataPacket);

void BM_DecodeDataPacket(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(payload_size, 0x5A);
    std::vector<std::uint8_t> packet;
    pp::build_data_message(packet, session, 123456, BufferView(payload.data(), payload.size()));
    pp::MessageFields fields;
    for (auto _ : state) {
        if (fields.parse(BufferView(packet.data(), packet.size())) != libtarnova::ok) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(fields.message_id());
        benchmark::DoNotOptimize(fields.integer(pp::field::packet_number, pp::packet_number_width));
        benchmark::DoNotOptimize(fields.get(pp::field::payload).data());
        benchmark::DoNotOptimize(fields.flag(pp::field::confirmation_required));
    }
}
BENCHMARK(BM_DecodeDataPacket);

void BM_FindPayloadField(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(payload_size, 0x5A);
    std::vector<std::uint8_t> packet;
    pp::build_data_message(packet, session, 123456, BufferView(payload.data(), payload.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(pp::find_field(BufferView(packet.data(), packet.size()), pp::field::payload));
    }
}
BENCHMARK(BM_FindPayloadField);

// A 1 MiB stream of data packets, received in reads of state.range(0) bytes; each complete packet is cut out
// and its fields read, as the receive loop of a bridge socket does.
void BM_CutPacketsFromStream(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(payload_size, 0x5A);
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> packet;
    for (std::uint64_t number = 1; stream.size() < (1u << 20); ++number) {
        pp::build_data_message(packet, session, number, BufferView(payload.data(), payload.size()));
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    const auto read_size = static_cast<std::uint64_t>(state.range(0));
    Buffer buffer;
    pp::MessageFields fields;
    std::uint64_t packets = 0;
    for (auto _ : state) {
        std::uint64_t offset = 0;
        while (offset < stream.size()) {
            const std::uint64_t held = buffer.size();
            pp::PacketBuffer::prepare_tcp_receive(buffer, held);
            const std::uint64_t k = std::min({read_size, buffer.size() - held, stream.size() - offset});
            std::memcpy(buffer.data() + held, stream.data() + offset, k);
            offset += k;
            buffer.resize(held + k);
            for (;;) {
                const auto found = pp::PacketBuffer::find_complete_packet(buffer);
                if (found.outcome != pp::PacketBuffer::Outcome::complete) {
                    break;
                }
                fields.parse(BufferView(buffer.data(), found.packet.size));
                benchmark::DoNotOptimize(fields.get(pp::field::payload).data());
                pp::PacketBuffer::drop_packet(buffer, found.packet);
                ++packets;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["packets"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CutPacketsFromStream)->Arg(1460)->Arg(16384)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
