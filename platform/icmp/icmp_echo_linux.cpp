#include "platform/icmp/echo_examine.h"
#include "platform/icmp/icmp_echo.h"

#include <boost/asio/error.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <vector>

namespace tarnova::platform::icmp {

namespace {

constexpr uint8_t icmp_echo_reply = 0;
constexpr uint8_t icmp_dest_unreachable = 3;
constexpr uint8_t icmp_echo_request = 8;
constexpr uint8_t icmp_time_exceeded = 11;
constexpr uint8_t icmp_parameter_problem = 12;
constexpr uint8_t icmp6_dest_unreachable = 1;
constexpr uint8_t icmp6_packet_too_big = 2;
constexpr uint8_t icmp6_time_exceeded = 3;
constexpr uint8_t icmp6_parameter_problem = 4;
constexpr uint8_t icmp6_echo_request = 128;
constexpr uint8_t icmp6_echo_reply = 129;

// From <linux/icmp.h>, which clashes with the C library's headers: a raw ICMP socket drops the types
// whose bits are set.
constexpr int raw_icmp_filter_option = 1;
struct RawIcmpFilter {
    uint32_t data;
};

constexpr std::size_t ipv6_header_size = 40;
constexpr uint8_t next_header_icmpv6 = 58;
constexpr uint8_t protocol_icmp = 1;

boost::system::error_code last_error() {
    return {errno, boost::system::system_category()};
}

uint16_t read16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v; // callers compare in network order
}

uint16_t internet_checksum(const uint8_t* data, std::size_t size) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<uint32_t>(data[i]) << 8 | data[i + 1];
    }
    if (size % 2 != 0) {
        sum += static_cast<uint32_t>(data[size - 1]) << 8;
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

std::chrono::nanoseconds elapsed(const timespec& from, const timespec& to) {
    const auto ns = std::chrono::seconds(to.tv_sec - from.tv_sec) + std::chrono::nanoseconds(to.tv_nsec - from.tv_nsec);
    return std::max(ns, std::chrono::nanoseconds(0));
}

boost::asio::ip::address address_of(const sockaddr_storage& storage) {
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        return boost::asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
    }
    if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6.sin6_addr, 16);
        return boost::asio::ip::address_v6(bytes, in6.sin6_scope_id);
    }
    return {};
}

socklen_t fill_sockaddr(const boost::asio::ip::address& address, uint32_t scope_id, sockaddr_storage& storage) {
    std::memset(&storage, 0, sizeof(storage));
    if (address.is_v4()) {
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(address.to_v4().to_uint());
        return sizeof(in);
    }
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&in6.sin6_addr, bytes.data(), 16);
    in6.sin6_scope_id = scope_id != 0 ? scope_id : address.to_v6().scope_id();
    return sizeof(in6);
}

bool same_host(const boost::asio::ip::address& a, const boost::asio::ip::address& b) {
    if (a.is_v6() && b.is_v6()) {
        return a.to_v6().to_bytes() == b.to_v6().to_bytes(); // a reply carries the scope, the target may not
    }
    return a == b;
}

int open_socket(Family family, SocketKind kind) {
    const int domain = family == Family::v4 ? AF_INET : AF_INET6;
    const int protocol = family == Family::v4 ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
    const int type = kind == SocketKind::datagram ? SOCK_DGRAM : SOCK_RAW;
    return ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}

void configure(int fd, Family family, SocketKind kind) {
    const int on = 1;
    // Kernel receive stamps keep the reactor's wake-up delay out of the round trip.
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    if (kind == SocketKind::datagram) {
        // Error messages quoting our echo reach a datagram socket only through its error queue.
        if (family == Family::v4) {
            ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
        } else {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof(on));
        }
        return;
    }
    // A raw socket sees every ICMP message of the host; keep only the kinds that can answer an echo.
    if (family == Family::v4) {
        RawIcmpFilter filter{~((1u << icmp_echo_reply) | (1u << icmp_dest_unreachable) | (1u << icmp_time_exceeded) |
                               (1u << icmp_parameter_problem))};
        ::setsockopt(fd, SOL_RAW, raw_icmp_filter_option, &filter, sizeof(filter));
    } else {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(icmp6_echo_reply, &filter);
        ICMP6_FILTER_SETPASS(icmp6_dest_unreachable, &filter);
        ICMP6_FILTER_SETPASS(icmp6_packet_too_big, &filter);
        ICMP6_FILTER_SETPASS(icmp6_time_exceeded, &filter);
        ICMP6_FILTER_SETPASS(icmp6_parameter_problem, &filter);
        ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof(filter));
    }
}

