#pragma once

// The Debug lines with which the packet paths describe a frame. Built only while the log exists.

#include "interception/packet_headers.h"

#include <string>

namespace tarnova {

// `tcp` / `udp` may be null: the line then describes the bare IP packet. Nothing for a packet without IP header.
void log_tcp_frame(const std::string& label, const PacketHeaders& headers, const uint8_t* tcp);
void log_udp_frame(const std::string& label, const PacketHeaders& headers, const uint8_t* udp);

// The texts of those lines, for callers that want them without logging; empty without an IP header.
std::string tcp_frame_text(const std::string& label, const PacketHeaders& headers, const uint8_t* tcp);
std::string udp_frame_text(const std::string& label, const PacketHeaders& headers, const uint8_t* udp);

} // namespace tarnova
