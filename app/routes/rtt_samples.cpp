#include "routes/rtt_samples.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace tarnova {

RTT_Samples::RTT_Samples(QObject* parent, int64_t warmupSeconds, bool slotMode)
    : QObject(parent), slotMode_(slotMode), warmupSeconds_(warmupSeconds) {
    qRegisterMetaType<RTT_Sample::time_point>();
}

uint16_t RTT_Samples::addSample(uint16_t value, std::optional<time_point> time) {
    std::unique_lock lock(lock_);
    const time_point now = time ? *time : RTT_Sample::now();
    if (!storeFrom_) {
        storeFrom_ = now + std::chrono::seconds(warmupSeconds_);
    }
    if (now < *storeFrom_) {
        return 0;
    }
    const int64_t slot = now.time_since_epoch().count() / kSlot.count();
    RTT_Sample sample{now, value};
    if (slotMode_) {
        if (slot == currentSlot_) {
            pendingSlotValue_ = std::max(pendingSlotValue_, value);
            return 0;
        }
        if (pendingSlotValue_ == 0) {
            pendingSlotValue_ = value;
            currentSlot_ = slot;
            return 0;
        }
        // The previous slot is complete: its start time with its highest value.
        sample = RTT_Sample{time_point(RTT_Sample::duration(currentSlot_ * kSlot.count())), pendingSlotValue_};
    }

    // The span is measured from the call's time, which in slot mode is later than the stored sample's.
    bool overwrite = false;
    if (!samples_.empty() && now - samples_[oldest_].time >= kRetention) {
        samples_[oldest_] = sample;
        oldest_ = (oldest_ + 1) % samples_.size();
        overwrite = true;
    } else if (oldest_ == 0) {
        samples_.push_back(sample);
    } else {
        samples_.insert(samples_.begin() + static_cast<std::ptrdiff_t>(oldest_), sample);
        ++oldest_;
    }
    emit sampleAdded(sample.time, sample.value, overwrite);

    pendingSlotValue_ = value;
    currentSlot_ = slot;
    return sample.value;
}

void RTT_Samples::clear() {
    std::unique_lock lock(lock_);
    samples_.clear();
    oldest_ = 0;
    pendingSlotValue_ = 0;
    currentSlot_ = 0;
    storeFrom_.reset();
    warmupSeconds_ = 0;
    emit samplesCleared();
}

void RTT_Samples::forEachNewestFirst(const Visitor& visit) const {
    std::shared_lock lock(lock_);
    const std::size_t count = samples_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // From just before the oldest position backwards, wrapping from the first element to the last.
        const std::size_t at = (oldest_ + count - 1 - i) % count;
        if (!visit(samples_[at])) {
            return;
        }
    }
}

void RTT_Samples::forEachOldestFirst(const Visitor& visit) const {
    std::shared_lock lock(lock_);
    const std::size_t count = samples_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!visit(samples_[(oldest_ + i) % count])) {
            return;
        }
    }
}

std::optional<uint16_t> RTT_Samples::valueAt(time_point t, int64_t deltaMs) const {
    const RTT_Sample::duration delta = std::chrono::milliseconds(deltaMs);
    RTT_Sample::duration best = delta;
    std::optional<uint16_t> result;
    forEachNewestFirst([&](const RTT_Sample& sample) {
        if (sample.time > t + delta) {
            return true;
        }
        if (sample.time < t - delta) {
            return false;
        }
        const RTT_Sample::duration distance = sample.time > t ? sample.time - t : t - sample.time;
        if (distance < best) {
            result = sample.value;
            // Whole milliseconds: a later sample must be at least one millisecond closer to win.
            best = std::chrono::duration_cast<std::chrono::milliseconds>(distance);
        }
        return true;
    });
    return result;
}

std::vector<RTT_Sample> RTT_Samples::snapshot() const {
    std::vector<RTT_Sample> copy;
    {
        std::shared_lock lock(lock_);
        copy.reserve(samples_.size());
    }
    forEachOldestFirst([&copy](const RTT_Sample& sample) {
        copy.push_back(sample);
        return true;
    });
    return copy;
}

void RTT_Samples::setSamples(std::vector<RTT_Sample>&& samples) {
    std::unique_lock lock(lock_);
    samples_ = std::move(samples);
    oldest_ = 0;
}

