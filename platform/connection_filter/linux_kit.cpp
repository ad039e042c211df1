#include "platform/connection_filter/linux_kit.h"
#include "platform/connection_filter/packet_tuple.h"

#include "platform/process/rights.h"
#include "platform/socket_table/socket_table.h"

// The C library's socket headers go before the kernel's, which then leave out what they would define twice.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <libmnl/libmnl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter_ipv4.h>
#include <nftables/libnftables.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#ifndef IP6T_SO_ORIGINAL_DST
#define IP6T_SO_ORIGINAL_DST 80
#endif

namespace tarnova::platform::nf {

std::string linuxKitTableName(const std::string& driver_name) {
    std::string name = "tarnova_";
    for (char c : driver_name) {
        // Only what nftables takes as a plain identifier reaches the table name.
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    }
    return name;
}

bool originalDestination(int fd, SockAddr& destination) {
    destination.fill(0);
    sockaddr_storage local{};
    socklen_t local_size = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
        return false;
    }
    if (local.ss_family == AF_INET) {
        sockaddr_in original{};
        socklen_t size = sizeof(original);
        if (::getsockopt(fd, SOL_IP, SO_ORIGINAL_DST, &original, &size) != 0) {
            return false;
        }
        std::memcpy(destination.data(), &original, sizeof(original));
        return true;
    }
    sockaddr_in6 original{};
    socklen_t size = sizeof(original);
    if (::getsockopt(fd, SOL_IPV6, IP6T_SO_ORIGINAL_DST, &original, &size) != 0) {
        return false;
    }
    std::memcpy(destination.data(), &original, sizeof(original));
    return true;
}

namespace {

uint16_t checksumFold(uint64_t sum) {
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum & 0xffff);
}

uint64_t sumBytes(const uint8_t* data, size_t length, uint64_t sum = 0) {
    for (size_t i = 0; i + 1 < length; i += 2) {
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    }
    if (length & 1) {
        sum += uint32_t(data[length - 1]) << 8;
    }
    return sum;
}

// One UDP packet (IPv4 or IPv6 header, UDP header, payload) with valid lengths and checksums.
std::vector<uint8_t> buildUdpPacket(const SockAddr& from, const SockAddr& to, const char* data, size_t length,
                                    uint8_t ttl = 64) {
    sa_family_t family = 0;
    std::memcpy(&family, from.data(), sizeof(family));
    std::vector<uint8_t> packet;
    uint64_t pseudo = 0;
    size_t ip_header = 0;
    uint16_t source_port = 0, destination_port = 0;
    if (family == AF_INET) {
        sockaddr_in a{}, b{};
        std::memcpy(&a, from.data(), sizeof(a));
        std::memcpy(&b, to.data(), sizeof(b));
        ip_header = 20;
        packet.assign(ip_header + 8 + length, 0);
        uint8_t* ip = packet.data();
        ip[0] = 0x45;
        const uint16_t total = htons(uint16_t(packet.size()));
        std::memcpy(ip + 2, &total, 2);
        ip[6] = 0x40; // don't fragment
        ip[8] = ttl;
        ip[9] = IPPROTO_UDP;
        std::memcpy(ip + 12, &a.sin_addr, 4);
        std::memcpy(ip + 16, &b.sin_addr, 4);
        const uint16_t ip_sum = htons(checksumFold(sumBytes(ip, 20)));
        std::memcpy(ip + 10, &ip_sum, 2);
        pseudo = sumBytes(ip + 12, 8) + IPPROTO_UDP + 8 + length;
        source_port = a.sin_port;
        destination_port = b.sin_port;
    } else {
        sockaddr_in6 a{}, b{};
        std::memcpy(&a, from.data(), sizeof(a));
        std::memcpy(&b, to.data(), sizeof(b));
        ip_header = 40;
        packet.assign(ip_header + 8 + length, 0);
        uint8_t* ip = packet.data();
        ip[0] = 0x60;
        const uint16_t payload = htons(uint16_t(8 + length));
        std::memcpy(ip + 4, &payload, 2);
        ip[6] = IPPROTO_UDP;
        ip[7] = ttl;
        std::memcpy(ip + 8, &a.sin6_addr, 16);
        std::memcpy(ip + 24, &b.sin6_addr, 16);
        pseudo = sumBytes(ip + 8, 32) + IPPROTO_UDP + 8 + length;
        source_port = a.sin6_port;
        destination_port = b.sin6_port;
    }
    uint8_t* udp = packet.data() + ip_header;
    std::memcpy(udp, &source_port, 2);
    std::memcpy(udp + 2, &destination_port, 2);
    const uint16_t udp_length = htons(uint16_t(8 + length));
    std::memcpy(udp + 4, &udp_length, 2);
    if (length) {
        std::memcpy(udp + 8, data, length);
    }
    uint16_t sum = checksumFold(sumBytes(udp, 8 + length, pseudo));
    if (sum == 0) {
        sum = 0xffff;
    }
    sum = htons(sum);
    std::memcpy(udp + 6, &sum, 2);
    return packet;
}

