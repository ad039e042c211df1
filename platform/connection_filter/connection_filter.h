#pragma once

// The connection-filter kit: the program is asked about each new outgoing TCP connection (and may send it
// elsewhere or block it) and about each datagram of the UDP sockets it filters (and passes it on, changed or
// not, or swallows it). Its handlers run on the kit's own threads, several at a time.
//
// Two backends share this interface: the Linux one (an nftables table of our own whose rules queue new
// connections and datagrams to an NFQUEUE, with verdicts and marks) and a simulated one that tests drive
// callback by callback.
//
// Socket addresses are the system's (sockaddr_in or sockaddr_in6) in 28 bytes; families are AF_INET and
// AF_INET6.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnova::platform::nf {

using EndpointId = uint64_t;

enum Status : int {
    status_success = 0,
    status_fail = -1,
    status_invalid_endpoint_id = -2,
    status_not_initialized = -3,
    status_io_error = -4,
    status_reboot_required = -5,
};

// Filtering flags of rules and connection records.
namespace flags {
inline constexpr uint32_t allow = 0;
inline constexpr uint32_t block = 1;
inline constexpr uint32_t filter = 2;
inline constexpr uint32_t indicate_connect_requests = 16;
inline constexpr uint32_t filter_as_ip_packets = 128;
inline constexpr uint32_t readonly = 256;
inline constexpr uint32_t control_flow = 0x200;
} // namespace flags

inline constexpr uint8_t direction_in = 1;
inline constexpr uint8_t direction_out = 2;

using SockAddr = std::array<uint8_t, 28>;

struct TcpConnInfo {
    uint32_t filtering_flag = 0; // written by the handler: block, control_flow
    uint32_t process_id = 0;
    uint8_t direction = direction_out;
    uint16_t ip_family = 0;
    SockAddr local_address{};
    SockAddr remote_address{}; // written by the handler: where the connection goes instead
};

struct UdpConnInfo {
    uint32_t process_id = 0;
    uint16_t ip_family = 0;
    SockAddr local_address{};
};

struct UdpConnRequest {
    uint32_t filtering_flag = 0;
    uint32_t process_id = 0;
    uint16_t ip_family = 0;
    SockAddr local_address{};
    SockAddr remote_address{}; // written by the handler: where the socket is connected instead
};

// What came with a datagram; handed back unchanged when the datagram is passed on.
struct UdpOptions {
    uint32_t flags = 0;
    uint32_t interface_index = 0;
    uint32_t mark = 0;
};

// Datagrams of one socket to one remote endpoint that no longer reach the handler.
// Bytes 0-15 the address (IPv4: host order in bytes 0-3), 16-17 the port in network order, 18 set to 1.
using UdpRemoteAddrRule = std::array<uint8_t, 20>;

struct Rule {
    uint8_t protocol = 0; // 0 any, 6 TCP, 17 UDP
    uint32_t process_id = 0;
    uint8_t direction = 0;    // 0 both
    uint16_t local_port = 0;  // network order, 0 any
    uint16_t remote_port = 0; // network order, 0 any
    uint16_t ip_family = 0;   // 0 any
    std::array<uint8_t, 16> local_ip_address{};
    std::array<uint8_t, 16> local_ip_address_mask{};
    std::array<uint8_t, 16> remote_ip_address{};
    std::array<uint8_t, 16> remote_ip_address_mask{};
    uint32_t filtering_flag = 0;
    std::string process_name; // executable file name, lower case; empty any
};

class EventHandler {
public:
    virtual ~EventHandler() = default;
    virtual void threadStart() {}
    virtual void threadEnd() {}
    virtual void tcpConnectRequest(EndpointId, TcpConnInfo*) {}
    virtual void tcpConnected(EndpointId, TcpConnInfo*) {}
    virtual void tcpClosed(EndpointId, TcpConnInfo*) {}
    virtual void tcpReceive(EndpointId, const char*, int) {}
    virtual void tcpSend(EndpointId, const char*, int) {}
    virtual void tcpCanReceive(EndpointId) {}
    virtual void tcpCanSend(EndpointId) {}
    virtual void udpCreated(EndpointId, UdpConnInfo*) {}
    virtual void udpConnectRequest(EndpointId, UdpConnRequest*) {}
    virtual void udpClosed(EndpointId, UdpConnInfo*) {}
    virtual void udpReceive(EndpointId, const uint8_t* /*remote*/, const char*, int, const UdpOptions*) {}
    virtual void udpSend(EndpointId, const uint8_t* /*remote*/, const char*, int, const UdpOptions*) {}
    virtual void udpCanReceive(EndpointId) {}
    virtual void udpCanSend(EndpointId) {}
};

struct IpPacketOptions {
    uint16_t ip_family = 0;
    uint32_t interface_index = 0;
};

class IpEventHandler {
public:
    virtual ~IpEventHandler() = default;
    virtual void ipReceive(const char* buffer, int length, const IpPacketOptions* options) = 0;
    virtual void ipSend(const char* buffer, int length, const IpPacketOptions* options) = 0;
};

class Kit {
public:
    virtual ~Kit() = default;

    // Starts calling the handler; anything but success: nothing was started, see unavailable_reason().
    virtual Status init(const std::string& driver_name, EventHandler* handler) = 0;
    // After it returns no handler call is made any more.
    virtual void free() = 0;
    virtual std::string unavailable_reason() const = 0;

    virtual Status setRules(const std::vector<Rule>& rules) = 0;
    virtual void setIpEventHandler(IpEventHandler* handler) = 0;
    // The full path of the process's executable; false when unknown.
    virtual bool getProcessName(uint32_t pid, std::string& path) = 0;

    virtual Status udpPostSend(EndpointId id, const uint8_t* remote, const char* data, int length,
                               const UdpOptions* options) = 0;
    virtual Status udpPostReceive(EndpointId id, const uint8_t* remote, const char* data, int length,
                                  const UdpOptions* options) = 0;
    virtual Status udpDisableFiltering(EndpointId id) = 0;
    virtual Status udpEnableFiltering(EndpointId id) = 0;
    virtual Status udpAddRemoteAddrRule(EndpointId id, const UdpRemoteAddrRule& rule) = 0;
};

// What a rule is matched against: one connection or datagram with its socket's process.
struct RuleQuery {
    uint8_t protocol = 0;
    uint8_t direction = direction_out;
    uint16_t ip_family = 0;
    const uint8_t* local = nullptr;  // socket address
    const uint8_t* remote = nullptr; // socket address
    uint32_t process_id = 0;
    // The process's executable file name in lower case; asked only when a rule names a process.
    std::function<std::string()> process_name;
};

// The first rule that matches, as the kit applies them; null when none does. Rules that deliver IP packets are
// not connection rules and never match here. An address mask of zeros asks for the exact address.
const Rule* firstMatchingRule(const std::vector<Rule>& rules, const RuleQuery& query);

// "SUCCESS", "FAIL", ... ; "UNKNOWN" for other values.
const char* statusName(int status);

} // namespace tarnova::platform::nf
