#pragma once

// The wall clock of the slow-proxy window, with an offset that tests move forward instead of waiting. Waits on
// it wake at least every 50 ms, so that a moved clock is noticed promptly.

#include <boost/asio/basic_waitable_timer.hpp>

#include <atomic>
#include <chrono>

namespace tarnova {

struct SlowClock {
    using duration = std::chrono::microseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<SlowClock, duration>;
    static constexpr bool is_steady = false;

    static time_point now() {
        const auto real = std::chrono::duration_cast<duration>(std::chrono::system_clock::now().time_since_epoch());
        return time_point(real + duration(offset().load()));
    }
    static void advance(duration by) { offset() += by.count(); }

private:
    static std::atomic<rep>& offset() {
        static std::atomic<rep> value{0};
        return value;
    }
};

struct SlowClockWaitTraits {
    static SlowClock::duration to_wait_duration(const SlowClock::duration& d) {
        return std::min(d, SlowClock::duration(std::chrono::milliseconds(50)));
    }
    static SlowClock::duration to_wait_duration(const SlowClock::time_point& t) {
        return to_wait_duration(t - SlowClock::now());
    }
};

using SlowTimer = boost::asio::basic_waitable_timer<SlowClock, SlowClockWaitTraits>;

} // namespace tarnova
