#pragma once

// What the DNS server knows about names, shared between the thread that learns it and the threads that use
// it: the sniffed addresses of a name or template, one resolved host name, and the resolver's wake-up event.
// Nobody is told when a record changes; readers look at the current contents when they need them.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>

namespace tarnova {

namespace domain_name_server {

// The four address bytes as they stand in a DNS answer.
using Ipv4Bytes = std::array<uint8_t, 4>;

// The sixteen address bytes as in the answer and a scope id (0 for every sniffed address).
struct Ipv6Address {
    std::array<uint8_t, 16> bytes{};
    uint32_t scope_id = 0;
    bool operator==(const Ipv6Address&) const = default;
};

struct Ipv4Hash {
    size_t operator()(const Ipv4Bytes& a) const noexcept;
};
struct Ipv6Hash {
    size_t operator()(const Ipv6Address& a) const noexcept;
};

// The addresses DNS answers gave for one name or template. Addresses are only ever added. Each set has its
// own lock; no operation holds both.
class SniffedRecord {
public:
    void add_ipv4(const Ipv4Bytes& address);
    void add_ipv6(const Ipv6Address& address);
    bool contains_ipv4(const Ipv4Bytes& address) const;
    bool contains_ipv6(const Ipv6Address& address) const;

    size_t ipv4_count() const;
    size_t ipv6_count() const;

private:
    mutable std::shared_mutex ipv4_mutex;
    std::unordered_set<Ipv4Bytes, Ipv4Hash> ipv4_addresses;
    mutable std::shared_mutex ipv6_mutex;
    std::unordered_set<Ipv6Address, Ipv6Hash> ipv6_addresses;
};

// Ticks of 100 ns on the system clock, counted from 1970-01-01 00:00 UTC.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;

// How long a resolved address is kept before it is resolved again.
inline constexpr Ticks kResolvedLifetime = std::chrono::hours(3);

// One host name resolved to an IPv4 address (network byte order, the four bytes read as one word) and resolved
// again when its lifetime has passed. An expired address keeps being returned until a new one replaces it.
class SimpleRecord {
public:
    explicit SimpleRecord(std::string name) : name(std::move(name)) {}

    void set_address(uint32_t address, Ticks lifetime = kResolvedLifetime);
    std::optional<uint32_t> get_address() const;
    std::optional<TimePoint> get_expiry() const;

    // Whether the record is due for resolving at `now`: never resolved, or expired.
    bool is_due(TimePoint now, TimePoint& expiry) const;

    const std::string name;

private:
    mutable std::mutex mutex;
    uint32_t address = 0;
    TimePoint expires_at{};
    bool valid = false;
};

// A one-shot wake-up: once set it stays set, and every later wait returns at once.
class Event {
public:
    void set_one();
    void set_all();
    // True when the event is set, false when the system clock reached the deadline first.
    bool wait_until(std::chrono::system_clock::time_point deadline);
    // Without a deadline.
    void wait();

private:
    bool is_set = false;
    std::condition_variable condition;
    std::mutex mutex;
};

} // namespace domain_name_server

} // namespace tarnova
