#pragma once

// The bridge's side of the ping exchange: a TCP listener that answers each 8-byte ping with the 8-byte
// pong, and a UDP socket that answers each ping datagram with a pong carrying the ping's number. Bind it
// to any 127.x.y.z (or ::1) so that every test bridge has an address of its own. Knobs make it late,
// silent or wrong. Runs on the io_context it is given; the knobs may be changed from any thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnova::test_service {

enum class PongShape {
    pong,          // the right answer
    ping_echo,     // the request sent back (message id 1)
    long_pong,     // the pong and one extra byte
    no_number,     // UDP: a pong without the number field
    wrong_number,  // UDP: a pong with the number plus one
    padded_number, // UDP: the number written in four bytes, whatever its size
    truncated,     // the header announces more than follows
};

struct BridgePingKnobs {
    std::chrono::milliseconds delay{0};
    bool silent = false; // read, never answer
    PongShape shape = PongShape::pong;
};

class BridgePingResponder : public std::enable_shared_from_this<BridgePingResponder> {
public:
    // Listens on TCP and UDP ports of the address (0: system-chosen; both may differ).
    static std::shared_ptr<BridgePingResponder> start(boost::asio::io_context& context,
                                                      const boost::asio::ip::address& address, uint16_t tcp_port = 0,
                                                      uint16_t udp_port = 0);
    void stop();

    uint16_t tcp_port() const { return tcp_port_; }
    uint16_t udp_port() const { return udp_port_; }
    const boost::asio::ip::address& address() const { return address_; }

    void set_knobs(const BridgePingKnobs& knobs);
    BridgePingKnobs knobs() const;

    // What arrived: counts of pings, the UDP ping numbers and the UDP senders, in order.
    std::size_t tcp_pings() const { return tcp_pings_.load(); }
    std::size_t udp_pings() const { return udp_pings_.load(); }
    std::vector<uint32_t> udp_numbers() const;
    std::vector<boost::asio::ip::udp::endpoint> udp_senders() const;
    std::size_t tcp_connections() const { return tcp_connections_.load(); }

    BridgePingResponder(boost::asio::io_context& context, const boost::asio::ip::address& address);

private:
    void accept();
    void receive_datagram();
    void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket, std::shared_ptr<std::vector<uint8_t>> pending);

    boost::asio::io_context& context_;
    boost::asio::ip::address address_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::udp::socket udp_;
    // The accepted connections, closed by stop() too: a client that keeps one open would otherwise keep the
    // io_context's run going. Only touched on the io_context's thread.
    std::vector<std::weak_ptr<boost::asio::ip::tcp::socket>> connections_;
    uint16_t tcp_port_ = 0;
    uint16_t udp_port_ = 0;
    std::array<uint8_t, 2048> datagram_{};
    boost::asio::ip::udp::endpoint sender_;

    mutable std::mutex mutex_;
    BridgePingKnobs knobs_;
    std::vector<uint32_t> numbers_;
    std::vector<boost::asio::ip::udp::endpoint> senders_;
    std::atomic<std::size_t> tcp_pings_{0};
    std::atomic<std::size_t> udp_pings_{0};
    std::atomic<std::size_t> tcp_connections_{0};
};

// The pong the responder sends for one UDP ping datagram, or nothing when the datagram is no ping. Its
// own small reader of the field layout, so that the client's encoder is checked against an independent one.
std::vector<uint8_t> udp_pong_for(const uint8_t* data, std::size_t size, PongShape shape, uint32_t* number_out);

} // namespace tarnova::test_service
