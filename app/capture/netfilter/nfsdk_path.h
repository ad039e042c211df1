#pragma once

// The connection-filter method of the packet side: the kit's threads call this handler for each new outgoing
// TCP connection (which is redirected to the local server's loopback acceptor, blocked, or left alone) and for
// each datagram of the UDP sockets it filters (passed on, swallowed, or queued to the local server). Outgoing DNS
// of unrelayed flows goes to the DNS-override server while one is set, and its answers come back as from the
// server the query was sent to.

#include "capture/flow_judge.h"
#include "capture/netfilter/packet_parse.h"
#include "capture/proxy_error.h"
#include "interception/connection_info.h"
#include "interception/dns_override_nat_table.h"
#include "interception/protocol_control_blocks.h"
#include "interception/proxy_conn_owner.h"
#include "shaper/traffic_shaper.h"

#include "platform/connection_filter/connection_filter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnova {

class Connection;

// 2 proxify, 3 drop, 4 pass; app and rule set when a rule decided; `special` for special-purpose destinations.
using NfVerdictFunction =
    std::function<uint8_t(const ConnectionInfo& key, const ProxyConnOwner& owner, const InterceptedApp*& app,
                          std::shared_ptr<const InterceptionRule>& rule, bool& special)>;

// Builds the verdict from a flow judge: special-purpose destinations pass, else the first rule of the owner's
// enabled apps that matches decides; no rule passes.
NfVerdictFunction verdictFromJudge(std::shared_ptr<FlowJudge> judge, bool include_192168);

struct NfsdkEnvironment {
    std::shared_ptr<platform::nf::Kit> kit;
    std::shared_ptr<ProtocolControlBlocks> connections;
    std::shared_ptr<boost::asio::io_context> io; // where relayed connections are closed
    uint32_t own_pid = 0;
    NfVerdictFunction verdict;
    // The owner of a flow when the kit does not say (the owner cache); may be empty.
    std::function<std::shared_ptr<const ProxyConnOwner>(const ConnectionInfo&)> owner_lookup;
    // Whether the process belongs to an enabled app: only such processes' DNS goes to the override server.
    std::function<bool(const ProxyConnOwner&)> is_optimised;
    // Filters of single datagrams of the whole program (the DNS server's).
    std::vector<std::shared_ptr<const UdpPacketFilter>> udp_packet_filters;
    // How long a relayed UDP connection whose socket closed waits for a new socket of its app to the same server
    // port; no value: it is closed at once.
    std::function<std::optional<std::chrono::seconds>(const InterceptedApp&, uint16_t remote_port)>
        udp_bridge_reuse_timeout;
    // Rewrites a DNS answer for the app's DNS redirections: 1 drop, 3 changed in place, 4 replaced by `output`.
    std::function<std::optional<uint32_t>(uint8_t* message, size_t size, std::vector<uint8_t>& output)>
        rewrite_dns_answer;
    // Resets TCP connections opened before the start that would now be relayed (all apps, or one app).
    std::function<void(const InterceptedApp* app)> close_active_tcp_connections_to_proxify;
    // Reports; called on the thread that finds the problem.
    std::function<void(ProxyErrorCode)> specific_error;
    std::function<void(const std::string&)> generic_error;
    std::function<void(bool outbound, const ConnectionInfo&, std::shared_ptr<const ProxyConnOwner>, int)>
        packet_intercepted;
    // Binds every connection and socket to its process's class and attaches it to the class's flow control.
    std::shared_ptr<TrafficShaper> traffic_shaper;
};

// The shaper's app of an app the packet side knows: the registry's app behind the view; null for others.
App* shaperApp(const InterceptedApp* app);

// Nine launcher and anti-cheat processes whose TCP connections are never redirected.
extern const char* const nfExcludedProcesses[9];

// The kit's rule table: with the packet rule first while notifications are on, then loopback, the excluded
// processes, and TCP connect requests, outgoing and incoming UDP.
std::vector<platform::nf::Rule> buildNfRules(bool notifications);

class NfsdkPath;

// Receives every IP packet read-only while packet notifications are on and reports the packets of other
// processes with their owner.
class PacketSniffer : public platform::nf::IpEventHandler {
public:
    explicit PacketSniffer(NfsdkPath& path) : path_(path) {}
    void ipReceive(const char* buffer, int length, const platform::nf::IpPacketOptions* options) override;
    void ipSend(const char* buffer, int length, const platform::nf::IpPacketOptions* options) override;

    // Direction 1 for a sent packet; no key for packets that are short, cut or of other protocols.
    static std::optional<ConnectionInfo> parse_packet(int family, int direction, const uint8_t* packet, size_t length,
                                                      int& payload_size);

private:
    void handle(int direction, const char* buffer, int length, const platform::nf::IpPacketOptions* options);
    NfsdkPath& path_;
};

class NfsdkPath : public platform::nf::EventHandler {
public:
    static constexpr const char* driver_name = "vodavizo";

    explicit NfsdkPath(NfsdkEnvironment environment);
    ~NfsdkPath() override;

    // Host order.
    void set_local_server_ports(uint16_t tcp_v4, uint16_t tcp_v6);

    bool init();
    // The stop sequence: the kit is released and every detached connection is closed.
    void stop();
    bool set_rules();
    void set_notifications(bool enable);
    void set_dns_override(uint32_t address_network_order);
    void on_app_status_changed(const InterceptedApp* app);
    void reset_udp_sockets();
    // An app was switched off: its classes go back under their own rules.
    void on_app_disabled(const InterceptedApp* app);

