#pragma once

// The packet side of one proxy run with the packet-filter method: a thread of its own reads the frames the
// packet device diverts (every TCP and UDP frame but those to special-purpose destinations), turns the frames of
// proxified flows around towards the local server and back, and sends everything else on its way.
//
// With a game's address A and port p, game server G:q, local server TCP port L and UDP port U:
//   TCP  the game's A:p->G:q segments reach the stack as G:p->A:L; the local server's A:L->G:p reach the game
//        as G:q->A:p;
//   UDP  the game's A:p->G:q datagrams reach the stack as G:p->A:U; the local server's answers to G:p reach the
//        game as G:q->A:p.
// The connection table (shared with the local server) records each such flow with its app, rule and owner.

#include "capture/countable.h"
#include "capture/firewall_detector.h"
#include "capture/flow_judge.h"
#include "capture/proxy_error.h"
#include "core/packet_redirection.h"
#include "interception/connection_info_metatype.h"
#include "interception/dns_override_nat_table.h"
#include "interception/packet_headers.h"
#include "interception/protocol_control_blocks.h"

#include "platform/connection_filter/connection_filter.h"
#include "platform/packet_device/packet_device.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <boost/asio/io_context.hpp>
#include <boost/noncopyable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarnova {

class NfsdkPath;
class TrafficShaper;

// One frame handed to a packet path: the adapter it was read from and its buffer.
struct EthRequest {
    platform::AdapterHandle adapter = 0;
    platform::FrameBuffer* buffer = nullptr;
};

// Up to ten frames for one destination (the network or the stack), sent with one device call.
class FrameBatch {
public:
    static constexpr std::size_t capacity = 10;
    explicit FrameBatch(bool to_stack) : to_stack_(to_stack) {}
    // Throws std::runtime_error "No free space in the buffer to enqueue packet" when full.
    void enqueue(platform::FrameBuffer* frame);
    // Sends and empties; true when empty or when the device took every frame.
    bool flush(platform::PacketDevice& device, platform::AdapterHandle adapter);
    std::size_t size() const { return count_; }

private:
    bool to_stack_;
    std::array<const platform::FrameBuffer*, capacity> frames_{};
    std::size_t count_ = 0;
};

// What a proxy run takes from the application; tests fill it themselves.
struct CaptureContext {
    std::shared_ptr<boost::asio::io_context> io; // where closing work goes: the I/O thread
    std::shared_ptr<FlowJudge> judge;
    // 192.168.0.0/16 counts among the special-purpose ranges (off with dont-ignore-19216800).
    bool ignore_192168 = true;
    // Filters of the whole program on single datagrams (the DNS server's), asked before any app.
    std::vector<std::shared_ptr<const UdpPacketFilter>> udp_packet_filters;
    // Shows an error to the user; the default only logs it.
    std::function<void(const QString& title, const QString& text)> show_error;
    // The firewall check: the host that picks the route to test (no packet is sent to it), and how long the local
    // server's answer is waited for.
    QString firewall_test_host = "1.1.1.1";
    uint16_t firewall_test_port = 443;
    std::chrono::milliseconds firewall_verdict_after{5000};
    // How long the fragments of one datagram are held for their last one.
    std::chrono::milliseconds fragment_timeout{30000};
    // After handling frames the packet thread keeps looking for more, without sleeping, this long: the answers
    // of the local server and the bridges to what it just passed come within tens of microseconds, and going
    // to sleep and being woken costs about as much again. Zero sleeps at once.
    std::chrono::microseconds busy_poll{100};
    // The DNS override's server when the packet side starts (IPv4, network order; 0 off); no function: the
    // application has no DNS override. Later changes come through set_dns_override_address.
    std::function<uint32_t()> dns_override_address;
    // The connection-filter kit (the system's when not given), and how long a relayed UDP connection whose game
    // socket closed waits for the game's next socket to the same server port (no value: closed at once).
    std::shared_ptr<platform::nf::Kit> nf_kit;
    std::function<std::optional<std::chrono::seconds>(const InterceptedApp&, uint16_t remote_port)>
        udp_bridge_reuse_timeout;
    // The traffic shaper of the client base; a packet side does not start without one.
    std::shared_ptr<TrafficShaper> traffic_shaper;
    // The context of the application; filled from it when not given.
    static CaptureContext fromApplication();
};