std::string addressText(const SockAddr& address, uint16_t* port = nullptr) {
    sa_family_t family = 0;
    std::memcpy(&family, address.data(), sizeof(family));
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
        sockaddr_in sin{};
        std::memcpy(&sin, address.data(), sizeof(sin));
        inet_ntop(AF_INET, &sin.sin_addr, text, sizeof(text));
        if (port) {
            *port = ntohs(sin.sin_port);
        }
    } else {
        sockaddr_in6 sin6{};
        std::memcpy(&sin6, address.data(), sizeof(sin6));
        inet_ntop(AF_INET6, &sin6.sin6_addr, text, sizeof(text));
        if (port) {
            *port = ntohs(sin6.sin6_port);
        }
    }
    return text;
}

sa_family_t familyOf(const uint8_t* address) {
    sa_family_t family = 0;
    std::memcpy(&family, address, sizeof(family));
    return family;
}

bool sameAddress(const SockAddr& a, const uint8_t* b) {
    if (familyOf(a.data()) != familyOf(b)) {
        return false;
    }
    if (familyOf(b) == AF_INET) {
        sockaddr_in x{}, y{};
        std::memcpy(&x, a.data(), sizeof(x));
        std::memcpy(&y, b, sizeof(y));
        return x.sin_addr.s_addr == y.sin_addr.s_addr && x.sin_port == y.sin_port;
    }
    sockaddr_in6 x{}, y{};
    std::memcpy(&x, a.data(), sizeof(x));
    std::memcpy(&y, b, sizeof(y));
    return std::memcmp(&x.sin6_addr, &y.sin6_addr, 16) == 0 && x.sin6_port == y.sin6_port;
}

// The bytes of a socket row's address as a socket address.
SockAddr rowAddress(const SocketRow& row, bool local) {
    return makeSockAddr(row.family, local ? row.local_address.data() : row.remote_address.data(),
                        local ? row.local_port : row.remote_port);
}

bool isUnspecified(const SocketRow& row) {
    const size_t size = row.family == AF_INET ? 4 : 16;
    for (size_t i = 0; i < size; ++i) {
        if (row.local_address[i] != 0) {
            return false;
        }
    }
    return true;
}

// Whether a socket bound to the row's local address receives (or sends from) the given address: the same
// address, the wildcard, or, for an IPv6 socket, an IPv4 address it maps.
bool rowServes(const SocketRow& row, const SockAddr& address) {
    const int family = familyOf(address.data());
    if (family == AF_INET) {
        sockaddr_in sin{};
        std::memcpy(&sin, address.data(), sizeof(sin));
        if (sin.sin_port != row.local_port) {
            return false;
        }
        if (isUnspecified(row)) {
            return true;
        }
        if (row.family == AF_INET) {
            return std::memcmp(row.local_address.data(), &sin.sin_addr, 4) == 0;
        }
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        return std::memcmp(row.local_address.data(), mapped, 12) == 0 &&
               std::memcmp(row.local_address.data() + 12, &sin.sin_addr, 4) == 0;
    }
    if (row.family != AF_INET6) {
        return false;
    }
    sockaddr_in6 sin6{};
    std::memcpy(&sin6, address.data(), sizeof(sin6));
    if (sin6.sin6_port != row.local_port) {
        return false;
    }
    return isUnspecified(row) || std::memcmp(row.local_address.data(), &sin6.sin6_addr, 16) == 0;
}

std::string lowerFileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

class LinuxKit : public Kit {
public:
    explicit LinuxKit(const LinuxKitOptions& options) : options_(options) {}
    ~LinuxKit() override { free(); }

    Status init(const std::string& driver_name, EventHandler* handler) override;
    void free() override;
    std::string unavailable_reason() const override {
        std::lock_guard lock(mutex_);
        return reason_;
    }
    Status setRules(const std::vector<Rule>& rules) override;
    void setIpEventHandler(IpEventHandler* handler) override { ip_handler_ = handler; }
    bool getProcessName(uint32_t pid, std::string& path) override;
    Status udpPostSend(EndpointId id, const uint8_t* remote, const char* data, int length,
                       const UdpOptions* options) override;
    Status udpPostReceive(EndpointId id, const uint8_t* remote, const char* data, int length,
                          const UdpOptions* options) override;
    Status udpDisableFiltering(EndpointId id) override;
    Status udpEnableFiltering(EndpointId id) override;
    Status udpAddRemoteAddrRule(EndpointId id, const UdpRemoteAddrRule& rule) override;

private:
    struct UdpSocket {
        int family = 0;
        SocketRow row;
        uint32_t pid = 0;
        SockAddr last_local{}; // the address the socket last sent from (its own when bound to one)
        bool connected = false;
    };
    // The datagram whose callback is running on the queue thread.
    struct Current {
        EndpointId id = 0;
        bool outbound = true;
        bool posted = false;
        SockAddr remote{};
        std::string data;
    };

