#pragma once

// The reading of one message that arrived on an echo socket, apart from the socket, so that it can be
// driven with any bytes: is it the answer to the echo in flight, and what does it say?

#include "platform/icmp/icmp_echo.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>

namespace tarnova::platform::icmp {

// The echo in flight, as its socket knows it.
struct EchoInFlight {
    Family family = Family::v4;
    SocketKind kind = SocketKind::datagram;
    uint16_t identifier = 0; // raw sockets only
    uint16_t sequence = 0;
    boost::asio::ip::address target;
    timespec sent_at{};
};

// The result when the message (a reply, an ICMP error quoting our echo, or an error-queue entry with its
// control data) answers the echo; nothing for anything else, however malformed. control_size 0: no
// control data.
std::optional<EchoResult> examine_echo_message(const EchoInFlight& echo, const uint8_t* data, std::size_t size,
                                               const sockaddr_storage& from, bool error_queue, const void* control,
                                               std::size_t control_size);

} // namespace tarnova::platform::icmp
