#pragma once

// Round trips from one local interface to one bridge over ICMP, TCP and UDP, IPv4 and IPv6, as the
// effective ping protocols ask. Every answer reaches two handlers; a completion runs once nothing is
// outstanding. Everything runs on the facade's I/O thread.

#include <libtarnova/error.h>
#include <libtarnova/local_endpoint_cache.h>
#include <libtarnova/ping.h>
#include <libtarnova/records.h>
#include <libtarnova/servers.h>
#include <libtarnova/stop_flag.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

namespace libtarnova {

class API;

// Protocol numbers of the handlers and connections.
inline constexpr int ping_protocol_icmp = 1;
inline constexpr int ping_protocol_tcp = 2;
inline constexpr int ping_protocol_udp = 4;

// "ICMP4", "TCP6", ...; empty for an unknown protocol.
const char* ping_protocol_name(int protocol, uint8_t ip_version) noexcept;

class BridgePinger : public std::enable_shared_from_this<BridgePinger> {
public:
    // Callers derive their per-run data from this.
    struct UserData {
        virtual ~UserData() = default;
    };

    // (pinger, protocol, IP version, round trip, library error code). A code other than 0 is a failed or
    // timed-out echo: no measurement, whatever the round trip says.
    using Handler = void (*)(BridgePinger& pinger, int protocol, uint8_t ip_version, Ping ping, int code);

    BridgePinger(std::shared_ptr<BridgeServer> bridge, std::shared_ptr<NetworkInterface> network_interface);
    BridgePinger(const BridgePinger&) = delete;
    BridgePinger& operator=(const BridgePinger&) = delete;

    // Launches the sub-pings; success means at least one is out. Entry 1 of m_handlers, m_on_finished,
    // m_user_data and m_packets_per_connection are set before.
    Error start(const std::shared_ptr<API>& api, BorrowedStopFlag stop_flag);

    std::shared_ptr<BridgeServer> m_bridge;
    std::shared_ptr<NetworkInterface> m_network_interface;
    // Pings per TCP or UDP connection, and that connection's deadline in seconds.
    uint8_t m_packets_per_connection = 1;
    // Outstanding asynchronous operations of all sub-pings.
    uint8_t m_pending = 0;
    // Some answer came back in under a second.
    bool m_responded = false;
    // The callers' chain; never read here.
    std::shared_ptr<BridgePinger> next;
    std::shared_ptr<UserData> m_user_data;
    // Entry 0 is the built-in per-reply hook; entry 1 the caller's.
    std::array<Handler, 2> m_handlers;
    std::function<void(BridgePinger&)> m_on_finished;
    // One second in product use; tests shorten it. The unit of the connection deadline and the ICMP time-out.
    std::chrono::milliseconds m_second{1000};

    // Calls both handlers, entry 0 first.
    void report(int protocol, uint8_t ip_version, Ping ping, int code);
    // Runs m_on_finished when nothing is outstanding any more.
    void finish_if_idle();

private:
    int ping_using_icmp(const std::shared_ptr<API>& api, const TARNOVA_HOST_ADDRESS* target);
    Error ping_using_tcp(const std::shared_ptr<API>& api, const TARNOVA_HOST_ADDRESS* target,
                         const BorrowedStopFlag& stop_flag);
    Error ping_using_udp(const std::shared_ptr<API>& api, const TARNOVA_HOST_ADDRESS* target,
                         const BorrowedStopFlag& stop_flag);
};

// One TCP or UDP sub-ping: kept alive by its own pending operations.
class BridgePingerConnection : public std::enable_shared_from_this<BridgePingerConnection> {
public:
    BridgePingerConnection(std::shared_ptr<API> api, std::shared_ptr<BridgePinger> pinger, int protocol,
                           uint8_t ip_version);
    ~BridgePingerConnection();
    BridgePingerConnection(const BridgePingerConnection&) = delete;
    BridgePingerConnection& operator=(const BridgePingerConnection&) = delete;

    Error send_ping_packet(BorrowedStopFlag stop_flag);
    Error bind_udp_socket(LocalEndpointCache& cache, const NetworkInterface& network_interface,
                          boost::asio::ip::udp::socket& socket, bool& from_cache);
    Error remember_local_endpoint(NetworkInterfaceID interface_id, boost::asio::ip::udp::socket& socket,
                                  LocalEndpointCache& cache);
    void close_socket();
    void stop_timer();

    // Arms the deadline: m_packets_per_connection seconds for the whole connection.
    void arm_deadline();
    void on_connected(const boost::system::error_code& error, BorrowedStopFlag stop_flag);

    std::shared_ptr<API> api;
    std::shared_ptr<BridgePinger> pinger;
    std::shared_ptr<BridgePinger::UserData> user_data;
    std::variant<std::monostate, boost::asio::ip::tcp::socket, boost::asio::ip::udp::socket> socket;
    boost::asio::steady_timer deadline;
    int protocol;
    uint8_t ip_version;
    // Requests are built and replies received here: no allocation per packet.
    std::array<uint8_t, 24> packet{};
    std::chrono::steady_clock::time_point send_time{};
    uint32_t packets_sent = 1;
    uint32_t expected_packet_number = 0; // 0 for TCP

private:
    void on_sent(const boost::system::error_code& error, BorrowedStopFlag stop_flag);
    void on_received(const boost::system::error_code& error, std::size_t size, BorrowedStopFlag stop_flag);
};

// The process-wide UDP ping number: the counter's next value, 0 replaced by 1. I/O thread only.
uint32_t next_ping_packet_number() noexcept;
// For tests of the wrap-around.
void set_ping_packet_counter(uint32_t value) noexcept;

} // namespace libtarnova