    bool run(const std::string& commands, std::string* error = nullptr);
    bool add_queue_rule();
    bool raw_send(const SockAddr& from, const SockAddr& to, const char* data, size_t length);
    Status post_udp(EndpointId id, const uint8_t* remote, const char* data, int length, bool outbound);
    void loop();
    int on_packet(nfq_q_handle* queue, nfgenmsg* message, nfq_data* packet);
    const Rule* first_rule(uint8_t protocol, uint8_t direction, const Tuple& tuple, uint32_t pid);
    std::optional<EndpointId> find_udp_socket(const SockAddr& local, bool refresh);
    void scan_udp_sockets();
    // Reports the close of every reported connection whose socket is gone from the socket table.
    void scan_tcp_connections();
    std::optional<SocketRow> find_tcp_socket(const Tuple& tuple);
    uint32_t pid_of(uint64_t inode);
    std::string process_name(uint32_t pid);
    int handle_tcp(const Tuple& tuple);
    int handle_udp(const Tuple& tuple, bool outbound, const uint8_t* packet, size_t length,
                   std::vector<uint8_t>& changed, uint32_t mark);

    const LinuxKitOptions options_;
    mutable std::mutex mutex_;
    std::string reason_;
    std::string table_;
    std::atomic<EventHandler*> handler_{nullptr};
    std::atomic<IpEventHandler*> ip_handler_{nullptr};
    nft_ctx* nft_ = nullptr;
    std::mutex nft_mutex_;
    nfq_handle* nfq_ = nullptr;
    nfq_q_handle* queue_ = nullptr;
    int raw4_ = -1;
    int raw6_ = -1;
    int stop_fd_ = -1;
    std::thread thread_;
    std::vector<Rule> rules_;
    bool sniffing_ = false;

    // The address each socket last sent from, for datagrams handed over from other threads.
    bool local_of(EndpointId id, SockAddr& address) {
        std::lock_guard lock(locals_mutex_);
        const auto found = locals_.find(id);
        if (found == locals_.end()) {
            return false;
        }
        address = found->second;
        return true;
    }
    void set_local(EndpointId id, const SockAddr* address) {
        std::lock_guard lock(locals_mutex_);
        if (address) {
            locals_[id] = *address;
        } else {
            locals_.erase(id);
        }
    }
    std::mutex locals_mutex_;
    std::unordered_map<EndpointId, SockAddr> locals_;

    // Queue-thread state.
    std::unordered_map<EndpointId, UdpSocket> udp_sockets_;
    // Connections reported to the handler, until their socket goes.
    std::unordered_map<EndpointId, TcpConnInfo> tcp_connections_;
    std::chrono::steady_clock::time_point last_scan_{};
    SocketInodeOwners owners_;
    std::optional<Current> current_;
    std::mutex filter_mutex_;
    std::set<EndpointId> disabled_;
    std::set<std::pair<EndpointId, UdpRemoteAddrRule>> offloaded_;
};

bool LinuxKit::run(const std::string& commands, std::string* error) {
    std::lock_guard lock(nft_mutex_);
    if (!nft_) {
        return false;
    }
    const int result = nft_run_cmd_from_buffer(nft_, commands.c_str());
    const char* text = nft_ctx_get_error_buffer(nft_);
    if (error) {
        *error = text ? text : "";
    }
    return result == 0;
}

// The NFQUEUE step is the one the kernel may only have as an xtables target (no native queue expression), so
// it is built through libnftnl as a compat expression, in a chain of its own.
bool LinuxKit::add_queue_rule() {
    mnl_socket* nl = mnl_socket_open(NETLINK_NETFILTER);
    if (!nl) {
        return false;
    }
    struct Closer {
        mnl_socket* nl;
        ~Closer() { mnl_socket_close(nl); }
    } closer{nl};
    if (mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
        return false;
    }
    nftnl_rule* rule = nftnl_rule_alloc();
    nftnl_rule_set_u32(rule, NFTNL_RULE_FAMILY, NFPROTO_INET);
    nftnl_rule_set_str(rule, NFTNL_RULE_TABLE, table_.c_str());
    nftnl_rule_set_str(rule, NFTNL_RULE_CHAIN, "to_queue");
    nftnl_expr* target = nftnl_expr_alloc("target");
    nftnl_expr_set_str(target, NFTNL_EXPR_TG_NAME, "NFQUEUE");
    nftnl_expr_set_u32(target, NFTNL_EXPR_TG_REV, 3);
    // struct xt_NFQ_info_v3 { u16 queuenum; u16 queues_total; u16 flags; } padded to 8; bypass while nobody
    // listens, so that traffic flows when the program is gone.
    auto* info = static_cast<uint16_t*>(calloc(1, 8));
    info[0] = options_.queue_number;
    info[1] = 1;
    info[2] = 0x01;
    nftnl_expr_set(target, NFTNL_EXPR_TG_INFO, info, 8);
    nftnl_rule_add_expr(rule, target);

    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE * 2);
    uint32_t seq = uint32_t(time(nullptr));
    mnl_nlmsg_batch* batch = mnl_nlmsg_batch_start(buffer.data(), buffer.size());
    nftnl_batch_begin(static_cast<char*>(mnl_nlmsg_batch_current(batch)), seq++);
    mnl_nlmsg_batch_next(batch);
    const uint32_t rule_seq = seq;
    nlmsghdr* header = nftnl_rule_nlmsg_build_hdr(static_cast<char*>(mnl_nlmsg_batch_current(batch)), NFT_MSG_NEWRULE,
                                                  NFPROTO_INET, NLM_F_APPEND | NLM_F_CREATE | NLM_F_ACK, seq++);
    nftnl_rule_nlmsg_build_payload(header, rule);
    nftnl_rule_free(rule);
    mnl_nlmsg_batch_next(batch);
    nftnl_batch_end(static_cast<char*>(mnl_nlmsg_batch_current(batch)), seq++);
    mnl_nlmsg_batch_next(batch);
    const bool sent = mnl_socket_sendto(nl, mnl_nlmsg_batch_head(batch), mnl_nlmsg_batch_size(batch)) >= 0;
    mnl_nlmsg_batch_stop(batch);
    if (!sent) {
        return false;
    }
    std::vector<char> reply(MNL_SOCKET_BUFFER_SIZE);
    const unsigned port = mnl_socket_get_portid(nl);
    const ssize_t received = mnl_socket_recvfrom(nl, reply.data(), reply.size());
    if (received < 0) {
        return false;
    }
    return mnl_cb_run(reply.data(), size_t(received), rule_seq, port, nullptr, nullptr) >= 0;
}

