// Round-trip-time series: the cost of one sample in a series that has wrapped (an hour at one sample a second),
// with the heap allocations per sample counted, in plain and slot mode; a lookup near the newest end; and one
// live sample through an aggregator of four routes.

#include "routes/rtt_samples.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> allocations{0};

} // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using tarnova::RTT_Sample;
using tarnova::RTT_Samples;
using namespace std::chrono_literals;

const RTT_Sample::time_point kStart{std::chrono::seconds(1'700'000'000)};

// One sample per `step`, continuing where filling an hour left off.
void addToWrappedSeries(benchmark::State& state, bool slotMode, RTT_Sample::duration step) {
    RTT_Samples series(nullptr, 0, slotMode);
    RTT_Sample::time_point t = kStart;
    for (auto end = kStart + 2h; t < end; t += step) {
        series.addSample(40, t);
    }
    const uint64_t before = allocations.load();
    uint16_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(series.addSample(static_cast<uint16_t>(30 + (value++ & 15)), t));
        t += step;
    }
    state.counters["allocs_per_sample"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
    state.counters["samples_kept"] = static_cast<double>(series.size());
}

void BM_AddSampleWrappedPlain(benchmark::State& state) {
    addToWrappedSeries(state, false, 1s);
}
BENCHMARK(BM_AddSampleWrappedPlain);

// A bridge socket's series: two round trips per half-second slot.
void BM_AddSampleWrappedSlotMode(benchmark::State& state) {
    addToWrappedSeries(state, true, 250ms);
}
BENCHMARK(BM_AddSampleWrappedSlotMode);

void BM_ValueAtNearTheNewest(benchmark::State& state) {
    RTT_Samples series;
    for (int i = 0; i < 7200; ++i) {
        series.addSample(static_cast<uint16_t>(i & 63), kStart + i * 500ms);
    }
    const auto t = kStart + 7190 * 500ms + 3ms;
    for (auto _ : state) {
        benchmark::DoNotOptimize(series.valueAt(t, 250));
    }
}
BENCHMARK(BM_ValueAtNearTheNewest);

void BM_AggregatorLiveSample(benchmark::State& state) {
    std::vector<tarnova::RTT_SamplesGenerator*> sources;
    std::vector<std::unique_ptr<tarnova::RTT_SamplesGenerator>> owned;
    for (int i = 0; i < 4; ++i) {
        owned.push_back(std::make_unique<tarnova::RTT_SamplesGenerator>());
        sources.push_back(owned.back().get());
    }
    tarnova::RTT_SamplesAggregator aggregator(sources, 20);
    RTT_Sample::time_point t = kStart;
    std::size_t turn = 0;
    for (auto _ : state) {
        // Each source in turn at the same time point, then the next point.
        sources[turn]->samples.addSample(static_cast<uint16_t>(20 + turn), t);
        if (++turn == sources.size()) {
            turn = 0;
            t += 500ms;
        }
    }
}
BENCHMARK(BM_AggregatorLiveSample);

} // namespace

BENCHMARK_MAIN();
