#pragma once

// Round-trip-time series for the charts and the route details: a bounded, time-ordered store of samples
// (RTT_Samples), the object that hands one store to other components and to QML (RTT_SamplesGenerator), and the
// per-time-point minimum and its moving average over several series (RTT_SamplesAggregator).

#include <QMetaType>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ratio>
#include <shared_mutex>
#include <vector>

namespace tarnova {

struct RTT_Sample {
    // Wall-clock instants in 100-nanosecond ticks since 1970-01-01 00:00 UTC.
    using duration = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
    using time_point = std::chrono::time_point<std::chrono::system_clock, duration>;

    static time_point now() { return std::chrono::time_point_cast<duration>(std::chrono::system_clock::now()); }

    time_point time{};
    uint16_t value = 0; // ms
};

// Holds about one hour of samples in a ring that stops growing once it spans an hour. Writers take the lock
// exclusively, readers shared; the signals are emitted with the lock held and it is not recursive, so a receiver
// that reads this series must connect queued.
class RTT_Samples : public QObject {
    Q_OBJECT

public:
    using time_point = RTT_Sample::time_point;
    using Visitor = std::function<bool(const RTT_Sample&)>;

    // With a warm-up, values are dropped until that long after the first addSample. In slot mode all values of
    // one 0.5-second slot become one sample carrying the slot's highest value, stored when a later slot begins.
    explicit RTT_Samples(QObject* parent = nullptr, int64_t warmupSeconds = 0, bool slotMode = false);

    // The value stored by this call, or 0 when nothing was stored.
    uint16_t addSample(uint16_t value, std::optional<time_point> time = std::nullopt);
    // Empties the series; the next sample is stored at once (no new warm-up).
    void clear();

    // Visit until the visitor returns false.
    void forEachNewestFirst(const Visitor& visit) const;
    void forEachOldestFirst(const Visitor& visit) const;
    // The value of the sample closest to `t` that is less than `deltaMs` away; an older sample wins over a newer
    // one only when it is at least a whole millisecond closer.
    std::optional<uint16_t> valueAt(time_point t, int64_t deltaMs) const;
    // All samples, oldest first.
    std::vector<RTT_Sample> snapshot() const;
    // Replaces the whole series (oldest first) without a signal.
    void setSamples(std::vector<RTT_Sample>&& samples);

    std::size_t size() const;

    // A series spans at most this long: older samples give way to newer ones.
    static constexpr RTT_Sample::duration kRetention = std::chrono::hours(1);
    static constexpr RTT_Sample::duration kSlot = std::chrono::milliseconds(500);

signals:
    void sampleAdded(tarnova::RTT_Sample::time_point time, int value, bool is_overwrite);
    void samplesCleared();

private:
    const bool slotMode_;
    int64_t warmupSeconds_;
    uint16_t pendingSlotValue_ = 0; // 0: none
    int64_t currentSlot_ = 0;
    std::optional<time_point> storeFrom_;
    mutable std::shared_mutex lock_;
    // A ring: read from oldest_ onwards, wrapping at the end; the newest sample sits just before oldest_.
    std::vector<RTT_Sample> samples_;
    std::size_t oldest_ = 0;
};

// Owns one series and re-emits its signals; produces nothing by itself. Owners add, clear and iterate through
// `samples`; QML reads values through valueAt.
class RTT_SamplesGenerator : public QObject {
    Q_OBJECT

public:
    explicit RTT_SamplesGenerator(QObject* parent = nullptr, int64_t warmupSeconds = 0, bool slotMode = false);

    // The value near `timestampMs` (ms since 1970-01-01 UTC) within `delta` ms; -1 when there is none.
    Q_INVOKABLE int valueAt(qlonglong timestampMs, int delta) const;
    Q_INVOKABLE int valueAt(qlonglong timestampMs) const { return valueAt(timestampMs, 1); }

    RTT_Samples samples;

signals:
    void sampleAdded(tarnova::RTT_Sample::time_point time, int value, bool is_overwrite);
    void samplesCleared();
};

// The lowest value of any source per time point (minSeries) and the mean of the last `window` minima
// (smaSeries). A time point's minimum is published once a later sample arrives; the newest stays open.
// Lives on the GUI thread with its sources.
class RTT_SamplesAggregator : public QObject {
    Q_OBJECT

public:
    RTT_SamplesAggregator(const std::vector<RTT_SamplesGenerator*>& sources, int window, QObject* parent = nullptr);

    RTT_SamplesGenerator* minSeries() const { return minSeries_; }
    RTT_SamplesGenerator* smaSeries() const { return smaSeries_; }

private:
    static constexpr uint16_t kNoMinimum = 65535;

    void onSample(RTT_Sample::time_point time, int value);
    // Pushes a published minimum into the window; returns the window's mean.
    uint16_t pushToWindow(uint16_t minimum);

    RTT_SamplesGenerator* minSeries_;
    RTT_SamplesGenerator* smaSeries_;
    const int window_;
    RTT_Sample::time_point currentTime_{};
    uint16_t currentMinimum_ = kNoMinimum;
    std::deque<uint16_t> windowValues_;
    int32_t windowSum_ = 0;
};

} // namespace tarnova

Q_DECLARE_METATYPE(tarnova::RTT_Sample::time_point)
