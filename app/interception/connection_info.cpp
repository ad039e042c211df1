#include "interception/connection_info.h"

#include <boost/endian/conversion.hpp>
#include <fmt/format.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace tarnova {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

uint64_t hashMix(uint64_t x) {
    x ^= x >> 32;
    x *= 0xe9846af9b1a615dULL;
    x ^= x >> 32;
    x *= 0xe9846af9b1a615dULL;
    x ^= x >> 28;
    return x;
}

void hashCombine(uint64_t& seed, uint64_t value) {
    seed = hashMix(seed + 0x9e3779b9 + value);
}

address v4FromNetwork(const uint8_t* bytes) {
    address_v4::bytes_type b;
    std::memcpy(b.data(), bytes, 4);
    return address_v4(b);
}

address v6FromBytes(const uint8_t* bytes) {
    address_v6::bytes_type b;
    std::memcpy(b.data(), bytes, 16);
    return address_v6(b, 0);
}

uint16_t read16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

ConnectionInfo fromTransport(uint8_t protocol, int direction, const PacketHeaders& headers, const uint8_t* ports) {
    ConnectionInfo key;
    key.protocol = protocol;
    address source = address_v4();
    address destination = address_v4();
    if (headers.ipv4) {
        source = v4FromNetwork(headers.ipv4 + 12);
        destination = v4FromNetwork(headers.ipv4 + 16);
    } else if (headers.ipv6) {
        source = v6FromBytes(headers.ipv6 + 8);
        destination = v6FromBytes(headers.ipv6 + 24);
    }
    const uint16_t source_port = read16(ports);
    const uint16_t destination_port = read16(ports + 2);
    if (direction == 1) {
        key.local_address = source;
        key.remote_address = destination;
        key.setPorts(source_port, destination_port);
    } else {
        key.local_address = destination;
        key.remote_address = source;
        key.setPorts(destination_port, source_port);
    }
    key.deriveRemoteIpv4();
    return key;
}

} // namespace

ConnectionInfo::ConnectionInfo(uint8_t protocol, uint16_t local_port, uint16_t remote_port,
                               const boost::asio::ip::address& local_address,
                               const boost::asio::ip::address& remote_address)
    : protocol(protocol), local_address(local_address), remote_address(remote_address) {
    setPorts(local_port, remote_port);
    deriveRemoteIpv4();
}

void ConnectionInfo::setPorts(uint16_t local_host_order, uint16_t remote_host_order) {
    local_port = local_host_order;
    remote_port = remote_host_order;
    local_port_net = boost::endian::native_to_big(local_host_order);
    remote_port_net = boost::endian::native_to_big(remote_host_order);
}

void ConnectionInfo::deriveRemoteIpv4() {
    remote_ipv4 = address_v4();
    if (remote_address.is_v6()) {
        const address_v6 v6 = remote_address.to_v6();
        if (v6.is_v4_mapped()) {
            remote_ipv4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
        }
    }
}

ConnectionInfo ConnectionInfo::fromSockaddrs(uint16_t family, uint8_t protocol, const sockaddr* local,
                                             const sockaddr* remote) {
    ConnectionInfo key;
    key.protocol = protocol;
    if (family == AF_INET) {
        sockaddr_in l, r;
        std::memcpy(&l, local, sizeof(l));
        std::memcpy(&r, remote, sizeof(r));
        key.local_address = v4FromNetwork(reinterpret_cast<const uint8_t*>(&l.sin_addr));
        key.remote_address = v4FromNetwork(reinterpret_cast<const uint8_t*>(&r.sin_addr));
        key.setPorts(ntohs(l.sin_port), ntohs(r.sin_port));
    } else {
        sockaddr_in6 l, r;
        std::memcpy(&l, local, sizeof(l));
        std::memcpy(&r, remote, sizeof(r));
        key.local_address = v6FromBytes(l.sin6_addr.s6_addr);
        key.remote_address = v6FromBytes(r.sin6_addr.s6_addr);
        key.setPorts(ntohs(l.sin6_port), ntohs(r.sin6_port));
    }
    key.deriveRemoteIpv4();
    return key;
}

ConnectionInfo ConnectionInfo::fromTcpHeaders(int direction, const PacketHeaders& headers, const uint8_t* tcp) {
    return fromTransport(6, direction, headers, tcp);
}

ConnectionInfo ConnectionInfo::fromUdpHeaders(int direction, const PacketHeaders& headers, const uint8_t* udp) {
    return fromTransport(17, direction, headers, udp);
}

bool ConnectionInfo::operator==(const ConnectionInfo& other) const noexcept {
    // boost's address equality compares family, bytes and the IPv6 scope id.
    return protocol == other.protocol && local_address == other.local_address && local_port == other.local_port &&
           remote_address == other.remote_address && remote_port == other.remote_port;
}

size_t hashAddress(const boost::asio::ip::address& a) noexcept {
    uint64_t bytes_hash = 0;
    if (a.is_v4()) {
        for (uint8_t b : a.to_v4().to_bytes()) {
            hashCombine(bytes_hash, b);
        }
    } else if (a.is_v6()) {
        for (uint8_t b : a.to_v6().to_bytes()) {
            hashCombine(bytes_hash, b);
        }
    } else {
        return 0;
    }
    uint64_t seed = 0;
    hashCombine(seed, bytes_hash);
    return size_t(seed);
}

size_t ConnectionInfo::hash() const noexcept {
    uint64_t seed = 0;
    hashCombine(seed, protocol == 6 ? 1 : 0);
    hashCombine(seed, hashAddress(local_address));
    hashCombine(seed, local_port);
    hashCombine(seed, hashAddress(remote_address));
    hashCombine(seed, remote_port);
    return size_t(seed);
}

std::string addressText(const boost::asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().scope_id() != 0) {
        // boost would name a link-local scope by its interface; logs and keys want the number.
        address_v6 plain = a.to_v6();
        const unsigned long scope = plain.scope_id();
        plain.scope_id(0);
        return plain.to_string() + "%" + std::to_string(scope);
    }
    return a.to_string();
}

std::string ConnectionInfo::toString() const {
    const char* name = protocol == 1 ? "ICMP" : protocol == 6 ? "TCP" : protocol == 17 ? "UDP" : "?";
    return fmt::format("[{}] {}:{} -> {}:{}", name, addressText(local_address), local_port, addressText(remote_address),
                       remote_port);
}

boost::asio::ip::address ConnectionInfo::matchAddress() const {
    if (!remote_ipv4.is_unspecified()) {
        return remote_ipv4;
    }
    if (remote_address.is_unspecified()) {
        return address_v4();
    }
    return remote_address;
}

} // namespace tarnova
