#pragma once

// Translation memory of rewritten destinations: for traffic whose IPv4 destination the program changed on the
// way out, the address the client had really addressed, so that answers get it back as their source. Entries
// unused for 30 s go; the sweep runs from insert at most once every 10 s. No lock: one thread at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace tarnova {

class DnsOverrideNatTable {
public:
    using Clock = std::chrono::steady_clock;

    // The clock is a seam for tests; the product uses the steady clock.
    explicit DnsOverrideNatTable(std::function<Clock::time_point()> now = &Clock::now);

    // Addresses and port exactly as they lie in the packet (network order).
    void insert(uint32_t addressed, uint16_t client_port, uint32_t translated);
    // Writes the addressed address and refreshes the entry when present. Never sweeps.
    bool lookup(uint32_t translated, uint16_t client_port, uint32_t& addressed);
    void expire();
    void sweep();

    size_t size() const { return entries.size(); }

private:
    struct Entry {
        uint32_t addressed;
        Clock::time_point last_use;
    };

    static uint64_t key(uint32_t translated, uint16_t port) { return uint64_t(translated) << 16 | port; }

    std::function<Clock::time_point()> now;
    std::unordered_map<uint64_t, Entry> entries;
    Clock::time_point last_sweep;
};

} // namespace tarnova