Status LinuxKit::init(const std::string& driver_name, EventHandler* handler) {
    free();
    auto fail = [this](const std::string& why) {
        std::lock_guard lock(mutex_);
        reason_ = why;
        return status_fail;
    };
    if (!hasNetworkAdminRights()) {
        return fail("not available: needs network administration rights");
    }
    table_ = linuxKitTableName(driver_name);
    nft_ = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!nft_) {
        return fail("nftables is not available");
    }
    nft_ctx_buffer_output(nft_);
    nft_ctx_buffer_error(nft_);
    // A table left behind by a run that ended without its stop.
    run("delete table inet " + table_);
    char mark[16];
    std::snprintf(mark, sizeof(mark), "0x%08x", options_.mark);
    const std::string t = "inet " + table_;
    std::string commands = "add table " + t + "\n";
    commands += "add map " + t +
                " redirect4 { type ipv4_addr . inet_service . ipv4_addr . inet_service : ipv4_addr . inet_service; "
                "flags timeout; timeout 2m; }\n";
    commands += "add map " + t +
                " redirect6 { type ipv6_addr . inet_service . ipv6_addr . inet_service : ipv6_addr . inet_service; "
                "flags timeout; timeout 2m; }\n";
    commands += "add chain " + t + " to_queue\n";
    commands += "add chain " + t + " sniff\n";
    commands += "add chain " + t + " out { type filter hook output priority mangle; policy accept; }\n";
    commands += "add chain " + t + " in { type filter hook input priority mangle; policy accept; }\n";
    commands += "add chain " + t + " nat_out { type nat hook output priority -100; policy accept; }\n";
    for (const char* chain : {"out", "in"}) {
        const bool out = std::strcmp(chain, "out") == 0;
        commands += "add rule " + t + " " + chain + " meta mark & " + mark + " == " + mark + " accept\n";
        commands += "add rule " + t + " " + chain + " jump sniff\n";
        commands +=
            "add rule " + t + " " + chain + (out ? " ip daddr 127.0.0.0/8 accept\n" : " ip saddr 127.0.0.0/8 accept\n");
        commands += "add rule " + t + " " + chain + (out ? " ip6 daddr ::1 accept\n" : " ip6 saddr ::1 accept\n");
        if (out) {
            commands +=
                "add rule " + t + " out meta l4proto tcp tcp flags & (syn | ack) == syn ct state new jump to_queue\n";
        }
        commands += "add rule " + t + " " + chain + " meta l4proto udp jump to_queue\n";
    }
    commands += "add rule " + t +
                " nat_out meta l4proto tcp dnat ip to ip saddr . tcp sport . ip daddr . tcp dport map @redirect4\n";
    commands += "add rule " + t +
                " nat_out meta l4proto tcp dnat ip6 to ip6 saddr . tcp sport . ip6 daddr . tcp dport map @redirect6\n";
    std::string error;
    if (!run(commands, &error)) {
        nft_ctx_free(nft_);
        nft_ = nullptr;
        return fail("cannot create the filter table: " + error);
    }
    auto undo = [this](const std::string& why) {
        run("delete table inet " + table_);
        if (queue_) {
            nfq_destroy_queue(queue_);
            queue_ = nullptr;
        }
        if (nfq_) {
            nfq_close(nfq_);
            nfq_ = nullptr;
        }
        nft_ctx_free(nft_);
        nft_ = nullptr;
        for (int* fd : {&raw4_, &raw6_, &stop_fd_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
        std::lock_guard lock(mutex_);
        reason_ = why;
        return status_fail;
    };
    nfq_ = nfq_open();
    if (!nfq_) {
        return undo("cannot open the packet queue");
    }
    queue_ = nfq_create_queue(
        nfq_, options_.queue_number,
        [](nfq_q_handle* q, nfgenmsg* m, nfq_data* d, void* self) {
            return static_cast<LinuxKit*>(self)->on_packet(q, m, d);
        },
        this);
    if (!queue_) {
        return undo("cannot bind packet queue " + std::to_string(options_.queue_number));
    }
    nfq_set_mode(queue_, NFQNL_COPY_PACKET, 0xffff);
    // With a full queue packets go on unjudged rather than being lost.
    nfq_set_queue_flags(queue_, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN);
    nfq_set_queue_maxlen(queue_, 4096);
    if (!add_queue_rule()) {
        return undo("cannot add the queue rule: " + std::string(std::strerror(errno)));
    }
    raw4_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    raw6_ = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (raw4_ < 0 || raw6_ < 0) {
        return undo("cannot open raw sockets: " + std::string(std::strerror(errno)));
    }
    for (int fd : {raw4_, raw6_}) {
        ::setsockopt(fd, SOL_SOCKET, SO_MARK, &options_.mark, sizeof(options_.mark));
    }
    const int on = 1;
    ::setsockopt(raw6_, IPPROTO_IPV6, IPV6_HDRINCL, &on, sizeof(on));
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    handler_ = handler;
    thread_ = std::thread([this] { loop(); });
    return status_success;
}

void LinuxKit::free() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof(one));
        thread_.join();
    }
    handler_ = nullptr;
    ip_handler_ = nullptr;
    if (queue_) {
        nfq_destroy_queue(queue_);
        queue_ = nullptr;
    }
    if (nfq_) {
        nfq_close(nfq_);
        nfq_ = nullptr;
    }
    if (nft_) {
        run("delete table inet " + table_);
        std::lock_guard lock(nft_mutex_);
        nft_ctx_free(nft_);
        nft_ = nullptr;
    }
    for (int* fd : {&raw4_, &raw6_, &stop_fd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    udp_sockets_.clear();
}

Status LinuxKit::setRules(const std::vector<Rule>& rules) {
    if (!nft_) {
        return status_not_initialized;
    }
    bool sniff = false;
    for (const Rule& rule : rules) {
        if (rule.filtering_flag & flags::filter_as_ip_packets) {
            sniff = true;
        }
    }
    {
        std::lock_guard lock(filter_mutex_);
        rules_ = rules;
    }
    if (sniff != sniffing_) {
        const std::string t = "inet " + table_;
        std::string commands = "flush chain " + t + " sniff\n";
        if (sniff) {
            commands += "add rule " + t + " sniff meta l4proto tcp jump to_queue\n";
        }
        if (!run(commands)) {
            return status_io_error;
        }
        sniffing_ = sniff;
    }
    return status_success;
}

bool LinuxKit::getProcessName(uint32_t pid, std::string& path) {
    if (pid == 0) {
        return false;
    }
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t size = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (size <= 0) {
        return false;
    }
    path.assign(buffer, size_t(size));
    return true;
}

std::string LinuxKit::process_name(uint32_t pid) {
    std::string path;
    return getProcessName(pid, path) ? lowerFileName(path) : std::string();
}

uint32_t LinuxKit::pid_of(uint64_t inode) {
    const auto pid = owners_.pidOf(inode);
    return pid ? *pid : 0;
}

bool LinuxKit::raw_send(const SockAddr& from, const SockAddr& to, const char* data, size_t length) {
    if (familyOf(from.data()) != familyOf(to.data())) {
        return false;
    }
    const std::vector<uint8_t> packet = buildUdpPacket(from, to, data, length);
    const bool v4 = familyOf(to.data()) == AF_INET;
    SockAddr destination = to;
    // The port of a raw socket's destination must be 0 (it would name a protocol).
    if (v4) {
        reinterpret_cast<sockaddr_in*>(destination.data())->sin_port = 0;
    } else {
        reinterpret_cast<sockaddr_in6*>(destination.data())->sin6_port = 0;
    }
    const ssize_t sent = ::sendto(v4 ? raw4_ : raw6_, packet.data(), packet.size(), 0,
                                  reinterpret_cast<const sockaddr*>(destination.data()),
                                  v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    return sent == ssize_t(packet.size());
}

void LinuxKit::loop() {
    const int fd = nfq_fd(nfq_);
    std::vector<char> buffer(0x10000 + 4096);
    EventHandler* handler = handler_.load();
    if (handler) {
        handler->threadStart();
    }
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, options_.socket_scan_ms);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (fds[1].revents) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (size > 0) {
                nfq_handle_packet(nfq_, buffer.data(), int(size));
            }
        }
        if (std::chrono::steady_clock::now() - last_scan_ > std::chrono::milliseconds(options_.socket_scan_ms)) {
            scan_udp_sockets();
            scan_tcp_connections();
        }
    }
    if (handler) {
        handler->threadEnd();
    }
}

