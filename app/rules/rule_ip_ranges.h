#pragma once

// The address ranges of a rule's `remote_ip` value: IPv4 and IPv6 prefixes read from text. The packet side
// has its own prefix index for lookups on every packet; this keeps what a rule record needs: the prefixes
// themselves, the same verdict on bad text, and a plain membership test.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnova {

struct RuleIpPrefix {
    uint8_t version = 4;   // 4 or 6
    uint8_t bitLength = 0; // 0-32 or 0-128
    // Network byte order; IPv4 uses the first 4 bytes. Bits past bitLength are cleared.
    std::array<uint8_t, 16> address{};
    friend bool operator==(const RuleIpPrefix&, const RuleIpPrefix&) = default;
};

class RuleIpRanges {
public:
    enum class AddResult { Added = 0, AlreadyPresent = 1, BadText = 2 };

    // An address with an optional "/" and prefix length; IPv6 when the text holds ":", else IPv4; without a
    // length the whole address. Bad text: an unreadable address, an empty or second "/", a length above the
    // family's width, or an address part of 1024 characters or more.
    AddResult add(std::string_view text);

    // Adds every prefix of the other set not yet held.
    void addFrom(const RuleIpRanges& other);
    void swap(RuleIpRanges& other) noexcept { prefixes_.swap(other.prefixes_); }

    bool containsIpv4(uint32_t hostOrderAddress) const noexcept;
    bool containsIpv6(const std::array<uint8_t, 16>& address) const noexcept;

    const std::vector<RuleIpPrefix>& prefixes() const noexcept { return prefixes_; }
    bool empty() const noexcept { return prefixes_.empty(); }

private:
    bool contains(uint8_t version, const uint8_t* address) const noexcept;
    std::vector<RuleIpPrefix> prefixes_;
};

} // namespace tarnova
