#include "interception/dns_override_nat_table.h"

namespace tarnova {

DnsOverrideNatTable::DnsOverrideNatTable(std::function<Clock::time_point()> now) : now(std::move(now)) {
    last_sweep = this->now();
}

void DnsOverrideNatTable::insert(uint32_t addressed, uint16_t client_port, uint32_t translated) {
    expire();
    entries[key(translated, client_port)] = Entry{addressed, now()};
}

bool DnsOverrideNatTable::lookup(uint32_t translated, uint16_t client_port, uint32_t& addressed) {
    const auto found = entries.find(key(translated, client_port));
    if (found == entries.end()) {
        return false;
    }
    addressed = found->second.addressed;
    found->second.last_use = now();
    return true;
}

void DnsOverrideNatTable::expire() {
    const Clock::time_point t = now();
    if (t - last_sweep > std::chrono::nanoseconds(9'999'999'999)) {
        last_sweep = t;
        sweep();
    }
}

void DnsOverrideNatTable::sweep() {
    const Clock::time_point t = now();
    std::erase_if(
        entries, [&](const auto& item) { return t - item.second.last_use > std::chrono::nanoseconds(30'000'000'000); });
}

} // namespace tarnova
