#pragma once

// Test bridge servers: the bridge's side of the tunnel over TCP and UDP, for tests of the bridge pool.
//
// A TestBridgeNetwork runs one io_context (on its own thread, or on one the caller runs) and holds the relayed
// connections. Every bridge started through it listens on TCP and UDP on its own loopback address (any
// 127.x.y.z); a set-up request is decrypted and checked, and every bridge socket that presents the same 16-byte
// session identifier - through this bridge or any other bridge of the same network - is attached to the same
// relayed connection. The relayed connection opens a TCP or UDP connection to the destination named in the
// set-up request, which must be a loopback address (see echo_servers.h for destinations).
//
// Upstream (client to bridge): data packets are confirmed on the socket they came through, copies are dropped,
// a TCP stream is put back in order before it is written to the destination, and gaps are asked for with
// retransmission requests. Downstream (bridge to client): what the destination sends becomes data packets
// numbered from 1 that ask for confirmation; each goes through every attached socket and is kept until the
// client confirms it, sent again on the client's retransmission request or when unconfirmed for
// `retransmit_after`. Keep-alive requests are answered; FIN and RST are relayed both ways.
//
// Knobs (TestBridgeKnobs) may be changed from any thread at any time. Random faults use a generator seeded
// from the options, so a run with the same traffic repeats itself.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnova::test_service {

// Faults applied to data packets (message 9) and confirmations (message 10) in one direction. Other messages
// (set-up, keep-alive, FIN, RST, retransmission requests, port changes, error reports) are never disturbed,
// since the protocol has no recovery for them.
struct LinkFaults {
    double loss = 0;                    // share of packets dropped, 0..1
    double duplication = 0;             // share of packets handled twice
    double reordering = 0;              // share of packets held back and handled after the next one (or after 20 ms)
    std::chrono::milliseconds delay{0}; // added to every packet of the kinds above
};

struct TestBridgeKnobs {
    LinkFaults inbound;  // on packets from the client, before the bridge reads them
    LinkFaults outbound; // on packets the bridge sends to the client

    // Status sent in answer to a set-up request: 2 accepts; 1, 3, 4, 6, 7, 9, 10, 11, 12 (and any other value)
    // reject; 0 sends the answer without a status. A rejected socket stays open and is ignored afterwards.
    std::uint32_t setup_status = 2;
    // Send nothing at all to the client (no set-up answer, confirmation, data or keep-alive); what arrives is
    // still read and relayed, so a bridge can fall silent in the middle of a stream.
    bool silent = false;
    // Do not confirm client data packets; the numbers held back are confirmed once this is switched off.
    bool withhold_confirmations = false;
    // The whole bridge dies (both listeners and every socket closed) after receiving this many data packets
    // from clients; 0 = never. Same as calling die().
    std::uint64_t die_after_data_packets = 0;
};

struct TestBridgeOptions {
    // Any loopback address; each bridge of a test should have its own.
    boost::asio::ip::address address = boost::asio::ip::make_address("127.0.0.1");
    std::uint16_t tcp_port = 0; // 0: chosen by the system
    std::uint16_t udp_port = 0;
    TestBridgeKnobs knobs;
    std::uint64_t seed = 1;
};

// What one set-up request carried, after decryption. Kept for tests to check what the client sent; never logged.
struct SetupRecord {
    std::array<std::uint8_t, 16> session_id{};
    bool over_udp = false; // the bridge socket it came through
    std::uint8_t connection_flags = 0;
    std::string final_server_alias;
    std::uint8_t ip_version = 0;
    std::uint32_t destination_ipv4 = 0;
    std::array<std::uint8_t, 16> destination_ipv6{};
    std::uint16_t destination_port = 0;
    std::string user_email;
    std::string hardware_id;
    std::string user_asn;
    std::uint8_t credentials_constant = 0;
    // Field 21 on a dual-bridge route: both identifiers; empty when absent.
    std::vector<std::uint8_t> dual_bridge_route;
    // Empty when the request was read and decrypted; otherwise why it was refused.
    std::string error;
};

// The "sent" counters count what the bridge handed to its sockets, before outbound faults and the silent knob.
struct TestBridgeCounters {
    std::uint64_t tcp_connections = 0; // TCP bridge sockets accepted
    std::uint64_t udp_peers = 0;       // distinct UDP client endpoints seen
    std::uint64_t setup_requests = 0;
    std::uint64_t setups_accepted = 0;
    std::uint64_t setups_rejected = 0;
    std::uint64_t packets_received = 0; // every complete packet read, before inbound faults
    std::uint64_t data_received = 0;    // data packets, copies included, before inbound faults
    std::uint64_t data_duplicates = 0;  // data packets already held or delivered
    std::uint64_t confirmations_sent = 0;
    std::uint64_t confirmations_received = 0;
    std::uint64_t retransmission_requests_sent = 0; // for gaps seen in the client's numbering
    std::uint64_t retransmission_requests_received = 0;
    std::uint64_t probes_sent = 0; // retransmission requests from the next expected number on, after a pause
    std::uint64_t data_sent = 0;   // data packets sent, each copy through each socket counted
    std::uint64_t data_resent = 0; // of those, sent again (on request or after retransmit_after)
    std::uint64_t keep_alive_requests_received = 0;
    std::uint64_t keep_alive_responses_sent = 0;
    std::uint64_t keep_alive_responses_received = 0;
    std::uint64_t tcp_fin_received = 0;
    std::uint64_t tcp_rst_received = 0;
    std::uint64_t tcp_fin_sent = 0;
    std::uint64_t tcp_rst_sent = 0;
    std::uint64_t routing_packets_received = 0;
    std::uint64_t process_information_received = 0;
    std::uint64_t malformed_packets = 0;
    std::uint64_t dropped_by_faults = 0; // both directions
    std::uint64_t bytes_received = 0;    // raw bytes from clients
    std::uint64_t bytes_sent = 0;        // raw bytes to clients
};