class WinpkFilterThread : public QObject,
                          public Countable<WinpkFilterThread>,
                          private boost::noncopyable,
                          public std::enable_shared_from_this<WinpkFilterThread> {
    Q_OBJECT

public:
    WinpkFilterThread(DivertDriver method, std::shared_ptr<ProtocolControlBlocks> connections,
                      CaptureContext context = CaptureContext::fromApplication());
    ~WinpkFilterThread() override;

    // Host order in; refused while started.
    void set_local_server_tcp_ports(uint16_t port_v4, uint16_t port_v6);
    void set_local_server_udp_port(uint16_t port);

    bool start();
    // Stops once: with `wait` the stop has finished (and `stopped` was emitted) when it returns; without it
    // the stop finishes on a thread of its own.
    void stop(bool wait);
    void set_packet_notifications(bool enable);
    // With the packet-filter method each frame is judged as it comes; only logged here.
    void on_app_status_changed(const InterceptedApp* app);
    bool can_proxify_ipv6(const InterceptedApp* app) const;
    // Resets the game-side TCP connections of the app's redirected flows: exactly the connections recorded in the
    // table (both endpoints) whose owning process is still the recorded one. The table lock is not held while
    // the system resets them.
    void close_app_tcp_connections(const InterceptedApp* app);
    // Closes the relayed connections of the app's UDP flows ("app was disabled") on the I/O thread.
    void close_app_udp_connections(const InterceptedApp* app);

    bool is_started() const { return started.load(); }
    std::shared_ptr<ProtocolControlBlocks> connection_table() const { return connections; }
    FirewallDetector* firewall() const { return firewall_detector.data(); }
    // The connection-filter method's handler while it runs; null with the packet-filter method.
    std::shared_ptr<NfsdkPath> nfsdk_path() const { return nfsdk; }
    // The DNS-override server (IPv4, network order; 0 off).
    void set_dns_override_address(uint32_t address);

    // The packet paths, run on the packet thread; public so that they can be driven frame by frame.
    bool handle_outbound_frame(platform::PacketDevice& api, const EthRequest& request, PacketHeaders& headers,
                               std::optional<std::chrono::steady_clock::time_point> read_time, FrameBatch& to_stack);
    bool handle_inbound_frame(platform::PacketDevice& api, const EthRequest& request, PacketHeaders& headers);

    // Frames seen by the paths, for the benchmark and tests.
    uint64_t outbound_frames() const { return frame_number.load(); }

signals:
    void stopped();
    void generic_error_occurred(QString text);
    void specific_error_occurred(tarnova::ProxyErrorCode ec);
    void outbound_packet_intercepted(tarnova::ProxyConn conn, std::shared_ptr<const tarnova::ProxyConnOwner> conn_owner,
                                     int payload_size);
    void inbound_packet_intercepted(tarnova::ProxyConn conn, std::shared_ptr<const tarnova::ProxyConnOwner> conn_owner,
                                    int payload_size);

private:
    // Where a frame's transport header is, after its lengths have been checked against the frame.
    struct Transport {
        uint8_t protocol = 0;
        uint8_t* header = nullptr; // null: not in this frame, or not whole
    };
    static Transport locate_transport(const EthRequest& request, const PacketHeaders& headers);

    bool redirect_tcp_from_app(const InterceptedApp* app, const ConnectionInfo& key,
                               const std::shared_ptr<const ProxyConnOwner>& owner,
                               const std::shared_ptr<const InterceptionRule>& rule, const EthRequest& request,
                               PacketHeaders& headers, uint8_t* tcp, FrameBatch& to_stack);
    bool redirect_tcp_from_local_server(const EthRequest& request, PacketHeaders& headers, uint8_t* tcp,
                                        FrameBatch& to_stack);
    bool redirect_udp_from_app(const InterceptedApp* app, const ConnectionInfo& key,
                               const std::shared_ptr<const ProxyConnOwner>& owner,
                               const std::shared_ptr<const InterceptionRule>& rule, platform::PacketDevice& api,
                               const EthRequest& request, PacketHeaders& headers, uint8_t* udp,
                               std::optional<std::chrono::steady_clock::time_point> read_time);
    void redirect_udp_from_local_server(platform::PacketDevice& api, const EthRequest& request, PacketHeaders& headers,
                                        uint8_t* udp);
    std::optional<int> filter_inbound_datagram(PacketHeaders& headers, uint8_t* udp, uint32_t frame_length);

    // Fragments of one IPv4 datagram, held until its last one.
    struct FragmentKey {
        std::array<uint8_t, 4> source{};
        std::array<uint8_t, 4> destination{};
        uint8_t protocol = 0;
        uint16_t identification = 0;
        bool operator==(const FragmentKey&) const = default;
    };
    struct FragmentKeyHash {
        size_t operator()(const FragmentKey& key) const noexcept;
    };
    struct DatagramReassembly {
        uint16_t source_port = 0;      // network order, from the first fragment
        uint16_t destination_port = 0; // network order
        bool have_first = false;
        std::optional<ConnectionInfo> key; // the app side's flow
        std::vector<platform::FrameBuffer> frames;
        std::vector<uint8_t> payload; // the IP payloads joined: the UDP header and the datagram's payload
        std::chrono::steady_clock::time_point started;
    };
    static FragmentKey fragment_key(const uint8_t* ipv4);
    // Adds the frame to its datagram; the record when this was the last fragment, else null (frame held).
    DatagramReassembly* hold_fragment(const EthRequest& request, const uint8_t* ipv4, const uint8_t* udp,
                                      const std::optional<ConnectionInfo>& app_key);
    void inject_reassembled(platform::PacketDevice& api, const EthRequest& request, DatagramReassembly& record,
                            uint16_t source_port, uint16_t destination_port);
    void expire_fragments(std::chrono::steady_clock::time_point now);

    void run_winpktfilter();
    void start_firewall_detector(const std::shared_ptr<platform::PacketDevice>& api,
                                 const std::vector<struct FirewallAdapterRef>& adapters);
    bool update_filter_table();
    void finish_stop();
    void show_error(const QString& text);
    uint16_t ls_tcp_port(bool ipv4) const { return ipv4 ? ls_tcp_port_v4 : ls_tcp_port_v6; }

    std::atomic<bool> started{false};
    std::atomic<bool> stopping{false};
    uint32_t own_pid = 0;
    DivertDriver method;
    std::shared_ptr<WinpkFilterThread> self;
    CaptureContext context;
    std::shared_ptr<ProtocolControlBlocks> connections;
    std::atomic<bool> notifications_enabled{false};
    uint16_t ls_tcp_port_v4 = 0; // network order
    uint16_t ls_tcp_port_v6 = 0;
    uint16_t ls_udp_port = 0;
    std::mutex thread_mutex;
    std::condition_variable thread_finished_cv;
    bool thread_finished = true;
    std::weak_ptr<platform::PacketDevice> ndis_api;
    std::shared_ptr<NfsdkPath> nfsdk;
    std::atomic<uint32_t> dns_override_address{0}; // network order
    std::atomic<bool> dns_override_changed{false};
    // Rewritten DNS destinations of the packet-filter method; made anew at each table installation with an
    // override, dropped without one. Packet thread only.
    std::shared_ptr<DnsOverrideNatTable> udp_dns_nat;
    std::shared_ptr<DnsOverrideNatTable> tcp_dns_nat;
    // The outbound DNS-override step for frames no app took, and the inbound restoring of the answers.
    bool redirect_outbound_dns(platform::PacketDevice& api, const EthRequest& request, PacketHeaders& headers);
    bool restore_inbound_dns(platform::PacketDevice& api, const EthRequest& request, PacketHeaders& headers);
    bool start_nfsdk();
    std::shared_ptr<platform::EventFd> stop_event;
    std::shared_ptr<platform::EventFd> adapters_changed_event;
    QPointer<FirewallDetector> firewall_detector;
    std::atomic<FirewallDetector*> firewall_for_packets{nullptr};
    std::atomic<uint64_t> frame_number{0};
    std::vector<const InterceptedApp*> matched_apps;
    std::unordered_map<FragmentKey, DatagramReassembly, FragmentKeyHash> udp_reassembly;
    std::unordered_map<FragmentKey, ConnectionInfo, FragmentKeyHash> fragment_groups;
    std::unordered_map<FragmentKey, std::chrono::steady_clock::time_point, FragmentKeyHash> fragment_group_times;
};

} // namespace tarnova
