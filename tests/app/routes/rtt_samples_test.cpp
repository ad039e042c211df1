#include "routes/rtt_samples.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace tarnova;
using namespace std::chrono_literals;
using TP = RTT_Sample::time_point;

namespace {

// A fixed instant on a slot boundary (a multiple of 0.5 s), so that offsets name slots plainly.
const TP kStart{std::chrono::seconds(1'700'000'000)};

TP at(RTT_Sample::duration offset) {
    return kStart + offset;
}

std::vector<std::pair<TP, uint16_t>> contents(const RTT_Samples& series) {
    std::vector<std::pair<TP, uint16_t>> out;
    for (const auto& sample : series.snapshot()) {
        out.emplace_back(sample.time, sample.value);
    }
    return out;
}

std::vector<uint16_t> newestFirst(const RTT_Samples& series) {
    std::vector<uint16_t> out;
    series.forEachNewestFirst([&](const RTT_Sample& sample) {
        out.push_back(sample.value);
        return true;
    });
    return out;
}

TEST(RttSamples, WarmUpDropsValuesUntilItsEndAndClearEndsIt) {
    RTT_Samples series(nullptr, 2, false);
    EXPECT_EQ(series.addSample(10, at(0s)), 0);
    EXPECT_EQ(series.addSample(11, at(1s)), 0);
    EXPECT_EQ(series.addSample(12, at(1900ms)), 0);
    EXPECT_EQ(series.addSample(13, at(2s)), 13) << "the first value the warm-up lets through";
    EXPECT_EQ(contents(series), (std::vector<std::pair<TP, uint16_t>>{{at(2s), 13}}));

    QSignalSpy cleared(&series, &RTT_Samples::samplesCleared);
    series.clear();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(series.size(), 0u);
    EXPECT_EQ(series.addSample(14, at(10s)), 14) << "a cleared series stores from its next sample on";
}

TEST(RttSamples, SlotModeStoresEachSlotsHighestValueWhenALaterSlotBegins) {
    struct Case {
        const char* name;
        std::vector<std::pair<RTT_Sample::duration, uint16_t>> input;
        std::vector<std::pair<TP, uint16_t>> stored;
    };
    const std::vector<Case> cases = {
        {"two values in one slot, then the next slot", {{0ms, 30}, {300ms, 45}, {600ms, 20}}, {{at(0ms), 45}}},
        {"an empty slot between", {{100ms, 5}, {1100ms, 7}, {1600ms, 9}}, {{at(0ms), 5}, {at(1000ms), 7}}},
        {"a slot of zeros is never stored", {{0ms, 0}, {600ms, 0}, {1200ms, 8}, {1700ms, 1}}, {{at(1000ms), 8}}},
    };
    for (const auto& c : cases) {
        RTT_Samples series(nullptr, 0, true);
        QSignalSpy added(&series, &RTT_Samples::sampleAdded);
        for (const auto& [offset, value] : c.input) {
            series.addSample(value, at(offset));
        }
        EXPECT_EQ(contents(series), c.stored) << c.name;
        EXPECT_EQ(added.count(), static_cast<int>(c.stored.size())) << c.name;
    }

    // The first example step by step: nothing before the later slot, then the first slot's highest value.
    RTT_Samples series(nullptr, 0, true);
    EXPECT_EQ(series.addSample(30, at(0ms)), 0);
    EXPECT_EQ(series.addSample(45, at(300ms)), 0);
    EXPECT_EQ(series.size(), 0u);
    EXPECT_EQ(series.addSample(20, at(600ms)), 45);
}

TEST(RttSamples, RingKeepsAnHourAndGrowsAgainWhenSamplesComeFaster) {
    RTT_Samples series;
    QSignalSpy added(&series, &RTT_Samples::sampleAdded);
    for (int i = 0; i < 3600; ++i) {
        series.addSample(static_cast<uint16_t>(i % 1000), at(std::chrono::seconds(i)));
    }
    ASSERT_EQ(series.size(), 3600u);
    EXPECT_FALSE(added.last().at(2).toBool());

    series.addSample(7, at(3600s));
    EXPECT_EQ(series.size(), 3600u) << "the 3,601st replaces the oldest";
    EXPECT_TRUE(added.last().at(2).toBool());
    EXPECT_EQ(series.snapshot().front().time, at(1s));
    EXPECT_EQ(series.snapshot().back().time, at(3600s));

    // A burst within the hour of the oldest sample grows the wrapped ring; ring order stays time order.
    series.addSample(8, at(3600s + 100ms));
    series.addSample(9, at(3600s + 200ms));
    EXPECT_EQ(series.size(), 3602u);
    EXPECT_FALSE(added.last().at(2).toBool());
    const auto newest = newestFirst(series);
    EXPECT_EQ((std::vector<uint16_t>(newest.begin(), newest.begin() + 3)), (std::vector<uint16_t>{9, 8, 7}));
    const auto all = series.snapshot();
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.time < b.time; }));
    EXPECT_EQ(all.front().time, at(1s));

    // Iteration stops where the visitor says so.
    int visited = 0;
    series.forEachOldestFirst([&](const RTT_Sample&) { return ++visited < 3; });
    EXPECT_EQ(visited, 3);
}

