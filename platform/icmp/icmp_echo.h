#pragma once

// One ICMP or ICMPv6 echo at a time from an optional local address, answered asynchronously on an
// io_context: the shape of what the pingers need of the system's ICMP service (open a handle for a family,
// send one echo with a payload and a time-out, learn the status and the round trip), nothing more.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace tarnova::platform::icmp {

enum class Family : uint8_t { v4 = 4, v6 = 6 };

// How the echo is sent. Datagram ICMP sockets need no privilege but only work for the groups of
// /proc/sys/net/ipv4/ping_group_range; raw sockets need CAP_NET_RAW.
enum class SocketKind { automatic, datagram, raw };

// What came back for one echo.
enum class EchoStatus {
    success,
    timed_out, // nothing matching arrived before the time-out
    net_unreachable,
    host_unreachable,
    protocol_unreachable,
    port_unreachable,
    prohibited,
    packet_too_big,
    ttl_expired_transit,
    ttl_expired_reassembly,
    parameter_problem,
    other_error,
};

const char* to_string(EchoStatus status) noexcept;

// The status an ICMP or ICMPv6 error message of this type and code stands for.
EchoStatus status_of_error(Family family, uint8_t type, uint8_t code) noexcept;

struct EchoResult {
    EchoStatus status = EchoStatus::timed_out;
    // From the send to the answer (reply or error message); the time-out itself when nothing came.
    std::chrono::nanoseconds round_trip{0};
    // Who answered: the target for a reply, a router for an error message; unspecified on a time-out.
    boost::asio::ip::address responder;
};

struct EchoRequest {
    std::optional<boost::asio::ip::address> source; // bound before the first send; port 0
    uint32_t source_scope_id = 0;
    boost::asio::ip::address target;
    std::span<const uint8_t> payload;
    std::chrono::milliseconds timeout{1000};
};

// Called once per started echo, on the thread that runs the io_context. A wait error (the reactor failed)
// comes with a default result.
using EchoHandler = std::function<void(const boost::system::error_code& wait_error, const EchoResult& result)>;

// Whether this process may open datagram ICMP sockets, from its groups and ping_group_range.
bool datagram_sockets_permitted();

class EchoSocket : public std::enable_shared_from_this<EchoSocket> {
public:
    // Largest payload one echo carries; the buffers live in the object so that an echo allocates nothing.
    static constexpr std::size_t max_payload = 1024;

    // Opens the socket. With automatic, a datagram socket where permitted and a raw socket otherwise.
    static std::shared_ptr<EchoSocket> open(boost::asio::io_context& context, Family family, SocketKind kind,
                                            boost::system::error_code& error);

    EchoSocket(const EchoSocket&) = delete;
    EchoSocket& operator=(const EchoSocket&) = delete;
    ~EchoSocket();

    Family family() const noexcept { return family_; }
    SocketKind kind() const noexcept { return kind_; }

    // Sends one echo. A failure at send time (network unreachable, source not local, an echo already
    // outstanding) is returned and the handler is dropped without being called; otherwise the handler is
    // called exactly once, and the socket is kept alive until then.
    boost::system::error_code async_echo(const EchoRequest& request, EchoHandler handler);

    // Ends an outstanding echo at once as timed out.
    void cancel();

private:
    struct Private {};

public:
    EchoSocket(Private, boost::asio::io_context& context, Family family, SocketKind kind, int fd);

private:
    void arm_wait();
    void on_readable(const boost::system::error_code& error);
    // Reads every queued message; true when one of them finished the echo.
    bool drain();
    void finish(const boost::system::error_code& wait_error, const EchoResult& result);

    Family family_;
    SocketKind kind_;
    boost::asio::posix::stream_descriptor descriptor_;
    boost::asio::steady_timer timer_;
    EchoHandler handler_;
    bool in_flight_ = false;
    uint64_t generation_ = 0; // tells a stale completion of an earlier echo from the current one
    bool bound_ = false;
    uint16_t identifier_ = 0; // raw sockets only; the kernel picks it for datagram ones
    uint16_t sequence_ = 0;
    boost::asio::ip::address target_;
    std::chrono::nanoseconds timeout_{0};
    struct timespec sent_at_ {};
    std::array<uint8_t, 8 + max_payload> request_{};
    // Room for an IPv4 header, an error message and the offending datagram it quotes.
    std::array<uint8_t, 2048> reply_{};
    std::array<uint8_t, 512> control_{};
};

} // namespace tarnova::platform::icmp
