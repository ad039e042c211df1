// Inflating the initial data: a gzip body of about 5 MB, as the service sends at sign-in.
#include "messages/decompressor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

void append_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Protobuf-shaped records like the initial data's: identifiers, names from a small vocabulary, flags and
// packed address lists, which are the least compressible part.
std::string initial_data_like(std::size_t size) {
    static const std::vector<std::string> names = {"Frankfurt", "Amsterdam", "Ashburn",      "Singapore", "Tokyo",
                                                   "Sao Paulo", "Sydney",    "Johannesburg", "Warsaw",    "Dallas"};
    std::mt19937 generator(7);
    std::string out;
    out.reserve(size + 1024);
    for (std::uint32_t id = 1; out.size() < size; ++id) {
        std::string record;
        record.push_back(0x08);
        append_varint(record, id);
        const std::string& name = names[generator() % names.size()];
        record.push_back(0x1a);
        append_varint(record, name.size());
        record += name;
        record.push_back(0x20);
        append_varint(record, 0x5355 + generator() % 4);
        std::string ranges;
        const std::uint32_t base = generator();
        for (int i = 0, n = static_cast<int>(generator() % 24); i < n; ++i) {
            append_varint(ranges, base + (generator() % 4096) * 256);
        }
        record.push_back(0x12);
        append_varint(record, ranges.size());
        record += ranges;
        out.push_back(0x0a);
        append_varint(out, record.size());
        out += record;
    }
    return out;
}

std::string gzip(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

const std::string& body() {
    static const std::string compressed = gzip(initial_data_like(std::size_t{9} << 20));
    return compressed;
}

void BM_InflateInitialData(benchmark::State& state) {
    const std::string& input = body();
    std::size_t produced = 0;
    for (auto _ : state) {
        std::uint8_t* buffer = nullptr;
        std::size_t size = 0;
        if (libtarnova::Decompressor::inflate(input.data(), input.size(), &buffer, &size) != 0) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
        produced = size;
        std::free(buffer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.counters["gzip_MB"] = static_cast<double>(input.size()) / 1e6;
    state.counters["plain_MB"] = static_cast<double>(produced) / 1e6;
}
BENCHMARK(BM_InflateInitialData)->Unit(benchmark::kMillisecond);

void BM_DecompressToString(benchmark::State& state) {
    const std::string& input = body();
    for (auto _ : state) {
        std::string text = libtarnova::Decompressor::decompress(input);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DecompressToString)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
