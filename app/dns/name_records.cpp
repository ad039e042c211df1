#include "dns/name_records.h"

#include <cstring>

namespace tarnova::domain_name_server {

namespace {
inline size_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<size_t>(h);
}
} // namespace

size_t Ipv4Hash::operator()(const Ipv4Bytes& a) const noexcept {
    uint32_t word;
    std::memcpy(&word, a.data(), 4);
    return mix(word);
}

size_t Ipv6Hash::operator()(const Ipv6Address& a) const noexcept {
    uint64_t hi, lo;
    std::memcpy(&hi, a.bytes.data(), 8);
    std::memcpy(&lo, a.bytes.data() + 8, 8);
    return mix(hi ^ mix(lo) ^ (uint64_t{a.scope_id} << 17));
}

void SniffedRecord::add_ipv4(const Ipv4Bytes& address) {
    std::unique_lock lock(ipv4_mutex);
    ipv4_addresses.insert(address);
}

void SniffedRecord::add_ipv6(const Ipv6Address& address) {
    std::unique_lock lock(ipv6_mutex);
    ipv6_addresses.insert(address);
}

bool SniffedRecord::contains_ipv4(const Ipv4Bytes& address) const {
    std::shared_lock lock(ipv4_mutex);
    return ipv4_addresses.count(address) != 0;
}

bool SniffedRecord::contains_ipv6(const Ipv6Address& address) const {
    std::shared_lock lock(ipv6_mutex);
    return ipv6_addresses.count(address) != 0;
}

size_t SniffedRecord::ipv4_count() const {
    std::shared_lock lock(ipv4_mutex);
    return ipv4_addresses.size();
}

size_t SniffedRecord::ipv6_count() const {
    std::shared_lock lock(ipv6_mutex);
    return ipv6_addresses.size();
}

void SimpleRecord::set_address(uint32_t new_address, Ticks lifetime) {
    const auto now = std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
    std::lock_guard lock(mutex);
    address = new_address;
    expires_at = now + lifetime;
    valid = true;
}

std::optional<uint32_t> SimpleRecord::get_address() const {
    std::lock_guard lock(mutex);
    if (!valid) {
        return std::nullopt;
    }
    return address;
}

std::optional<TimePoint> SimpleRecord::get_expiry() const {
    std::lock_guard lock(mutex);
    if (!valid) {
        return std::nullopt;
    }
    return expires_at;
}

bool SimpleRecord::is_due(TimePoint now, TimePoint& expiry) const {
    std::lock_guard lock(mutex);
    if (!valid) {
        return true;
    }
    expiry = expires_at;
    return expires_at < now;
}

void Event::set_one() {
    {
        std::lock_guard lock(mutex);
        is_set = true;
    }
    condition.notify_one();
}

void Event::set_all() {
    {
        std::lock_guard lock(mutex);
        is_set = true;
    }
    condition.notify_all();
}

bool Event::wait_until(std::chrono::system_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return condition.wait_until(lock, deadline, [this] { return is_set; });
}

void Event::wait() {
    std::unique_lock lock(mutex);
    condition.wait(lock, [this] { return is_set; });
}

} // namespace tarnova::domain_name_server
