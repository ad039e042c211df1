#pragma once

// Ping sums of route estimates. Remote pings reach 2147483647 ms, so sums are taken in 64 bits and a sum that
// does not fit saturates: a huge remote ping makes a route look worst, never best.

#include <algorithm>
#include <cstdint>

namespace libtarnova {

inline constexpr int64_t max_route_ping = INT32_MAX;

template <typename... Pings> uint32_t saturated_ping(Pings... pings) {
    const int64_t sum = (int64_t{0} + ... + static_cast<int64_t>(pings));
    return static_cast<uint32_t>(std::clamp<int64_t>(sum, 0, max_route_ping));
}

} // namespace libtarnova
