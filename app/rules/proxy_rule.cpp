#include "rules/proxy_rule.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace tarnova {

bool PortRangeValue::contains(uint16_t port) const noexcept {
    return port >= from && port <= to && std::find(except.begin(), except.end(), port) == except.end();
}

bool ports_contain(const std::vector<PortRangeValue>& ranges, uint16_t port) noexcept {
    return std::any_of(ranges.begin(), ranges.end(),
                       [port](const PortRangeValue& range) { return range.contains(port); });
}

const char* rule_kind_name(int8_t kind) noexcept {
    switch (kind) {
    case 0:
        return "default";
    case 1:
        return "define";
    case 2:
        return "proxify";
    case 3:
        return "drop";
    case 4:
        return "pass";
    case 5:
        return "redirect";
    case 6:
        return "log_conn";
    case 7:
        return "log_err";
    default:
        return "unknown";
    }
}

uint8_t sum_bridge_counts(const BridgeCounts& counts) noexcept {
    unsigned sum = 0;
    if (counts.protocols & BridgeCounts::Tcp) {
        sum += counts.tcp;
    }
    if (counts.protocols & BridgeCounts::Udp) {
        sum += counts.udp;
    }
    if (counts.protocols & BridgeCounts::Icmp) {
        sum += counts.icmp;
    }
    return static_cast<uint8_t>(sum);
}

namespace {

// A decimal number of up to 64 bits, digits only; false for anything else.
bool readDecimal(std::string_view text, uint64_t& value) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

uint16_t parse_port(std::string_view text) {
    uint64_t value = 0;
    if (!readDecimal(text, value) || value > 65535) {
        throw std::invalid_argument("Cannot convert port to 16-bit unsigned");
    }
    return static_cast<uint16_t>(value);
}

uint8_t parse_uint8(std::string_view text) {
    uint64_t value = 0;
    if (!readDecimal(text, value) || value > 255) {
        throw std::invalid_argument("Cannot convert to 8-bit unsigned");
    }
    return static_cast<uint8_t>(value);
}

uint32_t parse_uint32(std::string_view text) {
    uint64_t value = 0;
    if (!readDecimal(text, value) || value > 0xFFFFFFFFull) {
        throw std::invalid_argument("Cannot convert to 32-bit unsigned");
    }
    return static_cast<uint32_t>(value);
}

} // namespace tarnova
