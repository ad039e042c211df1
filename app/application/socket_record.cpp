#include "application/socket_record.h"

#include <cstdlib>

namespace tarnova {

void RttStatistics::add(int32_t milliseconds) {
    last = milliseconds;
    hasValue = true;
    minimum = std::min(minimum, milliseconds);
    maximum = std::max(maximum, milliseconds);
    ++count;
    sum += milliseconds;
    if (previous >= 0) {
        jitter += (std::abs(milliseconds - previous) - jitter) * 0.0625;
    }
    previous = milliseconds;
}

Socket::Socket(const libtarnova::BridgePoolSocketStartupInfo& info)
    : socket(info.socket), pool(info.pool), route(info.route), created(info.created), protocol(info.protocol),
      ipVersion(info.ip_version) {}

int64_t Socket::connectionId() const {
    return pool ? static_cast<int64_t>(pool->get_id().value) : -1;
}

} // namespace tarnova
