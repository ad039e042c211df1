#pragma once

// Ethernet frames as a stack would send them, with valid checksums, and readers for what the paths made of
// them.

#include "interception/packet_headers.h"
#include "platform/packet_device/packet_device.h"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace capture_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10, URG = 0x20, ECE = 0x40,
                              CWR = 0x80;

struct Endpoint {
    std::string address;
    std::uint16_t port;
};

struct FrameSpec {
    tarnova::platform::MacAddress source_mac{2, 0, 0, 0, 0, 0xAA};
    tarnova::platform::MacAddress destination_mac{2, 0, 0, 0, 0, 0xBB};
    Endpoint source;
    Endpoint destination;
    std::uint8_t protocol = 6;
    std::uint8_t flags = 0;
    std::uint32_t seq = 1000;
    std::uint32_t ack = 0;
    std::uint16_t window = 64240;
    Bytes tcp_options;
    std::string payload;
    std::uint16_t identification = 0x1234;
};

// A whole packet (IPv4 or IPv6 by the addresses) with both checksums.
Bytes make_frame(const FrameSpec& spec);

// The same IPv4 UDP datagram cut into fragments whose IP payloads hold at most `chunk` bytes (a multiple of 8).
std::vector<Bytes> make_udp_fragments(const FrameSpec& spec, std::size_t chunk);

tarnova::platform::FrameBuffer to_buffer(const Bytes& frame, std::uint32_t flags);

// Views into a frame.
struct Parsed {
    bool ok = false;
    tarnova::platform::MacAddress source_mac{}, destination_mac{};
    std::string source, destination;
    std::uint16_t source_port = 0, destination_port = 0;
    std::uint8_t protocol = 0, flags = 0;
    std::uint32_t seq = 0, ack = 0;
    std::string payload;
    bool checksums_valid = false; // IP header (IPv4) and transport
};
Parsed parse(const Bytes& frame);

} // namespace capture_test