TEST(RttSamples, ValueAtTakesTheClosestSampleInsideTheWindow) {
    RTT_SamplesGenerator generator;
    EXPECT_EQ(generator.valueAt(0), -1) << "empty series";

    RTT_Samples& series = generator.samples;
    const TP t = at(10s);
    series.addSample(1, t - 5ms);
    series.addSample(2, t - 200us); // older, 0.2 ms away
    series.addSample(3, t + 400us); // newer, 0.4 ms away
    EXPECT_EQ(series.valueAt(t, 1), std::optional<uint16_t>(3)) << "not a whole millisecond closer: newer stays";
    EXPECT_EQ(series.valueAt(t - 4ms, 1), std::nullopt) << "exactly the window away never qualifies";
    EXPECT_EQ(series.valueAt(t - 4ms, 2), std::optional<uint16_t>(1));
    EXPECT_EQ(series.valueAt(t - 2ms, 10), std::optional<uint16_t>(2)) << "1.8 ms beats 2.4 ms and 3 ms";

    const qlonglong ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    EXPECT_EQ(generator.valueAt(ms - 5), 1);
    EXPECT_EQ(generator.valueAt(ms - 50, 10), -1);
}

TEST(RttSamples, GeneratorReEmitsAndQueuedReadersMayReadTheSeries) {
    RTT_SamplesGenerator generator(nullptr, 0, false);
    QSignalSpy added(&generator, &RTT_SamplesGenerator::sampleAdded);
    QSignalSpy cleared(&generator, &RTT_SamplesGenerator::samplesCleared);
    std::size_t seen = 0;
    // The series is locked while it emits: a reader of the same series is connected queued.
    QObject::connect(
        &generator, &RTT_SamplesGenerator::sampleAdded, &generator, [&]() { seen = generator.samples.size(); },
        Qt::QueuedConnection);
    generator.samples.addSample(42, at(0s));
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).value<TP>(), at(0s));
    EXPECT_EQ(added.at(0).at(1).toInt(), 42);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, 1u);
    generator.samples.clear();
    EXPECT_EQ(cleared.count(), 1);
}

TEST(RttSamplesAggregator, MergesHistoryIntoMinimaAndTheirMovingAverage) {
    RTT_SamplesGenerator a, b, between;
    a.samples.addSample(10, at(1s));
    a.samples.addSample(12, at(2s));
    b.samples.addSample(8, at(1s));
    b.samples.addSample(15, at(3s));
    {
        RTT_SamplesAggregator aggregator({&a, &b}, 20);
        EXPECT_EQ(contents(aggregator.minSeries()->samples),
                  (std::vector<std::pair<TP, uint16_t>>{{at(1s), 8}, {at(2s), 12}}));
        EXPECT_EQ(contents(aggregator.smaSeries()->samples),
                  (std::vector<std::pair<TP, uint16_t>>{{at(1s), 8}, {at(2s), 10}}));

        // t=3 was open with 15: a lower value at t=3 wins, an older one changes nothing, a later one publishes.
        a.samples.addSample(14, at(3s));
        a.samples.addSample(1, at(2500ms));
        EXPECT_EQ(aggregator.minSeries()->samples.size(), 2u);
        b.samples.addSample(30, at(4s));
        EXPECT_EQ(contents(aggregator.minSeries()->samples).back(), std::make_pair(at(3s), uint16_t{14}));
        EXPECT_EQ(contents(aggregator.smaSeries()->samples).back(), std::make_pair(at(3s), uint16_t{11})); // 34 / 3
    }

    // A source whose samples fall between another's time points adds its own time points; window 2.
    RTT_SamplesGenerator c;
    c.samples.addSample(20, at(10s));
    c.samples.addSample(40, at(12s));
    c.samples.addSample(60, at(14s));
    between.samples.addSample(30, at(11s));
    between.samples.addSample(50, at(13s));
    RTT_SamplesAggregator mixed({&c, &between}, 2);
    EXPECT_EQ(contents(mixed.minSeries()->samples),
              (std::vector<std::pair<TP, uint16_t>>{{at(10s), 20}, {at(11s), 30}, {at(12s), 40}, {at(13s), 50}}));
    EXPECT_EQ(contents(mixed.smaSeries()->samples),
              (std::vector<std::pair<TP, uint16_t>>{{at(10s), 20}, {at(11s), 25}, {at(12s), 35}, {at(13s), 45}}));
}

TEST(RttSamplesAggregator, WithoutHistoryTheFirstLiveSampleOnlyOpensATimePoint) {
    RTT_SamplesAggregator none({}, 20);
    EXPECT_EQ(none.minSeries()->samples.size(), 0u);

    RTT_SamplesGenerator empty;
    RTT_SamplesAggregator aggregator({&empty}, 20);
    EXPECT_EQ(aggregator.minSeries()->samples.size(), 0u);
    empty.samples.addSample(9, at(1s));
    EXPECT_EQ(aggregator.minSeries()->samples.size(), 0u);
    EXPECT_EQ(aggregator.smaSeries()->samples.size(), 0u);
    empty.samples.addSample(11, at(2s));
    EXPECT_EQ(contents(aggregator.minSeries()->samples), (std::vector<std::pair<TP, uint16_t>>{{at(1s), 9}}));
}

} // namespace
