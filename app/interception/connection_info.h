#pragma once

// The key of one intercepted flow: protocol and both endpoints as the game's socket sees them (local = the
// game, remote = the game server). A flat value built for every intercepted segment, so it holds no heap
// storage; both port forms are kept so that packet code compares the network form and everything else the
// host form.

#include "interception/packet_headers.h"

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct sockaddr;

namespace tarnova {

struct ConnectionInfo {
    uint8_t protocol = 0; // 1 ICMP, 6 TCP, 17 UDP
    boost::asio::ip::address local_address;
    boost::asio::ip::address remote_address;
    uint16_t local_port = 0;      // host order
    uint16_t remote_port = 0;     // host order
    uint16_t local_port_net = 0;  // network order
    uint16_t remote_port_net = 0; // network order
    // The IPv4 address inside an IPv4-mapped IPv6 remote address, else 0.0.0.0; never compared or hashed.
    boost::asio::ip::address remote_ipv4;

    ConnectionInfo() = default;
    // Copies both addresses as they are (scope ids included).
    ConnectionInfo(uint8_t protocol, uint16_t local_port, uint16_t remote_port,
                   const boost::asio::ip::address& local_address, const boost::asio::ip::address& remote_address);

    // AF_INET reads both sides as IPv4 socket addresses; any other family as IPv6 ones, with scope id 0.
    static ConnectionInfo fromSockaddrs(uint16_t family, uint8_t protocol, const sockaddr* local,
                                        const sockaddr* remote);
    // direction 1: the frame left this machine (local = source); any other value: it arrived (local =
    // destination).
    static ConnectionInfo fromTcpHeaders(int direction, const PacketHeaders& headers, const uint8_t* tcp);
    static ConnectionInfo fromUdpHeaders(int direction, const PacketHeaders& headers, const uint8_t* udp);

    // Protocol, local address and port, remote address and port; addresses with family, bytes and scope id.
    bool operator==(const ConnectionInfo& other) const noexcept;
    bool operator!=(const ConnectionInfo& other) const noexcept { return !(*this == other); }
    size_t hash() const noexcept;

    // "[UDP] 192.168.1.10:50000 -> 203.0.113.7:3074"
    std::string toString() const;
    // The address rules and ranges are tested against: the IPv4 form of a mapped address, 0.0.0.0 for an
    // unspecified remote, else the remote address itself.
    boost::asio::ip::address matchAddress() const;

    void setPorts(uint16_t local_host_order, uint16_t remote_host_order);
    void deriveRemoteIpv4();
};

using ProxyConn = ConnectionInfo;

// Standard text of the address; an IPv6 scope id, when not zero, as "%" and its number.
std::string addressText(const boost::asio::ip::address& address);

// The address hash the key uses: bytes only, scope id left out.
size_t hashAddress(const boost::asio::ip::address& address) noexcept;

} // namespace tarnova

template <> struct std::hash<tarnova::ConnectionInfo> {
    size_t operator()(const tarnova::ConnectionInfo& key) const noexcept { return key.hash(); }
};
