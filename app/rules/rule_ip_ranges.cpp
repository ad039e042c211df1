#include "rules/rule_ip_ranges.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace tarnova {

namespace {

void clearHostBits(RuleIpPrefix& prefix) {
    const int width = prefix.version == 4 ? 32 : 128;
    for (int bit = prefix.bitLength; bit < width; ++bit) {
        prefix.address[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    }
}

bool samePrefix(const uint8_t* a, const uint8_t* b, int bits) {
    const int bytes = bits / 8;
    if (std::memcmp(a, b, bytes) != 0) {
        return false;
    }
    const int rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<uint8_t>(0xFFu << (8 - rest));
    return (a[bytes] & mask) == (b[bytes] & mask);
}

} // namespace

RuleIpRanges::AddResult RuleIpRanges::add(std::string_view text) {
    RuleIpPrefix prefix;
    prefix.version = text.find(':') != std::string_view::npos ? 6 : 4;
    const int width = prefix.version == 4 ? 32 : 128;

    std::string_view address = text;
    int length = width;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        address = text.substr(0, slash);
        std::string_view bits = text.substr(slash + 1);
        if (bits.empty() || bits.find('/') != std::string_view::npos) {
            return AddResult::BadText;
        }
        auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), length);
        if (error != std::errc() || end != bits.data() + bits.size() || length < 0 || length > width) {
            return AddResult::BadText;
        }
    }
    if (address.empty() || address.size() >= 1024) {
        return AddResult::BadText;
    }
    const std::string zeroTerminated(address);
    if (::inet_pton(prefix.version == 4 ? AF_INET : AF_INET6, zeroTerminated.c_str(), prefix.address.data()) != 1) {
        return AddResult::BadText;
    }
    prefix.bitLength = static_cast<uint8_t>(length);
    clearHostBits(prefix);
    if (std::find(prefixes_.begin(), prefixes_.end(), prefix) != prefixes_.end()) {
        return AddResult::AlreadyPresent;
    }
    prefixes_.push_back(prefix);
    return AddResult::Added;
}

void RuleIpRanges::addFrom(const RuleIpRanges& other) {
    if (&other == this) {
        return;
    }
    for (const auto& prefix : other.prefixes_) {
        if (std::find(prefixes_.begin(), prefixes_.end(), prefix) == prefixes_.end()) {
            prefixes_.push_back(prefix);
        }
    }
}

bool RuleIpRanges::contains(uint8_t version, const uint8_t* address) const noexcept {
    return std::any_of(prefixes_.begin(), prefixes_.end(), [&](const RuleIpPrefix& prefix) {
        return prefix.version == version && samePrefix(prefix.address.data(), address, prefix.bitLength);
    });
}

bool RuleIpRanges::containsIpv4(uint32_t hostOrderAddress) const noexcept {
    const uint8_t bytes[4] = {static_cast<uint8_t>(hostOrderAddress >> 24),
                              static_cast<uint8_t>(hostOrderAddress >> 16), static_cast<uint8_t>(hostOrderAddress >> 8),
                              static_cast<uint8_t>(hostOrderAddress)};
    return contains(4, bytes);
}

bool RuleIpRanges::containsIpv6(const std::array<uint8_t, 16>& address) const noexcept {
    return contains(6, address.data());
}

} // namespace tarnova
