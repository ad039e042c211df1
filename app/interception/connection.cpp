#include "interception/connection.h"

#include "core/log.h"

#include <boost/format.hpp>

#include <cmath>
#include <cstdlib>

namespace tarnova {

namespace {

std::atomic<int64_t> live_connections{0};

int64_t currentSecond() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void RateCounter::add(uint64_t bytes) {
    const int64_t second = currentSecond();
    Slot& slot = ring[size_t(second % int64_t(ring.size()))];
    int64_t seen = slot.second.load();
    if (seen != second && slot.second.compare_exchange_strong(seen, second)) {
        slot.bytes.store(0);
    }
    slot.bytes.fetch_add(bytes);
}

uint64_t RateCounter::recent() const {
    const int64_t now = currentSecond();
    uint64_t total = 0;
    for (const Slot& slot : ring) {
        if (now - slot.second.load() < int64_t(ring.size())) {
            total += slot.bytes.load();
        }
    }
    return total;
}

bool RttSpikeDetector::add_sample(int32_t ms) {
    bool spike = false;
    if (count >= 3) {
        double mean = 0;
        for (size_t i = 0; i < count; ++i) {
            mean += samples[i];
        }
        mean /= double(count);
        double variance = 0;
        for (size_t i = 0; i < count; ++i) {
            variance += (samples[i] - mean) * (samples[i] - mean);
        }
        variance /= double(count);
        spike = ms > mean + 3 * std::sqrt(variance) + 3;
    }
    samples[next] = ms;
    next = (next + 1) % samples.size();
    count = std::min(count + 1, samples.size());
    return spike;
}

Connection::Connection(const libtarnova::CreateConnectionArgs& args, std::shared_ptr<libtarnova::BridgePool> pool,
                       const InterceptedApp* app, std::shared_ptr<const ProxyConnOwner> owner, bool remote_is_ipv6,
                       bool not_main_connection, std::optional<uint32_t> log_duration_ms)
    : id(pool->get_id()), pool(std::move(pool)), app(app), owner(std::move(owner)), protocol(args.protocol),
      is_ipv6(remote_is_ipv6), not_main_connection(not_main_connection), log_duration_ms(log_duration_ms) {
    const int64_t total = ++live_connections;
    logDebug("Constructed Connection (total: " + std::to_string(total) + ")");
}

Connection::~Connection() {
    const int64_t total = --live_connections;
    logDebug("Destructed Connection (total: " + std::to_string(total) + ")");
}

int64_t Connection::liveCount() {
    return live_connections.load();
}

void Connection::setEndpoints(const ConnectionInfo& info) {
    local_address = info.local_address;
    local_port = info.local_port;
    remote_address = info.remote_address;
    remote_port = info.remote_port;
    remote_ipv4 = info.remote_ipv4;
}

void Connection::addPingSample(int32_t ms) {
    std::lock_guard lock(ping_mutex);
    if (pings.count > 0) {
        pings.jitter += (std::abs(ms - pings.previous) - pings.jitter) / 16;
        pings.minimum = std::min(pings.minimum, ms);
        pings.maximum = std::max(pings.maximum, ms);
    } else {
        pings.minimum = pings.maximum = ms;
    }
    pings.previous = ms;
    ++pings.count;
    pings.sum += ms;
}

PingStatistics Connection::pingStatistics() const {
    std::lock_guard lock(ping_mutex);
    return pings;
}

} // namespace tarnova
