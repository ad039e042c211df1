#pragma once

// One relayed connection of a game (a TCP connection, or a UDP flow towards one destination) carried through
// one or more bridge sockets to a final server. Upstream payload is numbered and sent through every bridge at
// once; downstream copies arriving through several bridges are delivered once, in order for TCP. Packets are
// confirmed, re-requested and resent; silent or failed bridges are replaced by spare ones. Always owned by a
// std::shared_ptr and used on the facade's I/O thread only.

#include <libtarnova/bridge_pool_socket.h>
#include <libtarnova/error.h>
#include <libtarnova/export.h>
#include <libtarnova/ids.h>
#include <libtarnova/ping.h>
#include <libtarnova/records.h>

#include <boost/asio/awaitable.hpp>
#include <boost/container/small_vector.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace libtarnova {

class API;
class App;
class CommunityServer;
class FinalServer;
class NetworkMap;

// The routes wanted for one pool; the factory keeps each count at most 4 and their sum at most 4.
struct DesiredRoutes {
    uint8_t tcp_routes = 0;
    uint8_t udp_routes = 0;
    bool local = false;
    bool ipv6 = false;
};

// The relayed process, sent to the bridges with the connection.
struct ProcessInformation {
    std::string name; // UTF-8
    uint32_t pid = 0;
};

// One message that a pool sends, shared by the pool's outbound queue and the queues of its sockets.
struct TARNOVA_API OutboundPacket {
    struct Delivery {
        std::weak_ptr<BridgePoolSocket> socket;
        int32_t rtt_ms = 0; // meaningful once confirmed
        bool confirmed = false;
        bool lost_reported = false;
    };

    std::chrono::steady_clock::time_point created_at;
    std::optional<uint64_t> number; // data packets only
    std::vector<uint8_t> data;      // the whole encoded message
    boost::container::small_vector<Delivery, 4> deliveries;
    bool queued = false;

    bool any_confirmed() const noexcept {
        for (const Delivery& d : deliveries) {
            if (d.confirmed) {
                return true;
            }
        }
        return false;
    }
};

// The pool's durations and limits. The defaults are the product's values; tests shorten them.
struct BridgePoolTimings {
    std::chrono::nanoseconds tick = std::chrono::seconds(1);
    std::chrono::nanoseconds socket_inactivity = std::chrono::seconds(6);
    std::chrono::nanoseconds no_alive_bridges = std::chrono::seconds(10);
    std::chrono::nanoseconds no_udp_payload = std::chrono::seconds(10);
    // Silence in both directions after which a keep-alive request goes out.
    std::chrono::nanoseconds keep_alive_after = std::chrono::seconds(1);
    // A TCP pool's data packet confirmed by one bridge is dropped at this age.
    std::chrono::nanoseconds tcp_packet_obsolete = std::chrono::seconds(1);
    // A UDP pool's data packet is dropped at this age, confirmed or not.
    std::chrono::nanoseconds udp_packet_obsolete = std::chrono::seconds(5);
    std::chrono::nanoseconds missing_udp_lifetime = std::chrono::milliseconds(5001);
    std::chrono::nanoseconds lost_packet_age = std::chrono::seconds(1);
    // How long closing lets a socket write what is still queued before it closes it anyway.
    std::chrono::nanoseconds close_flush_deadline = std::chrono::milliseconds(500);
    // Unconfirmed upstream data packets of a TCP connection at which the application is asked to pause.
    uint16_t pause_threshold = 100;
};

class TARNOVA_API BridgePool : public std::enable_shared_from_this<BridgePool> {
public:
    using Clock = std::chrono::steady_clock;
    using SessionId = std::array<uint8_t, 16>;

    // Upstream payload per data packet when a TCP connection is carried by UDP bridges only.
    static constexpr size_t udp_chunk_size = 444;
    // Room for the message fields around a data packet's payload.
    static constexpr size_t header_reserve = 64;
    // Numbers of downstream packets that the pool keeps track of ahead of (TCP) or behind (UDP) the next
    // expected one; a packet further ahead marks its socket broken.
    static constexpr uint64_t sequence_window = 65536;
    // Bytes of early TCP payloads held while a gap before them is being filled.
    static constexpr uint64_t pending_bytes_limit = 16 * 1024 * 1024;

    // protocol: 2 TCP, 4 UDP. Throws std::runtime_error "Invalid connection protocol: {}", std::logic_error
    // "Null pointer to process information", std::runtime_error "Bad IP-address version".
    BridgePool(const std::shared_ptr<API>& api, BridgePoolID id, const std::shared_ptr<App>& app,
               const std::shared_ptr<CommunityServer>& community_server, int32_t protocol, DesiredRoutes routes,
               const std::shared_ptr<FinalServer>& final_server, const TARNOVA_HOST_ADDRESS& destination,
               uint16_t destination_port, const std::shared_ptr<ProcessInformation>& process_information);
    ~BridgePool();
    BridgePool(const BridgePool&) = delete;
    BridgePool& operator=(const BridgePool&) = delete;