const Rule* LinuxKit::first_rule(uint8_t protocol, uint8_t direction, const Tuple& tuple, uint32_t pid) {
    RuleQuery query;
    query.protocol = protocol;
    query.direction = direction;
    query.ip_family = uint16_t(tuple.family);
    query.local = (direction == direction_out ? tuple.source : tuple.destination).data();
    query.remote = (direction == direction_out ? tuple.destination : tuple.source).data();
    query.process_id = pid;
    query.process_name = [this, pid] { return process_name(pid); };
    return firstMatchingRule(rules_, query);
}

void LinuxKit::scan_udp_sockets() {
    last_scan_ = std::chrono::steady_clock::now();
    std::vector<SocketRow> rows;
    std::vector<SocketRow> all;
    for (int family : {AF_INET, AF_INET6}) {
        if (!readSocketTable(IPPROTO_UDP, family, rows)) {
            all.insert(all.end(), rows.begin(), rows.end());
        }
    }
    std::set<EndpointId> present;
    for (const SocketRow& row : all) {
        present.insert(row.inode);
    }
    EventHandler* handler = handler_.load();
    for (auto it = udp_sockets_.begin(); it != udp_sockets_.end();) {
        if (!present.count(it->first)) {
            UdpConnInfo info;
            info.process_id = it->second.pid;
            info.ip_family = uint16_t(it->second.family);
            info.local_address = rowAddress(it->second.row, true);
            const EndpointId id = it->first;
            it = udp_sockets_.erase(it);
            set_local(id, nullptr);
            {
                std::lock_guard lock(filter_mutex_);
                disabled_.erase(id);
                for (auto o = offloaded_.begin(); o != offloaded_.end();) {
                    o = o->first == id ? offloaded_.erase(o) : std::next(o);
                }
            }
            if (handler) {
                handler->udpClosed(id, &info);
            }
        } else {
            ++it;
        }
    }
    for (const SocketRow& row : all) {
        if (row.inode == 0 || udp_sockets_.count(row.inode)) {
            continue;
        }
        UdpSocket socket;
        socket.family = row.family;
        socket.row = row;
        socket.pid = pid_of(row.inode);
        socket.last_local = rowAddress(row, true);
        const bool connected = row.remote_port != 0;
        udp_sockets_.emplace(row.inode, socket);
        set_local(row.inode, &socket.last_local);
        if (handler) {
            UdpConnInfo info;
            info.process_id = socket.pid;
            info.ip_family = uint16_t(row.family);
            info.local_address = rowAddress(row, true);
            handler->udpCreated(row.inode, &info);
            if (connected) {
                UdpConnRequest request;
                request.process_id = socket.pid;
                request.ip_family = uint16_t(row.family);
                request.local_address = info.local_address;
                request.remote_address = rowAddress(row, false);
                // A connected socket's peer is already fixed here: the request is reported, not acted on.
                handler->udpConnectRequest(row.inode, &request);
            }
        }
    }
}