std::size_t RTT_Samples::size() const {
    std::shared_lock lock(lock_);
    return samples_.size();
}

RTT_SamplesGenerator::RTT_SamplesGenerator(QObject* parent, int64_t warmupSeconds, bool slotMode)
    : QObject(parent), samples(nullptr, warmupSeconds, slotMode) {
    connect(&samples, &RTT_Samples::sampleAdded, this, &RTT_SamplesGenerator::sampleAdded);
    connect(&samples, &RTT_Samples::samplesCleared, this, &RTT_SamplesGenerator::samplesCleared);
}

int RTT_SamplesGenerator::valueAt(qlonglong timestampMs, int delta) const {
    const RTT_Sample::time_point t{std::chrono::milliseconds(timestampMs)};
    const auto value = samples.valueAt(t, delta);
    return value ? static_cast<int>(*value) : -1;
}

RTT_SamplesAggregator::RTT_SamplesAggregator(const std::vector<RTT_SamplesGenerator*>& sources, int window,
                                             QObject* parent)
    : QObject(parent), minSeries_(new RTT_SamplesGenerator(this)), smaSeries_(new RTT_SamplesGenerator(this)),
      // The mean divides by the window's fill, which a window below one would leave at zero.
      window_(std::max(window, 1)) {
    struct Cursor {
        std::vector<RTT_Sample> samples;
        std::size_t next = 0;
        bool done() const { return next >= samples.size(); }
    };
    std::vector<Cursor> cursors;
    cursors.reserve(sources.size());
    for (RTT_SamplesGenerator* source : sources) {
        if (source != nullptr) {
            cursors.push_back(Cursor{source->samples.snapshot()});
        }
    }

    auto earliest = [&cursors]() -> std::optional<RTT_Sample::time_point> {
        std::optional<RTT_Sample::time_point> found;
        for (const Cursor& cursor : cursors) {
            if (!cursor.done() && (!found || cursor.samples[cursor.next].time < *found)) {
                found = cursor.samples[cursor.next].time;
            }
        }
        return found;
    };

    std::vector<RTT_Sample> minimumHistory;
    std::vector<RTT_Sample> averageHistory;
    for (auto point = earliest(); point;) {
        currentTime_ = *point;
        currentMinimum_ = kNoMinimum;
        for (Cursor& cursor : cursors) {
            // A source with several samples at one instant gives them all to that one time point, as live.
            while (!cursor.done() && cursor.samples[cursor.next].time == *point) {
                currentMinimum_ = std::min(currentMinimum_, cursor.samples[cursor.next].value);
                ++cursor.next;
            }
        }
        point = earliest();
        if (!point) {
            break; // the last time point stays open
        }
        if (currentMinimum_ != kNoMinimum) {
            minimumHistory.push_back(RTT_Sample{currentTime_, currentMinimum_});
            averageHistory.push_back(RTT_Sample{currentTime_, pushToWindow(currentMinimum_)});
        }
    }
    minSeries_->samples.setSamples(std::move(minimumHistory));
    smaSeries_->samples.setSamples(std::move(averageHistory));

    for (RTT_SamplesGenerator* source : sources) {
        if (source != nullptr) {
            connect(source, &RTT_SamplesGenerator::sampleAdded, this,
                    [this](RTT_Sample::time_point time, int value, bool) { onSample(time, value); });
        }
    }
}

uint16_t RTT_SamplesAggregator::pushToWindow(uint16_t minimum) {
    windowValues_.push_back(minimum);
    windowSum_ += minimum;
    if (windowValues_.size() > static_cast<std::size_t>(window_)) {
        windowSum_ -= windowValues_.front();
        windowValues_.pop_front();
    }
    return static_cast<uint16_t>(static_cast<uint32_t>(windowSum_) / windowValues_.size());
}

void RTT_SamplesAggregator::onSample(RTT_Sample::time_point time, int value) {
    const auto sample = static_cast<uint16_t>(value);
    if (time == currentTime_) {
        currentMinimum_ = std::min(currentMinimum_, sample);
        return;
    }
    if (time < currentTime_) {
        return;
    }
    if (currentMinimum_ != kNoMinimum) {
        minSeries_->samples.addSample(currentMinimum_, currentTime_);
        smaSeries_->samples.addSample(pushToWindow(currentMinimum_), currentTime_);
    }
    currentTime_ = time;
    currentMinimum_ = sample;
}

} // namespace tarnova