// Raw sockets share the host's ICMP traffic, so each one tags its echoes with an identifier of its own.
uint16_t next_identifier() {
    static std::atomic<uint32_t> counter{static_cast<uint32_t>(::getpid()) * 2654435761u};
    return static_cast<uint16_t>(counter.fetch_add(0x9E37) >> 8);
}

} // namespace

const char* to_string(EchoStatus status) noexcept {
    switch (status) {
    case EchoStatus::success:
        return "success";
    case EchoStatus::timed_out:
        return "timed out";
    case EchoStatus::net_unreachable:
        return "network unreachable";
    case EchoStatus::host_unreachable:
        return "host unreachable";
    case EchoStatus::protocol_unreachable:
        return "protocol unreachable";
    case EchoStatus::port_unreachable:
        return "port unreachable";
    case EchoStatus::prohibited:
        return "administratively prohibited";
    case EchoStatus::packet_too_big:
        return "packet too big";
    case EchoStatus::ttl_expired_transit:
        return "time to live exceeded in transit";
    case EchoStatus::ttl_expired_reassembly:
        return "time to live exceeded during reassembly";
    case EchoStatus::parameter_problem:
        return "parameter problem";
    case EchoStatus::other_error:
        return "other error";
    }
    return "unknown";
}

EchoStatus status_of_error(Family family, uint8_t type, uint8_t code) noexcept {
    if (family == Family::v4) {
        switch (type) {
        case icmp_dest_unreachable:
            switch (code) {
            case 0:  // network
            case 6:  // network unknown
            case 11: // network for the type of service
                return EchoStatus::net_unreachable;
            case 2:
                return EchoStatus::protocol_unreachable;
            case 3:
                return EchoStatus::port_unreachable;
            case 4:
                return EchoStatus::packet_too_big; // fragmentation needed
            case 9:
            case 10:
            case 13:
                return EchoStatus::prohibited;
            case 5:
                return EchoStatus::other_error; // source route failed
            default:
                return EchoStatus::host_unreachable;
            }
        case icmp_time_exceeded:
            return code == 0 ? EchoStatus::ttl_expired_transit : EchoStatus::ttl_expired_reassembly;
        case icmp_parameter_problem:
            return EchoStatus::parameter_problem;
        default:
            return EchoStatus::other_error;
        }
    }
    switch (type) {
    case icmp6_dest_unreachable:
        switch (code) {
        case 0:
            return EchoStatus::net_unreachable; // no route
        case 1:                                 // administratively prohibited
        case 5:                                 // source address failed policy
        case 6:
            return EchoStatus::prohibited; // reject route
        case 3:
            return EchoStatus::host_unreachable; // address unreachable
        case 4:
            return EchoStatus::port_unreachable;
        default:
            return EchoStatus::other_error; // beyond the scope of the source
        }
    case icmp6_packet_too_big:
        return EchoStatus::packet_too_big;
    case icmp6_time_exceeded:
        return code == 0 ? EchoStatus::ttl_expired_transit : EchoStatus::ttl_expired_reassembly;
    case icmp6_parameter_problem:
        return EchoStatus::parameter_problem;
    default:
        return EchoStatus::other_error;
    }
}

bool datagram_sockets_permitted() {
    std::ifstream file("/proc/sys/net/ipv4/ping_group_range");
    long low = 1;
    long high = 0;
    if (!(file >> low >> high) || low > high) {
        return false;
    }
    auto in_range = [&](gid_t gid) { return static_cast<long>(gid) >= low && static_cast<long>(gid) <= high; };
    if (in_range(::getegid())) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return std::any_of(groups.begin(), groups.begin() + std::max(got, 0), in_range);
}