void LinuxKit::scan_tcp_connections() {
    if (tcp_connections_.empty()) {
        return;
    }
    std::set<EndpointId> present;
    std::vector<SocketRow> rows;
    for (int family : {AF_INET, AF_INET6}) {
        if (readSocketTable(IPPROTO_TCP, family, rows)) {
            return; // not known now: asked again at the next scan
        }
        for (const SocketRow& row : rows) {
            present.insert(row.inode);
        }
    }
    EventHandler* handler = handler_.load();
    for (auto it = tcp_connections_.begin(); it != tcp_connections_.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        const EndpointId id = it->first;
        TcpConnInfo info = it->second;
        it = tcp_connections_.erase(it);
        if (handler) {
            handler->tcpClosed(id, &info);
        }
    }
}

std::optional<EndpointId> LinuxKit::find_udp_socket(const SockAddr& local, bool refresh) {
    for (int pass = 0; pass < 2; ++pass) {
        const UdpSocket* best = nullptr;
        EndpointId best_id = 0;
        for (const auto& [id, socket] : udp_sockets_) {
            if (rowServes(socket.row, local)) {
                // A socket bound to the exact address wins over a wildcard one.
                if (!best || (isUnspecified(best->row) && !isUnspecified(socket.row))) {
                    best = &socket;
                    best_id = id;
                }
            }
        }
        if (best) {
            return best_id;
        }
        if (!refresh || pass == 1) {
            break;
        }
        scan_udp_sockets();
    }
    return std::nullopt;
}

std::optional<SocketRow> LinuxKit::find_tcp_socket(const Tuple& tuple) {
    std::vector<SocketRow> rows;
    if (readSocketTable(IPPROTO_TCP, tuple.family, rows)) {
        return std::nullopt;
    }
    for (const SocketRow& row : rows) {
        if (sameAddress(rowAddress(row, true), tuple.source.data()) &&
            sameAddress(rowAddress(row, false), tuple.destination.data())) {
            return row;
        }
    }
    return std::nullopt;
}