    // Opens the bridge sockets and sends the initial payload (none for TCP, the first datagram for UDP).
    // 0, or a library error code.
    int start(const char* data, size_t size);
    int send_payload(const char* data, size_t size);
    // Pauses the receiving of every bridge socket for ms milliseconds (at most 5000).
    void suspend_downstream(int32_t ms);
    void send_tcp_fin();
    void send_tcp_rst();
    // Idempotent; the reason is only logged.
    void close(const char* reason);
    std::vector<std::shared_ptr<BridgePoolSocket>> get_sockets() const;
    boost::asio::awaitable<void> process_timer_events();

    BridgePoolID get_id() const noexcept { return id; }
    std::shared_ptr<FinalServer> get_fs() const { return final_server; }
    bool is_original_conn_tcp() const noexcept { return relayed_tcp; }
    bool is_original_conn_udp() const noexcept { return relayed_udp; }
    bool is_closed() const noexcept { return closed; }
    bool is_upstream_paused() const noexcept { return upstream_paused; }
    uint16_t get_unconfirmed_count() const noexcept { return unconfirmed_count; }
    const SessionId& get_session_id() const noexcept { return session_id; }
    // Set before start.
    void set_timings(const BridgePoolTimings& value) { timings = value; }
    const BridgePoolTimings& get_timings() const noexcept { return timings; }

    // The pool's error lines: "[BridgePool #{}] ..." (and "[Socket {}] " with a socket).
    int and_log_error(const char* text, int code) const;
    int and_log_error(const BridgePoolSocket* socket, const char* text, int code) const;
    int and_log_exception(const char* text, const std::exception& e) const;
    void log_error(const char* text, const Error& error) const;
    void log_error(const char* text, int code) const;
    void log_error(const char* text, const boost::system::error_code& error) const;
    void log_exception(const char* text, const std::exception& e) const;
    void log_error(const BridgePoolSocket* socket, const char* text) const;
    void log_error(const BridgePoolSocket* socket, const char* text, const Error& error) const;
    void log_error(const BridgePoolSocket* socket, const char* text, const std::exception& e) const;
    void log_error(const BridgePoolSocket* socket, const char* text, int code) const;
    void log_error(const BridgePoolSocket* socket, const char* text, const boost::system::error_code& error) const;

    using SocketPtr = std::shared_ptr<BridgePoolSocket>;

private:
    // Lets an internal harness hand packets straight to the receive path, without a network in between.
    friend struct BridgePoolProbe;

    // Connection and set-up exchange.
    Error initiate_new_bridge_connection(NetworkMap& map, const Route& route, BridgeProtocol protocol,
                                         const TARNOVA_IP_VERSION* ip_version,
                                         const std::shared_ptr<NetworkInterface>& network_interface);
    void on_bridge_socket_connected(const SocketPtr& socket, const boost::system::error_code& error);
    void on_connection_setup_request_sent(const SocketPtr& socket, const boost::system::error_code& error,
                                          size_t bytes);
    void process_connection_setup_response(const SocketPtr& socket, int32_t status);

    // Receive path and dispatch.
    int receive_data_from_bridge_now_or_later(const SocketPtr& socket);
    int receive_data_from_tcp_bridge(const SocketPtr& socket);
    int receive_data_from_udp_bridge(const SocketPtr& socket);
    void on_receive_timer(const SocketPtr& socket, const boost::system::error_code& error);
    void on_tcp_bridge_sent_data(const SocketPtr& socket, const boost::system::error_code& error, uint64_t held,
                                 size_t received);
    void on_udp_bridge_readable(const SocketPtr& socket, const boost::system::error_code& error);
    void process_packet_from_bridge(const SocketPtr& socket, BufferView packet, int32_t kind, Clock::time_point now);

    // Upstream.
    std::shared_ptr<OutboundPacket> make_shared_outbound_packet(uint32_t message_id, size_t capacity,
                                                                Clock::time_point now, size_t* length);
    int send_to_bridges(const std::shared_ptr<OutboundPacket>& packet, Clock::time_point now);
    // While one is alive, queued packets wait, and leave together when the last one goes.
    struct SendHold;
    void release_sends() noexcept;
    int process_confirmation(const SocketPtr& socket, BufferView message, Clock::time_point now);
    int process_retransmission_request(const SocketPtr& socket, BufferView message, Clock::time_point now);
    void resume_upstream_if_possible();
    void print_packet_writer_usage(size_t used, size_t capacity, const char* name) const;
    void print_outbound_packets_memory_usage() const;
    void raise_unconfirmed_count() noexcept;
    void lower_unconfirmed_count() noexcept;

    // Downstream.
    int process_data_message_from_bridge(const SocketPtr& socket, BufferView message, Clock::time_point now);
    void process_payload_from_original_remote_peer(const uint8_t* data, size_t size);
    int send_confirmation(uint64_t number, Clock::time_point now);
    int send_retransmission_request(uint64_t first, uint64_t last, Clock::time_point now);
    int send_retransmission_request_if_ranges_defined(const SocketPtr& socket, uint64_t first, uint64_t last,
                                                      Clock::time_point now);
    int send_retransmission_request_if_not_requested_yet(const SocketPtr& socket, uint64_t first, uint64_t last,
                                                         Clock::time_point now);

