#pragma once

// Where the transport header of a captured frame lies, after the IP and transport lengths have been checked
// against the frame's own length. Frames come from the network: nothing here trusts a length field.

#include "interception/packet_headers.h"

#include <cstddef>
#include <cstdint>

namespace tarnova {

struct FrameTransport {
    uint8_t protocol = 0;      // the IP protocol of the packet (IPv6: behind its extension headers)
    uint8_t* header = nullptr; // null: no whole transport header in this frame
};

// `headers` points into `frame` (set by the EtherType); `length` is the frame's length with its 14-byte
// Ethernet header. For a later IPv4 fragment `header` is the start of its payload.
FrameTransport locateTransport(std::size_t length, const PacketHeaders& headers);

// The UDP payload's length as its header gives it, cut to what the frame holds.
uint32_t udpPayloadInFrame(std::size_t frame_length, const PacketHeaders& headers, const uint8_t* udp);

} // namespace tarnova
