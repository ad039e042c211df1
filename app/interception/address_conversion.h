#pragma once

// Conversions between the program's three forms of an IP address: Qt's QHostAddress, Boost.Asio addresses and
// raw socket-address records (with IPv4 numbers in host or network byte order inside packets). Stateless; any
// thread. IPv6 addresses built here have scope id 0.

#include "interception/packet_headers.h"

#include <QHostAddress>

#include <boost/asio/ip/address.hpp>

#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace tarnova {

// An IPv4 or IPv6 socket address, told apart by the family field they share (AF_INET or AF_INET6 of this
// system).
union SockaddrInet {
    sockaddr_in Ipv4;
    sockaddr_in6 Ipv6;
    sa_family_t si_family;
};

// An interface address prefix: address and length in bits.
struct AddressPrefix {
    SockaddrInet Prefix;
    uint8_t PrefixLength = 0;
};

QHostAddress toQHostAddress(const boost::asio::ip::address& address);
// A null QHostAddress gives 0.0.0.0 and true; errors: "Cannot convert source address to IPv4", "Unknown type of
// source address".
bool toAsioAddress(const QHostAddress& from, boost::asio::ip::address& to, std::string* error = nullptr);
bool toSockaddr(const QHostAddress& from, SockaddrInet& to);
bool fromSockaddrInet(const SockaddrInet& from, QHostAddress& to);
// selector 1: the source address, any other value: the destination; 0.0.0.0 without an IP header.
boost::asio::ip::address packetAddress(const PacketHeaders& headers, int selector);
bool prefixContainsIpv4(const AddressPrefix& prefix, uint32_t ipv4_network_order);
bool prefixContainsIpv6(const AddressPrefix& prefix, const uint8_t* ipv6);
uint32_t ipv4HostToNetwork(uint32_t host_order);
std::string ipv4ToStdString(uint32_t host_order);
std::string ipv4NetworkOrderToString(uint32_t network_order);
inline void copyIpv4Bytes(const void* source, void* destination) {
    std::memcpy(destination, source, 4);
}
inline void copyIpv6Bytes(const void* source, void* destination) {
    std::memcpy(destination, source, 16);
}

} // namespace tarnova
