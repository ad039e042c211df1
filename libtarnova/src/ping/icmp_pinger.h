#pragma once

// One ICMP or ICMPv6 echo to a bridge, from the chosen interface's address, answered on the library's I/O
// context without blocking it.

#include <libtarnova/ping.h>
#include <libtarnova/records.h>

#include "platform/icmp/icmp_echo.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace libtarnova {

class IcmpPinger {
public:
    // Library error code (0 success, 9 failure, 13 time-out, 49 network unreachable) and the round trip.
    using Completion = std::function<void(int code, Ping ping)>;

    // The request's payload: the 23 letters a to w followed by a to i.
    static constexpr char payload[] = "abcdefghijklmnopqrstuvwabcdefghi";
    static constexpr std::chrono::milliseconds default_timeout{1000};

    explicit IcmpPinger(boost::asio::io_context& context,
                        tarnova::platform::icmp::SocketKind kind = tarnova::platform::icmp::SocketKind::automatic);
    IcmpPinger(const IcmpPinger&) = delete;
    IcmpPinger& operator=(const IcmpPinger&) = delete;

    // Returns 0 when the echo is out; then the completion runs exactly once on the I/O context's thread and
    // the shared pointer keeps the pinger alive until it has. Any other result (9, 35 already started,
    // 49) drops the completion uncalled.
    static int start(const std::shared_ptr<IcmpPinger>& pinger,
                     const std::shared_ptr<NetworkInterface>& network_interface, const TARNOVA_HOST_ADDRESS* target,
                     Completion completion);

    // How long an echo waits for its answer; a time-out is reported with this value.
    void set_timeout(std::chrono::milliseconds timeout) noexcept { timeout_ = timeout; }

private:
    boost::asio::io_context& context_;
    tarnova::platform::icmp::SocketKind kind_;
    std::chrono::milliseconds timeout_ = default_timeout;
    std::shared_ptr<tarnova::platform::icmp::EchoSocket> socket_;
};

} // namespace libtarnova