    // Timer, keep-alive and upkeep.
    void process_timer_tick(Clock::time_point now);
    void process_keep_alive_request(const SocketPtr& socket, Clock::time_point now);
    void processKeepAliveResponse();
    void process_bridges_inactivity();
    void close_if_no_udp_payload(Clock::time_point now);
    int erase_obsolete_outbound_packets(Clock::time_point now);
    int ensure_data_sequences_integrity(Clock::time_point now);
    void detect_lost_packets(API& api, Clock::time_point now);
    void process_bridge_failure(size_t slot, Clock::time_point now);
    int disallow_to_use_bridge_as_spare(BridgeServerID id);

    // FIN, RST, port change, bridge errors.
    void process_tcp_fin_from_original_remote_peer();
    void process_tcp_rst_from_original_remote_peer();
    Error process_server_port_changed(const SocketPtr& socket, uint16_t port);
    void process_error_message(const BridgePoolSocket& socket, BufferView body);

    void set_need_confirmation_to_false_in_all_outbound_data_packets();
    void process_measured_rtt(Ping rtt);
    void mark_broken(const SocketPtr& socket) noexcept;

    std::weak_ptr<API> api;
    std::shared_ptr<boost::asio::io_context> io_context;
    BridgePoolID id;
    std::shared_ptr<App> app;
    std::shared_ptr<FinalServer> final_server;
    TARNOVA_HOST_ADDRESS destination;
    uint16_t destination_port;
    std::shared_ptr<CommunityServer> community_server;
    std::shared_ptr<ProcessInformation> process_information;

    bool counted = false;
    bool closed = false;
    bool relayed_tcp = false;
    bool relayed_udp = false;
    bool upstream_paused = false;
    bool has_tcp_bridge_routes = false;
    bool app_fin = false;
    bool destination_fin = false;
    bool destination_rst = false;

    std::vector<SocketPtr> socket_slots;
    AccessGuard<PacketQueue> outbound_packets;
    uint16_t unconfirmed_count = 0;
    uint64_t next_expected_downstream = 1;
    uint64_t last_upstream_number = 0;
    SessionId session_id{};
    DesiredRoutes desired_routes;
    Buffer setup_request;

    Clock::time_point created_at;
    Clock::time_point last_send_time;
    Clock::time_point last_receive_time;
    Clock::time_point last_upstream_payload_time;
    Clock::time_point last_downstream_payload_time;

    std::vector<BridgeServerID> ignored_bridges;
    std::map<uint64_t, std::shared_ptr<Buffer>> pending_downstream;
    uint64_t pending_downstream_bytes = 0;
    std::map<uint64_t, Clock::time_point> missing_udp_numbers;
    std::unordered_map<uint64_t, std::unordered_set<const BridgePoolSocket*>> requested_retransmissions;
    std::weak_ptr<WithIoContext<boost::asio::steady_timer>> timer;

    BridgePoolTimings timings;
    // Recycled outbound messages: a slot whose packet nobody else holds any more is rebuilt in place, so a
    // busy pool stops allocating once its rings are filled.
    std::vector<std::shared_ptr<OutboundPacket>> data_packet_ring;
    std::vector<std::shared_ptr<OutboundPacket>> control_packet_ring;
    size_t data_ring_cursor = 0;
    size_t control_ring_cursor = 0;
    uint32_t sends_held = 0;
};

} // namespace libtarnova

// Connection events for the main program; each is read at the moment of the call and skipped when null,
// and runs on the I/O thread inside the pool operation that calls it.
TARNOVA_EXTERN_C TARNOVA_API void (*tarnova_callback_connection_rejected)(libtarnova::BridgePool& pool,
                                                                          const char* reason);
TARNOVA_EXTERN_C TARNOVA_API void (*tarnova_callback_connection_payload_received)(libtarnova::BridgePool& pool,
                                                                                  const char* data, size_t size);
TARNOVA_EXTERN_C
TARNOVA_API void (*tarnova_callback_connection_upstream_buffer_state_changed)(libtarnova::BridgePool& pool,
                                                                              bool has_room);
TARNOVA_EXTERN_C TARNOVA_API void (*tarnova_callback_connection_ping_measured)(libtarnova::BridgePool& pool,
                                                                               libtarnova::Ping rtt);
TARNOVA_EXTERN_C TARNOVA_API void (*tarnova_callback_connection_tcp_fin_received)(libtarnova::BridgePool& pool);
TARNOVA_EXTERN_C TARNOVA_API void (*tarnova_callback_connection_tcp_rst_received)(libtarnova::BridgePool& pool);
TARNOVA_EXTERN_C TARNOVA_API void (*tarnova_callback_connection_close_initiated)(libtarnova::BridgePool& pool);
TARNOVA_EXTERN_C TARNOVA_API void (*tarnova_callback_connection_closed)(libtarnova::BridgePool& pool);
