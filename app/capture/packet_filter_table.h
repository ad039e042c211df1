#pragma once

// The filter table the capture installs in the packet device: frames the stack sends to special-purpose
// destinations cross without the program, every other TCP and UDP frame of either direction is diverted to the
// packet thread, and everything else (ARP, ICMP, ...) crosses.

#include "platform/packet_device/packet_device.h"

namespace tarnova {

// `ignore_192168`: 192.168.0.0/16 counts among the special-purpose ranges (the default; the command-line option
// dont-ignore-19216800 turns it off).
// `dns_override`: IPv4 DNS of either direction (UDP and TCP, port 53) comes to the packet thread whatever its
// destination, ahead of every other entry.
platform::FilterTable buildPacketFilterTable(bool ignore_192168, bool dns_override = false);

} // namespace tarnova
