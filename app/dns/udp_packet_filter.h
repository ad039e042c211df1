#pragma once

// The outbound and inbound datagram hooks that the packet side calls for every intercepted UDP datagram, the
// DNS server first, then the apps. A hook returns a verdict whose values the packet side defines, or nothing
// when it leaves the decision to the others.

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnova {

// The key of an intercepted datagram as seen from this machine. The packet side fills it from its own
// connection key.
struct UdpDatagramKey {
    boost::asio::ip::udp::endpoint local;
    boost::asio::ip::udp::endpoint remote;
    // The local process that owns the socket, when the packet side knows it.
    std::optional<uint32_t> process_id;
};

struct UdpDatagramFilter {
    virtual ~UdpDatagramFilter() = default;
    virtual std::optional<uint32_t> filterOutbound(const UdpDatagramKey& key, const uint8_t* data, size_t size) {
        (void)key, (void)data, (void)size;
        return std::nullopt;
    }
    virtual std::optional<uint32_t> filterInbound(const UdpDatagramKey& key, const uint8_t* data, size_t size) {
        (void)key, (void)data, (void)size;
        return std::nullopt;
    }
};

} // namespace tarnova
