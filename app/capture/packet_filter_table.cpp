#include "capture/packet_filter_table.h"

#include <boost/asio/ip/address.hpp>

namespace tarnova {

namespace {

struct Range {
    const char* address;
    int length;
};

constexpr Range kIpv4Special[] = {
    {"0.0.0.0", 8},     {"10.0.0.0", 8},         {"100.64.0.0", 10},  {"127.0.0.0", 8},    {"169.254.0.0", 16},
    {"172.16.0.0", 12}, {"192.0.0.0", 24},       {"192.0.2.0", 24},   {"192.88.99.0", 24}, {"192.168.0.0", 16},
    {"198.18.0.0", 15}, {"198.51.100.0", 24},    {"203.0.113.0", 24}, {"224.0.0.0", 4},    {"233.252.0.0", 24},
    {"240.0.0.0", 4},   {"255.255.255.255", 32},
};

constexpr Range kIpv6Special[] = {
    {"::", 128},         {"::1", 128},  {"::ffff:0:0", 96}, {"::ffff:0:0:0", 96}, {"64:ff9b::", 96},
    {"64:ff9b:1::", 48}, {"100::", 64}, {"2001::", 32},     {"2001:20::", 28},    {"2001:db8::", 32},
    {"2002::", 16},      {"fc00::", 7}, {"fe80::", 10},     {"ff00::", 8},
};

platform::FilterEntry passOutbound(const Range& range, int family) {
    platform::FilterEntry entry;
    entry.direction = platform::kFrameFromStack;
    entry.action = platform::FilterAction::pass;
    entry.family = family;
    entry.prefix_length = range.length;
    const auto address = boost::asio::ip::make_address(range.address);
    if (family == 4) {
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), entry.destination.begin());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), entry.destination.begin());
    }
    return entry;
}

platform::FilterEntry divert(int family, std::uint8_t protocol) {
    platform::FilterEntry entry;
    entry.direction = platform::kFrameFromStack | platform::kFrameFromWire;
    entry.action = platform::FilterAction::divert;
    entry.family = family;
    entry.protocol = protocol;
    return entry;
}

} // namespace

platform::FilterTable buildPacketFilterTable(bool ignore_192168, bool dns_override) {
    platform::FilterTable table;
    if (dns_override) {
        for (const std::uint8_t protocol : {std::uint8_t(17), std::uint8_t(6)}) {
            platform::FilterEntry outgoing = divert(4, protocol);
            outgoing.direction = platform::kFrameFromStack;
            outgoing.destination_port = 53;
            platform::FilterEntry incoming = divert(4, protocol);
            incoming.direction = platform::kFrameFromWire;
            incoming.source_port = 53;
            table.push_back(outgoing);
            table.push_back(incoming);
        }
    }
    for (const Range& range : kIpv4Special) {
        if (!ignore_192168 && range.length == 16 && std::string_view(range.address) == "192.168.0.0") {
            continue;
        }
        table.push_back(passOutbound(range, 4));
    }
    for (const Range& range : kIpv6Special) {
        table.push_back(passOutbound(range, 6));
    }
    table.push_back(divert(4, 6));
    table.push_back(divert(6, 6));
    table.push_back(divert(4, 17));
    table.push_back(divert(6, 17));
    table.push_back(platform::FilterEntry{}); // everything else crosses
    return table;
}

} // namespace tarnova