std::shared_ptr<EchoSocket> EchoSocket::open(boost::asio::io_context& context, Family family, SocketKind kind,
                                             boost::system::error_code& error) {
    error.clear();
    SocketKind chosen = kind;
    int fd = -1;
    if (kind == SocketKind::automatic) {
        chosen = SocketKind::raw;
        if (datagram_sockets_permitted()) {
            fd = open_socket(family, SocketKind::datagram);
            if (fd >= 0) {
                chosen = SocketKind::datagram;
            }
        }
    }
    if (fd < 0) {
        fd = open_socket(family, chosen);
    }
    if (fd < 0) {
        error = last_error();
        return nullptr;
    }
    configure(fd, family, chosen);
    try {
        return std::make_shared<EchoSocket>(Private{}, context, family, chosen, fd);
    } catch (const boost::system::system_error& e) {
        error = e.code();
        return nullptr;
    }
}

EchoSocket::EchoSocket(Private, boost::asio::io_context& context, Family family, SocketKind kind, int fd)
    : family_(family), kind_(kind), descriptor_(context), timer_(context) {
    boost::system::error_code error;
    descriptor_.assign(fd, error);
    if (error) {
        ::close(fd);
        throw boost::system::system_error(error);
    }
    if (kind_ == SocketKind::raw) {
        identifier_ = next_identifier();
    }
}

EchoSocket::~EchoSocket() = default;

boost::system::error_code EchoSocket::async_echo(const EchoRequest& request, EchoHandler handler) {
    if (in_flight_) {
        return boost::asio::error::already_started;
    }
    if (request.target.is_v4() != (family_ == Family::v4) || request.payload.size() > max_payload) {
        return boost::asio::error::invalid_argument;
    }
    const int fd = descriptor_.native_handle();
    if (request.source && !bound_) {
        if (request.source->is_v4() != (family_ == Family::v4)) {
            return boost::asio::error::invalid_argument;
        }
        sockaddr_storage local;
        const socklen_t length = fill_sockaddr(*request.source, request.source_scope_id, local);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
            return last_error();
        }
        bound_ = true;
    }

    ++sequence_;
    request_[0] = family_ == Family::v4 ? icmp_echo_request : icmp6_echo_request;
    request_[1] = 0;
    request_[2] = request_[3] = 0;
    const uint16_t id = htons(identifier_);
    const uint16_t seq = htons(sequence_);
    std::memcpy(&request_[4], &id, 2);
    std::memcpy(&request_[6], &seq, 2);
    if (!request.payload.empty()) {
        std::memcpy(&request_[8], request.payload.data(), request.payload.size());
    }
    const std::size_t size = 8 + request.payload.size();
    if (family_ == Family::v4 && kind_ == SocketKind::raw) {
        // Datagram sockets and every ICMPv6 socket get their checksum from the kernel.
        const uint16_t checksum = htons(internet_checksum(request_.data(), size));
        std::memcpy(&request_[2], &checksum, 2);
    }

    sockaddr_storage remote;
    const socklen_t remote_length = fill_sockaddr(request.target, 0, remote);
    ::clock_gettime(CLOCK_REALTIME, &sent_at_);
    if (::sendto(fd, request_.data(), size, 0, reinterpret_cast<const sockaddr*>(&remote), remote_length) < 0) {
        return last_error();
    }

    target_ = request.target;
    timeout_ = request.timeout;
    handler_ = std::move(handler);
    in_flight_ = true;
    const uint64_t generation = ++generation_;
    timer_.expires_after(request.timeout);
    timer_.async_wait([self = shared_from_this(), generation](const boost::system::error_code& error) {
        if (error || !self->in_flight_ || generation != self->generation_) {
            return;
        }
        self->descriptor_.cancel();
        EchoResult result;
        result.status = EchoStatus::timed_out;
        result.round_trip = self->timeout_;
        self->finish({}, result);
    });
    arm_wait();
    return {};
}