int LinuxKit::handle_tcp(const Tuple& tuple) {
    const auto row = find_tcp_socket(tuple);
    const EndpointId id = row ? row->inode : 0;
    const uint32_t pid = row ? pid_of(row->inode) : 0;
    const Rule* rule;
    {
        std::lock_guard lock(filter_mutex_);
        rule = first_rule(IPPROTO_TCP, direction_out, tuple, pid);
        if (!rule || !(rule->filtering_flag & flags::indicate_connect_requests)) {
            return NF_ACCEPT;
        }
    }
    EventHandler* handler = handler_.load();
    if (!handler) {
        return NF_ACCEPT;
    }
    TcpConnInfo info;
    const auto known = id != 0 ? tcp_connections_.find(id) : tcp_connections_.end();
    if (known != tcp_connections_.end()) {
        // A retried connect of a socket already asked about: the connection is decided once, as when it
        // was first asked.
        info = known->second;
    } else {
        info.process_id = pid;
        info.direction = direction_out;
        info.ip_family = uint16_t(tuple.family);
        info.local_address = tuple.source;
        info.remote_address = tuple.destination;
        handler->tcpConnectRequest(id, &info);
        if (id != 0) {
            tcp_connections_[id] = info;
        }
    }
    if (info.filtering_flag & flags::block) {
        return NF_DROP;
    }
    if (sameAddress(info.remote_address, tuple.destination.data())) {
        return NF_ACCEPT;
    }
    if (familyOf(info.remote_address.data()) != tuple.family) {
        return NF_DROP; // a connection cannot change its family on the way
    }
    uint16_t sport = 0, dport = 0, nport = 0;
    const std::string source = addressText(tuple.source, &sport);
    const std::string destination = addressText(tuple.destination, &dport);
    const std::string target = addressText(info.remote_address, &nport);
    const std::string map = tuple.family == AF_INET ? "redirect4" : "redirect6";
    const std::string element = "{ " + source + " . " + std::to_string(sport) + " . " + destination + " . " +
                                std::to_string(dport) + " : " + target + " . " + std::to_string(nport) + " }";
    // An element of an earlier connection with the same endpoints may still be there.
    run("delete element inet " + table_ + " " + map + " " + element.substr(0, element.find(" :")) + " }");
    std::string error;
    if (!run("add element inet " + table_ + " " + map + " " + element, &error)) {
        return NF_DROP;
    }
    return NF_ACCEPT;
}

int LinuxKit::handle_udp(const Tuple& tuple, bool outbound, const uint8_t* packet, size_t length,
                         std::vector<uint8_t>& changed, uint32_t) {
    const SockAddr& local = outbound ? tuple.source : tuple.destination;
    const SockAddr& remote = outbound ? tuple.destination : tuple.source;
    const auto id = find_udp_socket(local, true);
    if (!id) {
        return NF_ACCEPT;
    }
    UdpSocket& socket = udp_sockets_[*id];
    if (outbound && !sameAddress(socket.last_local, tuple.source.data())) {
        socket.last_local = tuple.source;
        set_local(*id, &socket.last_local);
    }
    {
        std::lock_guard lock(filter_mutex_);
        const Rule* rule = first_rule(IPPROTO_UDP, outbound ? direction_out : direction_in, tuple, socket.pid);
        if (!rule || !(rule->filtering_flag & flags::filter) || disabled_.count(*id)) {
            return NF_ACCEPT;
        }
        UdpRemoteAddrRule key{};
        // The socket address sits at any offset of the tuple: copied out before its fields are read.
        if (tuple.family == AF_INET) {
            sockaddr_in sin{};
            std::memcpy(&sin, remote.data(), sizeof(sin));
            const uint32_t host = ntohl(sin.sin_addr.s_addr);
            std::memcpy(key.data(), &host, 4);
            std::memcpy(key.data() + 16, &sin.sin_port, 2);
        } else {
            sockaddr_in6 sin6{};
            std::memcpy(&sin6, remote.data(), sizeof(sin6));
            std::memcpy(key.data(), &sin6.sin6_addr, 16);
            std::memcpy(key.data() + 16, &sin6.sin6_port, 2);
        }
        key[18] = 1;
        if (outbound && offloaded_.count({*id, key})) {
            return NF_ACCEPT;
        }
    }
    EventHandler* handler = handler_.load();
    if (!handler) {
        return NF_ACCEPT;
    }
    const size_t payload_offset = tuple.transport_offset + 8;
    const char* payload = reinterpret_cast<const char*>(packet + payload_offset);
    const size_t payload_length = length - payload_offset;
    current_ = Current{*id, outbound, false, remote, std::string(payload, payload_length)};
    UdpOptions options;
    if (outbound) {
        handler->udpSend(*id, remote.data(), payload, int(payload_length), &options);
    } else {
        handler->udpReceive(*id, remote.data(), payload, int(payload_length), &options);
    }
    const Current decision = *current_;
    current_.reset();
    if (!decision.posted) {
        return NF_DROP;
    }
    if (sameAddress(decision.remote, remote.data()) && decision.data == std::string(payload, payload_length)) {
        return NF_ACCEPT;
    }
    if (familyOf(decision.remote.data()) != tuple.family) {
        raw_send(outbound ? socket.last_local : decision.remote, outbound ? decision.remote : local,
                 decision.data.data(), decision.data.size());
        return NF_DROP;
    }
    // The datagram goes on with the other address (destination going out, source coming in) and payload.
    changed = buildUdpPacket(outbound ? tuple.source : decision.remote, outbound ? decision.remote : tuple.destination,
                             decision.data.data(), decision.data.size(), tuple.ttl);
    return NF_ACCEPT;
}

