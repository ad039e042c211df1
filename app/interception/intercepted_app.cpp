#include "interception/intercepted_app.h"

#include <algorithm>
#include <mutex>

namespace tarnova {

const char* rule_kind_name(uint8_t kind) {
    static const char* const names[] = {"default", "define",   "proxify",  "drop",
                                        "pass",    "redirect", "log_conn", "log_err"};
    return kind < 8 ? names[kind] : "unknown";
}

bool portInRanges(const std::vector<PortRange>& ranges, uint16_t port) {
    if (ranges.empty()) {
        return true;
    }
    for (const PortRange& r : ranges) {
        if (port < r.from || port > r.to) {
            continue;
        }
        if (std::find(r.excepted.begin(), r.excepted.end(), port) != r.excepted.end()) {
            continue; // another range may still admit it
        }
        return true;
    }
    return false;
}

bool InterceptionDatacenter::contains(uint32_t a) const {
    if (a < lowest || a > highest) {
        return false;
    }
    for (const auto& [mask, value] : masks) {
        if (mask == 0xFFFFFFFFu) {
            if (value == 0 || value == a) {
                return true;
            }
        } else if ((a & mask) == (value & mask)) {
            return true;
        }
    }
    return false;
}

bool DomainAddresses::containsIpv4(uint32_t address) const {
    std::shared_lock lock(ipv4_lock);
    return ipv4.count(address) != 0;
}

bool DomainAddresses::containsIpv6(const boost::asio::ip::address_v6& address) const {
    const auto bytes = address.to_bytes();
    std::shared_lock lock(ipv6_lock);
    return ipv6.count(std::string(bytes.begin(), bytes.end())) != 0;
}

} // namespace tarnova