void EchoSocket::cancel() {
    if (!in_flight_) {
        return;
    }
    descriptor_.cancel();
    EchoResult result;
    result.round_trip = timeout_;
    finish({}, result);
}

void EchoSocket::arm_wait() {
    descriptor_.async_wait(
        boost::asio::posix::stream_descriptor::wait_read,
        [self = shared_from_this(), generation = generation_](const boost::system::error_code& error) {
            if (generation != self->generation_ || !self->in_flight_) {
                return;
            }
            self->on_readable(error);
        });
}

void EchoSocket::on_readable(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
        return;
    }
    if (error) {
        finish(error, EchoResult{});
        return;
    }
    if (!drain()) {
        arm_wait();
    }
}

bool EchoSocket::drain() {
    const int fd = descriptor_.native_handle();
    // Bounded so that a flood of foreign ICMP on a raw socket cannot hold the I/O thread.
    for (int round = 0; round < 64; ++round) {
        bool got_any = false;
        for (const bool error_queue : {true, false}) {
            if (error_queue && kind_ != SocketKind::datagram) {
                continue;
            }
            sockaddr_storage from{};
            iovec vector{reply_.data(), reply_.size()};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof(from);
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            message.msg_control = control_.data();
            message.msg_controllen = control_.size();
            const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT | (error_queue ? MSG_ERRQUEUE : 0));
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || error_queue) {
                    continue;
                }
                // A pending socket error that an error-queue entry already explained.
                got_any = true;
                continue;
            }
            got_any = true;
            if ((message.msg_flags & MSG_TRUNC) != 0 && !error_queue) {
                continue;
            }
            const std::size_t size = std::min(static_cast<std::size_t>(got), reply_.size());
            const EchoInFlight echo{family_, kind_, identifier_, sequence_, target_, sent_at_};
            if (auto result =
                    examine_echo_message(echo, reply_.data(), size, from, error_queue, control_.data(),
                                         (message.msg_flags & MSG_CTRUNC) != 0 ? 0 : message.msg_controllen)) {
                finish({}, *result);
                return true;
            }
        }
        if (!got_any) {
            return false;
        }
    }
    return false;
}

