#include "interception/address_conversion.h"

#include <arpa/inet.h>

namespace tarnova {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

address_v6 v6FromBytes(const uint8_t* bytes) {
    address_v6::bytes_type b;
    std::memcpy(b.data(), bytes, 16);
    return address_v6(b, 0);
}

} // namespace

QHostAddress toQHostAddress(const address& a) {
    if (a.is_v4()) {
        return QHostAddress(a.to_v4().to_uint());
    }
    if (a.is_v6()) {
        const auto bytes = a.to_v6().to_bytes();
        return QHostAddress(bytes.data());
    }
    return QHostAddress();
}

bool toAsioAddress(const QHostAddress& from, address& to, std::string* error) {
    if (from.isNull()) {
        to = address_v4();
        return true;
    }
    switch (from.protocol()) {
    case QAbstractSocket::IPv6Protocol: {
        const Q_IPV6ADDR raw = from.toIPv6Address();
        to = v6FromBytes(raw.c);
        return true;
    }
    case QAbstractSocket::IPv4Protocol: {
        bool ok = false;
        const quint32 value = from.toIPv4Address(&ok);
        if (!ok) {
            if (error) {
                *error = "Cannot convert source address to IPv4";
            }
            return false;
        }
        to = address_v4(value);
        return true;
    }
    default:
        if (error) {
            *error = "Unknown type of source address";
        }
        return false;
    }
}

bool toSockaddr(const QHostAddress& from, SockaddrInet& to) {
    switch (from.protocol()) {
    case QAbstractSocket::IPv4Protocol: {
        bool ok = false;
        const quint32 value = from.toIPv4Address(&ok);
        if (!ok) {
            return false;
        }
        std::memset(&to, 0, sizeof(to));
        to.Ipv4.sin_family = AF_INET;
        to.Ipv4.sin_addr.s_addr = htonl(value);
        return true;
    }
    case QAbstractSocket::IPv6Protocol: {
        const Q_IPV6ADDR raw = from.toIPv6Address();
        std::memset(&to, 0, sizeof(to));
        to.Ipv6.sin6_family = AF_INET6;
        std::memcpy(to.Ipv6.sin6_addr.s6_addr, raw.c, 16);
        to.Ipv6.sin6_scope_id = 0;
        return true;
    }
    default:
        return false;
    }
}

bool fromSockaddrInet(const SockaddrInet& from, QHostAddress& to) {
    if (from.si_family == AF_INET) {
        to = QHostAddress(ntohl(from.Ipv4.sin_addr.s_addr));
        return true;
    }
    if (from.si_family == AF_INET6) {
        to = QHostAddress(from.Ipv6.sin6_addr.s6_addr);
        return true;
    }
    return false;
}

address packetAddress(const PacketHeaders& headers, int selector) {
    if (headers.ipv4) {
        address_v4::bytes_type b;
        std::memcpy(b.data(), headers.ipv4 + (selector == 1 ? 12 : 16), 4);
        return address_v4(b);
    }
    if (headers.ipv6) {
        return v6FromBytes(headers.ipv6 + (selector == 1 ? 8 : 24));
    }
    return address_v4();
}

bool prefixContainsIpv4(const AddressPrefix& prefix, uint32_t ipv4_network_order) {
    const uint32_t length = prefix.PrefixLength;
    if (length > 32) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    const uint32_t mask = ~0u << (32 - length);
    return (ntohl(ipv4_network_order) & mask) == (ntohl(prefix.Prefix.Ipv4.sin_addr.s_addr) & mask);
}

bool prefixContainsIpv6(const AddressPrefix& prefix, const uint8_t* ipv6) {
    const uint32_t length = prefix.PrefixLength;
    if (length > 128) {
        return false;
    }
    const uint8_t* p = prefix.Prefix.Ipv6.sin6_addr.s6_addr;
    const uint32_t whole = length / 8;
    if (std::memcmp(p, ipv6, whole) != 0) {
        return false;
    }
    if (length % 8 == 0) {
        return true;
    }
    const uint8_t mask = uint8_t(0xFF << (8 - length % 8));
    return (p[whole] & mask) == (ipv6[whole] & mask);
}

uint32_t ipv4HostToNetwork(uint32_t host_order) {
    return htonl(host_order);
}

std::string ipv4ToStdString(uint32_t host_order) {
    return address_v4(host_order).to_string();
}

std::string ipv4NetworkOrderToString(uint32_t network_order) {
    return address_v4(ntohl(network_order)).to_string();
}

} // namespace tarnova
