#pragma once

// Final destinations for relayed connections in tests: TCP and UDP servers on one loopback address.
//   tcp echo    sends back every byte it reads; on the peer's FIN it sends its own FIN once all is echoed
//   tcp sink    reads and counts; on the peer's FIN it closes
//   tcp source  sends `source_bytes` bytes of source_pattern(), then FIN, and reads until the peer's FIN
//   tcp reset   aborts each connection with RST as soon as it has read its first bytes
//   udp echo    sends every datagram back to its sender
//   udp sink    reads and counts
// Runs on the io_context it is given; counters may be read from any thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace tarnova::test_service {

// A server's UDP socket takes bursts from many clients at once (a thousand set-up requests, say): with the
// system's default receive buffer the kernel drops most of such a burst before the server reads it. Asks for
// 8 MiB, beyond the system's limit where the process may (root), within it otherwise.
void enlarge_receive_buffer(boost::asio::ip::udp::socket& socket);

class EchoServers {
public:
    struct Counters {
        std::uint64_t tcp_connections = 0; // accepted by any of the TCP servers
        std::uint64_t tcp_echo_bytes = 0;
        std::uint64_t tcp_sink_bytes = 0;
        std::uint64_t tcp_fins_seen = 0; // end of stream read by any TCP server
        std::uint64_t tcp_resets_sent = 0;
        std::uint64_t udp_echo_datagrams = 0;
        std::uint64_t udp_echo_bytes = 0;
        std::uint64_t udp_sink_datagrams = 0;
        std::uint64_t udp_sink_bytes = 0;
    };

    // Listens at once on system-chosen ports. Throws boost::system::system_error when binding fails.
    static std::shared_ptr<EchoServers> start(boost::asio::io_context& context, const boost::asio::ip::address& address,
                                              std::uint64_t source_bytes = 1 << 20);
    ~EchoServers();
    // Closes the listeners and every connection; call on the context's thread or after it stopped.
    void stop();

    const boost::asio::ip::address& address() const;
    std::uint16_t tcp_echo_port() const;
    std::uint16_t tcp_sink_port() const;
    std::uint16_t tcp_source_port() const;
    std::uint16_t tcp_reset_port() const;
    std::uint16_t udp_echo_port() const;
    std::uint16_t udp_sink_port() const;
    // The destination as the set-up request carries it: a.b.c.d as a * 2^24 + b * 2^16 + c * 2^8 + d.
    std::uint32_t ipv4_host_order() const;

    Counters counters() const;

    struct Impl;
    explicit EchoServers(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

// The bytes the TCP source sends: byte i is (i * 7 + i / 251) mod 256, so that shifted or repeated
// stretches show up.
std::uint8_t source_pattern(std::uint64_t index);

} // namespace tarnova::test_service