// One relayed connection, as seen by the network.
struct SessionInfo {
    std::array<std::uint8_t, 16> session_id{};
    bool udp = false; // the relayed connection (not the bridge sockets)
    std::size_t attached_sockets = 0;
    bool destination_connected = false;
    std::uint64_t upstream_bytes = 0;   // written to the destination, in order, once each
    std::uint64_t downstream_bytes = 0; // read from the destination
    std::uint64_t next_upstream = 1;    // next client packet number expected
    std::uint64_t last_downstream = 0;  // last number given to a downstream packet
    std::uint64_t unconfirmed_downstream = 0;
    bool client_fin = false;
    bool destination_fin = false;
    bool reset = false;
    bool finished = false;
};

// Durations of the bridge's own timers; shorten them in tests.
struct TestBridgeTimings {
    // An unconfirmed downstream packet is sent again after this long.
    std::chrono::milliseconds retransmit_after{200};
    // After this long without new data from the client, ask for everything from the next expected number on
    // (recovers a lost last packet); at most this often, and only within 5 s of the last data. A duration longer
    // than the test switches it off.
    std::chrono::milliseconds probe_after{200};
    // A relayed connection that has not ended is dropped after this long without any attached bridge socket.
    std::chrono::milliseconds session_linger{30000};
    // Downstream packets kept unconfirmed at most; reading from the destination waits while this many wait.
    std::size_t downstream_window = 4096;
    // Payload per downstream data packet read from a TCP destination.
    std::size_t downstream_chunk = 8192;
    // A UDP client endpoint that sent nothing for this long is forgotten.
    std::chrono::milliseconds udp_idle_timeout{10000};
    // For a network run inside a network namespace that a test made: bridges listen on, and relay to, any
    // address of that namespace's world instead of loopback only.
    bool namespace_addresses = false;
};

class TestBridgeNetwork;
class TestBridgeImpl;
struct TestBridgeState;

class TestBridge {
public:
    const boost::asio::ip::address& address() const;
    std::uint16_t tcp_port() const;
    std::uint16_t udp_port() const; // the first UDP port; change_udp_port() adds others

    void set_knobs(const TestBridgeKnobs& knobs);
    TestBridgeKnobs knobs() const;
    TestBridgeCounters counters() const;
    std::vector<SetupRecord> setups() const;
    // Bridge sockets currently open (accepted TCP connections and UDP client endpoints, rejected ones included).
    std::size_t open_sockets() const;

    // Closes both listeners and every bridge socket now; the relayed connections stay with the network so that
    // a spare bridge can take them over.
    void die();
    // Opens a further UDP socket on the bridge's address and tells every UDP client attached here to move to it
    // (message 6); returns the new port. The client's routing packet on the new port moves the bridge's sending
    // there too.
    std::uint16_t change_udp_port();
    // Sends message 6 with this port, as it is (0 included), to every UDP client attached here.
    void send_server_port_changed(std::uint16_t port);
    // Sends an error report (report packet, code 15, the text in field 1) to every socket attached here.
    void send_error_report(const std::string& text);
    // Sends these bytes as one packet (TCP: appended to the stream) to every socket attached here.
    void send_raw(const std::vector<std::uint8_t>& bytes);
    // Sends a keep-alive request (message 7) to every socket attached here.
    void send_keep_alive_request();

private:
    friend class TestBridgeNetwork;
    explicit TestBridge(std::shared_ptr<TestBridgeImpl> impl);
    std::shared_ptr<TestBridgeImpl> impl_;
};

class TestBridgeNetwork {
public:
    // Runs its own io_context on a thread of its own.
    explicit TestBridgeNetwork(const TestBridgeTimings& timings = {});
    // Runs on the caller's io_context; then call stop() on that context's thread, or after it stopped.
    explicit TestBridgeNetwork(boost::asio::io_context& context, const TestBridgeTimings& timings = {});
    ~TestBridgeNetwork();
    TestBridgeNetwork(const TestBridgeNetwork&) = delete;
    TestBridgeNetwork& operator=(const TestBridgeNetwork&) = delete;

    // Listens at once; throws boost::system::system_error when the address or ports cannot be bound, and
    // std::invalid_argument for an address outside loopback.
    std::shared_ptr<TestBridge> start_bridge(const TestBridgeOptions& options = {});
    // Closes every bridge and relayed connection; idempotent.
    void stop();

    // Echo servers may share it (start them after the network, stop them before it goes).
    boost::asio::io_context& context();
    // Relayed connections still held; one is dropped once no bridge socket is attached, at once when it has
    // ended (reset, or closed from both sides), else after `session_linger`. With a caller's context, call it on that
    // context's thread.
    std::vector<SessionInfo> sessions() const;

private:
    std::shared_ptr<TestBridgeState> state_;
    std::thread thread_;
};

} // namespace tarnova::test_service
