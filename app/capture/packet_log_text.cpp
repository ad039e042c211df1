#include "capture/packet_log.h"

#include "interception/connection_info.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/format.hpp>

#include <array>
#include <cstring>

namespace tarnova {

namespace {

uint16_t read16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t read32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The checksum field as the machine reads it, without byte-order conversion.
uint16_t rawChecksum(const uint8_t* field) {
    uint16_t value;
    std::memcpy(&value, field, 2);
    return value;
}

std::string ipv4Text(const uint8_t* bytes) {
    std::array<uint8_t, 4> a;
    std::memcpy(a.data(), bytes, 4);
    return boost::asio::ip::address_v4(a).to_string();
}

std::string ipv6Text(const uint8_t* bytes) {
    std::array<uint8_t, 16> a;
    std::memcpy(a.data(), bytes, 16);
    return addressText(boost::asio::ip::address_v6(a));
}

std::string bareIpText(const std::string& label, const PacketHeaders& headers) {
    if (headers.ipv4) {
        const uint8_t* ip = headers.ipv4;
        return (boost::format("[Proxy] %1%: SRC=%2%  DST=%3%  ID=%4%  FRAG=%5%  MF=%6%") % label % ipv4Text(ip + 12) %
                ipv4Text(ip + 16) % ipv4Identification(ip) % ipv4FragmentOffsetBytes(ip) % int(ipv4MoreFragments(ip)))
            .str();
    }
    return (boost::format("[Proxy] %1%: SRC=%2%  DST=%3%") % label % ipv6Text(headers.ipv6 + 8) %
            ipv6Text(headers.ipv6 + 24))
        .str();
}

std::string flagsText(uint8_t flags) {
    static constexpr std::pair<uint8_t, const char*> names[] = {{0x01, "FIN "}, {0x02, "SYN "}, {0x04, "RST "},
                                                                {0x08, "PSH "}, {0x10, "ACK "}, {0x20, "URG "}};
    std::string text;
    for (const auto& [bit, name] : names) {
        if (flags & bit) {
            text += name;
        }
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string optionsText(const uint8_t* tcp) {
    const size_t length = tcpHeaderLength(tcp);
    if (length <= 20) {
        return {};
    }
    std::string text = "OPTIONS={ ";
    for (size_t i = 20; i < length; ++i) {
        text += (boost::format("%1$#x ") % int(tcp[i])).str();
    }
    return text + "}";
}

} // namespace

std::string tcp_frame_text(const std::string& label, const PacketHeaders& headers, const uint8_t* tcp) {
    if (!headers.ipv4 && !headers.ipv6) {
        return {};
    }
    if (!tcp) {
        return bareIpText(label, headers);
    }
    const std::string flags = flagsText(tcp[13]);
    const std::string options = optionsText(tcp);
    const uint32_t seq = read32(tcp + 4);
    const uint32_t ack = read32(tcp + 8);
    const uint16_t window = read16(tcp + 14);
    const uint16_t checksum = rawChecksum(tcp + 16);
    if (headers.ipv4) {
        const uint8_t* ip = headers.ipv4;
        const long payload = long(ipv4TotalLength(ip)) - 20 - long(tcpHeaderLength(tcp));
        if (isFragmentedIpv4(ip)) {
            return (boost::format("[Proxy] %1%: [%2%] SRC=%3%:%4%  DST=%5%:%6%  ID=%7%  FRAG=%8%  MF=%9%  SEQ=%10%  "
                                  "ACK=%11%  WS=%12%  PS=%13%  CHK=%14%  %15%") %
                    label % flags % ipv4Text(ip + 12) % read16(tcp) % ipv4Text(ip + 16) % read16(tcp + 2) %
                    ipv4Identification(ip) % ipv4FragmentOffsetBytes(ip) % int(ipv4MoreFragments(ip)) % seq % ack %
                    window % payload % checksum % options)
                .str();
        }
        return (boost::format("[Proxy] %1%: [%2%] SRC=%3%:%4%  DST=%5%:%6%  SEQ=%7%  ACK=%8%  WS=%9%  PS=%10%  "
                              "CHK=%11%  %12%") %
                label % flags % ipv4Text(ip + 12) % read16(tcp) % ipv4Text(ip + 16) % read16(tcp + 2) % seq % ack %
                window % payload % checksum % options)
            .str();
    }
    return (boost::format("[Proxy] %1%: [%2%] SRC=[%3%]:%4%  DST=[%5%]:%6%  SEQ=%7%  ACK=%8%  WS=%9%  PS=%10%  "
                          "CHK=%11%  %12%") %
            label % flags % ipv6Text(headers.ipv6 + 8) % read16(tcp) % ipv6Text(headers.ipv6 + 24) % read16(tcp + 2) %
            seq % ack % window % transportPayloadLength(headers, tcp) % checksum % options)
        .str();
}

std::string udp_frame_text(const std::string& label, const PacketHeaders& headers, const uint8_t* udp) {
    if (!headers.ipv4 && !headers.ipv6) {
        return {};
    }
    if (!udp) {
        return bareIpText(label, headers);
    }
    const uint16_t length = read16(udp + 4);
    const uint32_t payload = length == 0 ? 0 : (length >= 8 ? length - 8u : 0u);
    const uint16_t checksum = rawChecksum(udp + 6);
    if (headers.ipv4) {
        const uint8_t* ip = headers.ipv4;
        if (isFragmentedIpv4(ip)) {
            return (boost::format("[Proxy] %1%: SRC=%2%:%3%  DST=%4%:%5%  ID=%6%  FRAG=%7%  MF=%8%  PS=%9%  CHK=%10%") %
                    label % ipv4Text(ip + 12) % read16(udp) % ipv4Text(ip + 16) % read16(udp + 2) %
                    ipv4Identification(ip) % ipv4FragmentOffsetBytes(ip) % int(ipv4MoreFragments(ip)) % payload %
                    checksum)
                .str();
        }
        return (boost::format("[Proxy] %1%: SRC=%2%:%3%  DST=%4%:%5%  PS=%6%  CHK=%7%") % label % ipv4Text(ip + 12) %
                read16(udp) % ipv4Text(ip + 16) % read16(udp + 2) % payload % checksum)
            .str();
    }
    return (boost::format("[Proxy] %1%: SRC=[%2%]:%3%  DST=[%4%]:%5%  PS=%6%  CHK=%7%") % label %
            ipv6Text(headers.ipv6 + 8) % read16(udp) % ipv6Text(headers.ipv6 + 24) % read16(udp + 2) % payload %
            checksum)
        .str();
}

} // namespace tarnova
