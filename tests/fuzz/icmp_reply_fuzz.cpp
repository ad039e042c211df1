// The echo socket's reading of what arrives: replies and error messages on raw and datagram sockets of
// both families, and error-queue entries with control data of any shape. Nothing read outside the input,
// and an answer only for a message that names the echo in flight.

#include "platform/icmp/echo_examine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace icmp = tarnova::platform::icmp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    // Byte 0: family, socket kind, queue, sender family; byte 1: control size; bytes 2-3: sequence.
    const uint8_t flags = data[0];
    const std::size_t control_wanted = data[1];
    icmp::EchoInFlight echo;
    echo.family = (flags & 1) != 0 ? icmp::Family::v6 : icmp::Family::v4;
    echo.kind = (flags & 2) != 0 ? icmp::SocketKind::raw : icmp::SocketKind::datagram;
    const bool error_queue = (flags & 4) != 0;
    std::memcpy(&echo.sequence, data + 2, 2);
    echo.identifier = 0x1234;
    echo.target = echo.family == icmp::Family::v4
                      ? boost::asio::ip::address(boost::asio::ip::make_address_v4("192.0.2.7"))
                      : boost::asio::ip::address(boost::asio::ip::make_address_v6("2001:db8::7"));
    data += 4;
    size -= 4;

    // Control data in a buffer aligned as the kernel's is, but only as long as the input gives.
    const std::size_t control_size = std::min(control_wanted, size);
    std::vector<cmsghdr> control_storage(control_size / sizeof(cmsghdr) + 1);
    std::memcpy(control_storage.data(), data, control_size);
    data += control_size;
    size -= control_size;

    sockaddr_storage from{};
    if ((flags & 8) != 0) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(from);
        in6.sin6_family = AF_INET6;
        const auto bytes = boost::asio::ip::make_address_v6("2001:db8::7").to_bytes();
        std::memcpy(&in6.sin6_addr, bytes.data(), 16);
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(from);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(0xC0000207);
    }

    // The message itself in a buffer of its exact size, so that any read past it is caught.
    const std::vector<uint8_t> message(data, data + size);
    const auto result = icmp::examine_echo_message(echo, message.data(), message.size(), from, error_queue,
                                                   control_storage.data(), control_size);
    if (result && result->status == icmp::EchoStatus::timed_out) {
        std::abort(); // a message never stands for a time-out
    }
    return 0;
}