int LinuxKit::on_packet(nfq_q_handle* queue, nfgenmsg*, nfq_data* data) {
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (!header) {
        return 0;
    }
    const uint32_t packet_id = ntohl(header->packet_id);
    const bool outbound = header->hook == NF_INET_LOCAL_OUT;
    unsigned char* bytes = nullptr;
    const int length = nfq_get_payload(data, &bytes);
    int verdict = NF_ACCEPT;
    std::vector<uint8_t> changed;
    try {
        const auto tuple = length > 0 ? parseTuple(bytes, size_t(length)) : std::nullopt;
        if (IpEventHandler* sniffer = ip_handler_.load(); sniffer && sniffing_ && length > 0) {
            IpPacketOptions options;
            options.ip_family = uint16_t((bytes[0] >> 4) == 4 ? AF_INET : AF_INET6);
            options.interface_index = outbound ? nfq_get_outdev(data) : nfq_get_indev(data);
            if (outbound) {
                sniffer->ipSend(reinterpret_cast<const char*>(bytes), length, &options);
            } else {
                sniffer->ipReceive(reinterpret_cast<const char*>(bytes), length, &options);
            }
        }
        if (tuple && tuple->protocol == IPPROTO_TCP && outbound) {
            const uint8_t flags = bytes[tuple->transport_offset + 13];
            if ((flags & 0x12) == 0x02) {
                verdict = handle_tcp(*tuple);
            }
        } else if (tuple && tuple->protocol == IPPROTO_UDP) {
            verdict = handle_udp(*tuple, outbound, bytes, size_t(length), changed, nfq_get_nfmark(data));
        }
    } catch (const std::exception&) {
        // A packet the kit cannot judge goes on as it came.
        verdict = NF_ACCEPT;
        changed.clear();
    }
    if (!changed.empty()) {
        // The library sends the packet padded to four bytes, reading the padding from our buffer.
        const size_t size = changed.size();
        changed.resize((size + 3) & ~size_t(3));
        return nfq_set_verdict(queue, packet_id, uint32_t(verdict), uint32_t(size), changed.data());
    }
    return nfq_set_verdict(queue, packet_id, uint32_t(verdict), 0, nullptr);
}

// A datagram the program hands back while the kit's thread is inside the callback of that very datagram replaces
// it in place; any other goes out through the raw socket, as from `from` to `to`.
Status LinuxKit::post_udp(EndpointId id, const uint8_t* remote, const char* data, int length, bool outbound) {
    if (!remote || length < 0 || (length > 0 && !data)) {
        return status_fail;
    }
    if (current_ && current_->id == id && current_->outbound == outbound && !current_->posted &&
        std::this_thread::get_id() == thread_.get_id()) {
        current_->posted = true;
        std::memcpy(current_->remote.data(), remote, current_->remote.size());
        current_->data.assign(data, size_t(length));
        return status_success;
    }
    SockAddr local{};
    if (!local_of(id, local)) {
        return status_invalid_endpoint_id;
    }
    SockAddr peer{};
    std::memcpy(peer.data(), remote, peer.size());
    const bool sent =
        outbound ? raw_send(local, peer, data, size_t(length)) : raw_send(peer, local, data, size_t(length));
    return sent ? status_success : status_io_error;
}

Status LinuxKit::udpPostSend(EndpointId id, const uint8_t* remote, const char* data, int length, const UdpOptions*) {
    return post_udp(id, remote, data, length, true);
}

Status LinuxKit::udpPostReceive(EndpointId id, const uint8_t* remote, const char* data, int length, const UdpOptions*) {
    return post_udp(id, remote, data, length, false);
}

Status LinuxKit::udpDisableFiltering(EndpointId id) {
    std::lock_guard lock(filter_mutex_);
    disabled_.insert(id);
    return status_success;
}

Status LinuxKit::udpEnableFiltering(EndpointId id) {
    std::lock_guard lock(filter_mutex_);
    disabled_.erase(id);
    for (auto o = offloaded_.begin(); o != offloaded_.end();) {
        o = o->first == id ? offloaded_.erase(o) : std::next(o);
    }
    return status_success;
}

Status LinuxKit::udpAddRemoteAddrRule(EndpointId id, const UdpRemoteAddrRule& rule) {
    std::lock_guard lock(filter_mutex_);
    offloaded_.insert({id, rule});
    return status_success;
}

} // namespace

std::shared_ptr<Kit> makeLinuxKit(const LinuxKitOptions& options) {
    return std::make_shared<LinuxKit>(options);
}

} // namespace tarnova::platform::nf