    // The local server's way of handing a downstream datagram to the game.
    void deliver_downstream(uint64_t endpoint_id, const boost::asio::ip::udp::endpoint& from, const char* data,
                            size_t length, const std::shared_ptr<std::vector<uint8_t>>& options);

    // The UDP upstream: registration of a proxified datagram's flow, reuse of detached connections, the queue.
    struct UdpRuleInfo {
        uint8_t kind = 0;
        const InterceptedApp* app = nullptr;
        std::shared_ptr<const InterceptionRule> rule;
    };
    bool prepare_udp_connection(const ConnectionInfo& key, const ProxyConnOwner& owner, const UdpRuleInfo& flow,
                                uint64_t endpoint_id, const platform::nf::UdpOptions* options);
    std::shared_ptr<Connection> take_detached_connection(const UdpRuleInfo& flow, const ConnectionInfo& key);
    void enqueue_upstream_datagram(const ConnectionInfo& key, const uint8_t* remote, const char* data, int32_t length);
    void detach_udp_connections(uint64_t endpoint_id);
    void close_expired_detached_connections();

    std::wstring get_process_name(uint32_t pid, bool* from_kernel = nullptr);

    uint64_t dropped_upstream_datagrams() const { return dropped_upstream_datagrams_; }
    size_t detached_count() const;
    size_t udp_socket_count() const;
    const NfsdkEnvironment& environment() const { return env; }
    PacketSniffer& sniffer() { return sniffer_; }

    // Kit callbacks.
    void tcpConnectRequest(platform::nf::EndpointId id, platform::nf::TcpConnInfo* info) override;
    void tcpClosed(platform::nf::EndpointId id, platform::nf::TcpConnInfo* info) override;
    void udpCreated(platform::nf::EndpointId id, platform::nf::UdpConnInfo* info) override;
    void udpConnectRequest(platform::nf::EndpointId id, platform::nf::UdpConnRequest* request) override;
    void udpClosed(platform::nf::EndpointId id, platform::nf::UdpConnInfo* info) override;
    void udpReceive(platform::nf::EndpointId id, const uint8_t* remote, const char* data, int length,
                    const platform::nf::UdpOptions* options) override;
    void udpSend(platform::nf::EndpointId id, const uint8_t* remote, const char* data, int length,
                 const platform::nf::UdpOptions* options) override;

private:
    friend class PacketSniffer;

    struct FlowKey {
        boost::asio::ip::address address;
        uint16_t port = 0;
        bool operator<(const FlowKey& other) const;
    };
    struct NfUdpSocket {
        platform::nf::SockAddr local_sockaddr{};
        uint32_t ip_family = 0;
        std::vector<std::pair<FlowKey, std::shared_ptr<UdpRuleInfo>>> flows; // sorted by FlowKey
        bool reset_pending = false;
        ProxyConnOwner owner;
        bool owner_resolved = false;
        bool proxified = false;
        bool special_destination = false;
        bool shaping_on = false;
        bool connected = false;
        std::shared_ptr<ShapingClass> shaping_class;
    };
    struct DetachedConnection {
        std::weak_ptr<Connection> connection;
        std::chrono::steady_clock::time_point expires;
        uint16_t local_port = 0;
        boost::asio::ip::address local_address;
    };

    ConnectionInfo udp_key(const NfUdpSocket& socket, const uint8_t* remote) const;
    // A socket's shaping state, copied with its record.
    struct UdpShaping {
        std::shared_ptr<ShapingClass> cls;
        bool on = false;
        bool proxified = false;
        bool special_destination = false;
    };
    // The shaper's part of a datagram: false when the socket's class is blocked (the datagram is dropped).
    bool shape_udp_socket(uint64_t id, const ConnectionInfo& key, uint8_t kind, const InterceptedApp* app,
                          const UdpShaping& state);
    void post_close(std::vector<std::shared_ptr<Connection>> connections, const char* reason);
    bool optimised(const ProxyConnOwner& owner) const { return env.is_optimised && env.is_optimised(owner); }
    void log_verdict(const ConnectionInfo& key, const ProxyConnOwner& owner, const InterceptedApp* app,
                     uint8_t verdict) const;

    NfsdkEnvironment env;
    PacketSniffer sniffer_;
    std::atomic<bool> stopping{false};
    std::atomic<bool> initialised{false};
    std::atomic<bool> notifications_enabled{false};
    std::atomic<uint32_t> dns_override_address{0};
    std::atomic<bool> dns_override_changed{false};
    std::shared_ptr<DnsOverrideNatTable> udp_dns_nat; // replaced only by udpSend
    std::mutex dns_nat_mutex;
    uint16_t ls_tcp_port_v4 = 0; // network order
    uint16_t ls_tcp_port_v6 = 0;

    mutable std::mutex udp_sockets_mutex;
    std::unordered_map<uint64_t, NfUdpSocket> udp_sockets;
    mutable std::mutex detached_mutex;
    std::map<std::pair<boost::asio::ip::address, uint16_t>, DetachedConnection> detached_connections;
    uint64_t dropped_upstream_datagrams_ = 0;
    std::mutex dropped_mutex;
};

} // namespace tarnova