std::optional<EchoResult> examine_echo_message(const EchoInFlight& echo, const uint8_t* data, std::size_t size,
                                               const sockaddr_storage& from, bool error_queue, const void* control,
                                               std::size_t control_size) {
    timespec received{};
    bool stamped = false;
    const sock_extended_err* extended = nullptr;
    std::size_t extended_room = 0; // bytes of the control message from the extended error on
    msghdr message{};
    message.msg_control = const_cast<void*>(control);
    message.msg_controllen = control_size;
    for (cmsghdr* c = control_size != 0 ? CMSG_FIRSTHDR(&message) : nullptr; c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
        // A length that runs past the control data (the kernel's never does) makes the message unreadable.
        const std::size_t offset =
            static_cast<std::size_t>(reinterpret_cast<const uint8_t*>(c) - static_cast<const uint8_t*>(control));
        if (c->cmsg_len > control_size - offset) {
            break;
        }
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
            c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            std::memcpy(&received, CMSG_DATA(c), sizeof(received));
            stamped = true;
        } else if (((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                    (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)) &&
                   c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err))) {
            extended = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
            extended_room = c->cmsg_len - CMSG_LEN(0);
        }
    }
    if (!stamped) {
        ::clock_gettime(CLOCK_REALTIME, &received);
    }

    const uint8_t request_type = echo.family == Family::v4 ? icmp_echo_request : icmp6_echo_request;
    const uint8_t reply_type = echo.family == Family::v4 ? icmp_echo_reply : icmp6_echo_reply;
    const uint16_t want_seq = htons(echo.sequence);
    const uint16_t want_id = htons(echo.identifier);
    // A datagram socket's identifier is the kernel's, which also filters by it.
    auto ours = [&](const uint8_t* quoted_echo) {
        return read16(quoted_echo + 6) == want_seq &&
               (echo.kind == SocketKind::datagram || read16(quoted_echo + 4) == want_id);
    };

    EchoResult result;
    result.round_trip = elapsed(echo.sent_at, received);

    if (error_queue) {
        // The quoted echo starts the data; the error's kind is in the extended error.
        if (extended == nullptr || size < 8 || data[0] != request_type || !ours(data)) {
            return std::nullopt;
        }
        if (extended->ee_origin != SO_EE_ORIGIN_ICMP && extended->ee_origin != SO_EE_ORIGIN_ICMP6) {
            result.status = EchoStatus::other_error;
        } else {
            result.status = status_of_error(echo.family, extended->ee_type, extended->ee_code);
        }
        // The offender's address follows the extended error, when the entry has room for it.
        const std::size_t offender_room = extended_room - sizeof(sock_extended_err);
        const auto* offender = reinterpret_cast<const uint8_t*>(SO_EE_OFFENDER(extended));
        sa_family_t offender_family = AF_UNSPEC;
        if (offender_room >= sizeof(sa_family_t)) {
            std::memcpy(&offender_family, offender + offsetof(sockaddr, sa_family), sizeof(offender_family));
        }
        const std::size_t offender_size = offender_family == AF_INET    ? sizeof(sockaddr_in)
                                          : offender_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                        : 0;
        if (offender_size != 0 && offender_room >= offender_size) {
            sockaddr_storage copy{};
            std::memcpy(&copy, offender, offender_size);
            result.responder = address_of(copy);
        }
        return result;
    }

    const uint8_t* icmp = data;
    std::size_t icmp_size = size;
    if (echo.family == Family::v4 && echo.kind == SocketKind::raw) {
        // Raw IPv4 sockets hand over the IP header as well.
        if (size < 20) {
            return std::nullopt;
        }
        const std::size_t header = static_cast<std::size_t>(data[0] & 0x0F) * 4;
        if (header < 20 || size < header) {
            return std::nullopt;
        }
        icmp += header;
        icmp_size -= header;
    }
    if (icmp_size < 8) {
        return std::nullopt;
    }
    const auto sender = address_of(from);
    if (icmp[0] == reply_type) {
        if (!ours(icmp) || !same_host(sender, echo.target)) {
            return std::nullopt;
        }
        result.status = EchoStatus::success;
        result.responder = sender;
        return result;
    }
    if (echo.kind == SocketKind::datagram) {
        return std::nullopt; // datagram sockets get errors through the error queue only
    }
    // An error message: the offending datagram follows the 8-byte ICMP header.
    const uint8_t* quoted = icmp + 8;
    std::size_t quoted_size = icmp_size - 8;
    if (echo.family == Family::v4) {
        if (quoted_size < 20) {
            return std::nullopt;
        }
        const std::size_t header = static_cast<std::size_t>(quoted[0] & 0x0F) * 4;
        if (header < 20 || quoted_size < header + 8 || quoted[9] != protocol_icmp) {
            return std::nullopt;
        }
        uint32_t destination;
        std::memcpy(&destination, quoted + 16, 4);
        if (!echo.target.is_v4() || ntohl(destination) != echo.target.to_v4().to_uint()) {
            return std::nullopt;
        }
        quoted += header;
    } else {
        if (quoted_size < ipv6_header_size + 8 || quoted[6] != next_header_icmpv6) {
            return std::nullopt;
        }
        if (!echo.target.is_v6() || std::memcmp(quoted + 24, echo.target.to_v6().to_bytes().data(), 16) != 0) {
            return std::nullopt;
        }
        quoted += ipv6_header_size;
    }
    if (quoted[0] != request_type || !ours(quoted)) {
        return std::nullopt;
    }
    result.status = status_of_error(echo.family, icmp[0], icmp[1]);
    result.responder = sender;
    return result;
}

void EchoSocket::finish(const boost::system::error_code& wait_error, const EchoResult& result) {
    in_flight_ = false;
    ++generation_;
    timer_.cancel();
    EchoHandler handler = std::move(handler_);
    handler_ = nullptr;
    if (handler) {
        handler(wait_error, result);
    }
}

} // namespace tarnova::platform::icmp
