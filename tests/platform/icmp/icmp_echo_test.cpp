#include "platform/icmp/icmp_echo.h"

#include "platform/icmp/netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <array>
#include <cstring>
#include <string>

namespace icmp = tarnova::platform::icmp;
using boost::asio::ip::make_address;

namespace {

constexpr std::array<uint8_t, 32> payload = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k',
                                             'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
                                             'w', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};

struct Outcome {
    boost::system::error_code open_error;
    icmp::SocketKind kind = icmp::SocketKind::automatic;
    boost::system::error_code start_error;
    int calls = 0;
    boost::system::error_code wait_error;
    icmp::EchoResult result;
};

bool no_permission(const boost::system::error_code& error) {
    return error == boost::system::errc::permission_denied || error == boost::system::errc::operation_not_permitted;
}

Outcome echo_once(icmp::SocketKind kind, const std::string& target, std::optional<std::string> source = {},
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) {
    boost::asio::io_context context;
    Outcome outcome;
    const auto address = make_address(target);
    const auto family = address.is_v4() ? icmp::Family::v4 : icmp::Family::v6;
    auto socket = icmp::EchoSocket::open(context, family, kind, outcome.open_error);
    if (!socket) {
        return outcome;
    }
    outcome.kind = socket->kind();
    icmp::EchoRequest request;
    if (source) {
        request.source = make_address(*source);
    }
    request.target = address;
    request.payload = payload;
    request.timeout = timeout;
    outcome.start_error =
        socket->async_echo(request, [&](const boost::system::error_code& e, const icmp::EchoResult& r) {
            ++outcome.calls;
            outcome.wait_error = e;
            outcome.result = r;
        });
    socket.reset(); // the pending echo keeps the socket alive
    context.run();
    return outcome;
}

struct LoopbackCase {
    const char* name;
    icmp::SocketKind kind;
    const char* target;
    std::optional<std::string> source;
};

class LoopbackEcho : public testing::TestWithParam<LoopbackCase> {};

// Datagram sockets are tried inside a namespace that permits them, so both kinds run whatever the
// machine's ping_group_range says.
TEST_P(LoopbackEcho, RepliesWithSuccessFromTheTarget) {
    const auto& c = GetParam();
    Outcome outcome;
    if (c.kind == icmp::SocketKind::datagram) {
        const std::string failure = tarnova::test::run_in_new_netns(
            {.datagram_icmp = true}, [&] { outcome = echo_once(c.kind, c.target, c.source); });
        if (!failure.empty()) {
            GTEST_SKIP() << failure;
        }
    } else {
        outcome = echo_once(c.kind, c.target, c.source);
    }
    if (no_permission(outcome.open_error)) {
        GTEST_SKIP() << "this process may open no ICMP socket of this kind: " << outcome.open_error.message();
    }
    ASSERT_FALSE(outcome.open_error) << outcome.open_error.message();
    if (c.kind != icmp::SocketKind::automatic) {
        EXPECT_EQ(outcome.kind, c.kind);
    }
    ASSERT_FALSE(outcome.start_error) << outcome.start_error.message();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.wait_error);
    EXPECT_EQ(outcome.result.status, icmp::EchoStatus::success) << icmp::to_string(outcome.result.status);
    EXPECT_EQ(outcome.result.responder.to_string(), c.target);
    EXPECT_LT(outcome.result.round_trip, std::chrono::milliseconds(500));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LoopbackEcho,
    testing::Values(LoopbackCase{"automatic_v4", icmp::SocketKind::automatic, "127.0.0.1", {}},
                    LoopbackCase{"automatic_v6", icmp::SocketKind::automatic, "::1", {}},
                    LoopbackCase{"raw_v4", icmp::SocketKind::raw, "127.0.0.1", {}},
                    LoopbackCase{"raw_v6", icmp::SocketKind::raw, "::1", {}},
                    LoopbackCase{"raw_v4_from_source", icmp::SocketKind::raw, "127.0.0.1", "127.0.0.1"},
                    LoopbackCase{"raw_v4_other_loopback", icmp::SocketKind::raw, "127.3.4.5", {}},
                    LoopbackCase{"datagram_v4", icmp::SocketKind::datagram, "127.0.0.1", {}},
                    LoopbackCase{"datagram_v6_from_source", icmp::SocketKind::datagram, "::1", "::1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcmpEcho, SequentialEchoesOnOneSocketEachComplete) {
    boost::asio::io_context context;
    boost::system::error_code error;
    auto socket = icmp::EchoSocket::open(context, icmp::Family::v4, icmp::SocketKind::automatic, error);
    if (!socket && no_permission(error)) {
        GTEST_SKIP() << "this process may open no ICMP socket: " << error.message();
    }
    ASSERT_TRUE(socket) << error.message();
    int successes = 0;
    std::function<void(int)> next = [&](int left) {
        icmp::EchoRequest request;
        request.target = make_address("127.0.0.1");
        request.payload = payload;
        ASSERT_FALSE(socket->async_echo(request, [&, left](const auto&, const icmp::EchoResult& result) {
            successes += result.status == icmp::EchoStatus::success;
            if (left > 1) {
                next(left - 1);
            }
        }));
        // One echo at a time: a second one while the first is out is refused.
        EXPECT_EQ(socket->async_echo(request, [](const auto&, const auto&) { FAIL(); }),
                  boost::asio::error::already_started);
    };
    next(5);
    context.run();
    EXPECT_EQ(successes, 5);
}

TEST(IcmpEcho, RefusesASourceThatIsNotLocal) {
    // 192.0.2.1 is never configured on a test machine's loopback; bind fails before anything is sent.
    const auto outcome = echo_once(icmp::SocketKind::automatic, "127.0.0.1", "192.0.2.1");
    if (no_permission(outcome.open_error)) {
        GTEST_SKIP() << "this process may open no ICMP socket: " << outcome.open_error.message();
    }
    EXPECT_EQ(outcome.start_error, boost::system::errc::address_not_available);
    EXPECT_EQ(outcome.calls, 0);
}

TEST(IcmpEcho, SilenceEndsAtTheTimeOut) {
    for (const auto kind : {icmp::SocketKind::raw, icmp::SocketKind::datagram}) {
        for (const char* target : {"127.0.0.1", "::1"}) {
            SCOPED_TRACE(std::string(target) + (kind == icmp::SocketKind::raw ? " raw" : " datagram"));
            Outcome outcome;
            const auto failure = tarnova::test::run_in_new_netns({.answer_echoes = false, .datagram_icmp = true}, [&] {
                outcome = echo_once(kind, target, {}, std::chrono::milliseconds(150));
            });
            if (!failure.empty()) {
                GTEST_SKIP() << failure;
            }
            ASSERT_FALSE(outcome.open_error) << outcome.open_error.message();
            ASSERT_FALSE(outcome.start_error) << outcome.start_error.message();
            ASSERT_EQ(outcome.calls, 1);
            EXPECT_EQ(outcome.result.status, icmp::EchoStatus::timed_out);
            EXPECT_EQ(outcome.result.round_trip, std::chrono::milliseconds(150));
        }
    }
}

TEST(IcmpEcho, UnreachableNetworkFailsAtSendWithoutCallingTheHandler) {
    Outcome outcome;
    // With its loopback down, the namespace has no route at all.
    const auto failure = tarnova::test::run_in_new_netns(
        {.loopback_up = false}, [&] { outcome = echo_once(icmp::SocketKind::automatic, "127.0.0.1"); });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
    ASSERT_FALSE(outcome.open_error) << outcome.open_error.message();
    EXPECT_EQ(outcome.start_error, boost::asio::error::network_unreachable) << outcome.start_error.message();
    EXPECT_EQ(outcome.calls, 0);
}

// An answering router: reads our echo request on a raw socket of the namespace and sends back the error
// message a router would, quoting the request.
class Router {
public:
    explicit Router(bool v6) : v6_(v6) {
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC, v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
    }
    ~Router() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ok() const { return fd_ >= 0; }

    // Waits for the echo request and answers it with (type, code).
    bool answer(uint8_t type, uint8_t code) {
        std::array<uint8_t, 1500> packet{};
        for (int tries = 0; tries < 20; ++tries) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) {
                return false;
            }
            const ssize_t got = ::recv(fd_, packet.data(), packet.size(), 0);
            if (got <= 0) {
                return false;
            }
            std::array<uint8_t, 1500> error{};
            std::size_t quoted = 0;
            if (!v6_) {
                const std::size_t header = (packet[0] & 0x0F) * 4u;
                if (static_cast<std::size_t>(got) < header + 8 || packet[header] != 8) {
                    continue;
                }
                quoted = static_cast<std::size_t>(got);
                std::memcpy(&error[8], packet.data(), quoted);
            } else {
                if (got < 8 || packet[0] != 128) {
                    continue;
                }
                // Raw ICMPv6 sockets drop the IPv6 header, so the quoted one is rebuilt.
                uint8_t* ip6 = &error[8];
                ip6[0] = 0x60;
                ip6[4] = static_cast<uint8_t>(got >> 8);
                ip6[5] = static_cast<uint8_t>(got);
                ip6[6] = 58;
                ip6[7] = 64;
                ip6[23] = 1; // ::1
                ip6[39] = 1; // ::1
                std::memcpy(ip6 + 40, packet.data(), static_cast<std::size_t>(got));
                quoted = 40 + static_cast<std::size_t>(got);
            }
            error[0] = type;
            error[1] = code;
            const std::size_t size = 8 + quoted;
            if (!v6_) {
                uint32_t sum = 0;
                for (std::size_t i = 0; i + 1 < size; i += 2) {
                    sum += static_cast<uint32_t>(error[i]) << 8 | error[i + 1];
                }
                if (size % 2) {
                    sum += static_cast<uint32_t>(error[size - 1]) << 8;
                }
                while (sum >> 16) {
                    sum = (sum & 0xFFFF) + (sum >> 16);
                }
                error[2] = static_cast<uint8_t>(~sum >> 8);
                error[3] = static_cast<uint8_t>(~sum);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                return ::sendto(fd_, error.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0;
            }
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_addr = in6addr_loopback;
            return ::sendto(fd_, error.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0;
        }
        return false;
    }

private:
    bool v6_;
    int fd_ = -1;
};

struct ErrorCase {
    const char* target;
    uint8_t type;
    uint8_t code;
    icmp::EchoStatus expected;
    // Linux hands a reassembly time-out of IPv4 to raw sockets only, never to a datagram socket's queue.
    bool raw_only = false;
};

TEST(IcmpEcho, ErrorAnswersMapToTheirStatus) {
    const ErrorCase cases[] = {
        {"127.0.0.1", 3, 0, icmp::EchoStatus::net_unreachable},
        {"127.0.0.1", 3, 1, icmp::EchoStatus::host_unreachable},
        {"127.0.0.1", 3, 13, icmp::EchoStatus::prohibited},
        {"127.0.0.1", 11, 0, icmp::EchoStatus::ttl_expired_transit},
        {"127.0.0.1", 11, 1, icmp::EchoStatus::ttl_expired_reassembly, true},
        {"::1", 1, 0, icmp::EchoStatus::net_unreachable},
        {"::1", 1, 3, icmp::EchoStatus::host_unreachable},
        {"::1", 3, 0, icmp::EchoStatus::ttl_expired_transit},
    };
    for (const auto kind : {icmp::SocketKind::raw, icmp::SocketKind::datagram}) {
        for (const auto& c : cases) {
            if (c.raw_only && kind != icmp::SocketKind::raw) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << c.target << " type " << int(c.type) << " code " << int(c.code)
                                            << (kind == icmp::SocketKind::raw ? " raw" : " datagram"));
            Outcome outcome;
            bool answered = false;
            const auto failure = tarnova::test::run_in_new_netns({.answer_echoes = false, .datagram_icmp = true}, [&] {
                const bool v6 = std::strchr(c.target, ':') != nullptr;
                Router router(v6);
                ASSERT_TRUE(router.ok());
                std::thread answering([&] { answered = router.answer(c.type, c.code); });
                outcome = echo_once(kind, c.target, {}, std::chrono::milliseconds(2000));
                answering.join();
            });
            if (!failure.empty()) {
                GTEST_SKIP() << failure;
            }
            ASSERT_TRUE(answered);
            ASSERT_EQ(outcome.calls, 1);
            EXPECT_EQ(outcome.result.status, c.expected) << icmp::to_string(outcome.result.status);
            EXPECT_LT(outcome.result.round_trip, std::chrono::milliseconds(1000));
        }
    }
}

TEST(IcmpEcho, ErrorTypesAndCodesMapAsRoutersMeanThem) {
    struct Row {
        icmp::Family family;
        uint8_t type, code;
        icmp::EchoStatus expected;
    };
    const Row rows[] = {
        {icmp::Family::v4, 3, 6, icmp::EchoStatus::net_unreachable},
        {icmp::Family::v4, 3, 2, icmp::EchoStatus::protocol_unreachable},
        {icmp::Family::v4, 3, 3, icmp::EchoStatus::port_unreachable},
        {icmp::Family::v4, 3, 4, icmp::EchoStatus::packet_too_big},
        {icmp::Family::v4, 12, 0, icmp::EchoStatus::parameter_problem},
        {icmp::Family::v4, 5, 0, icmp::EchoStatus::other_error},
        {icmp::Family::v6, 1, 1, icmp::EchoStatus::prohibited},
        {icmp::Family::v6, 1, 4, icmp::EchoStatus::port_unreachable},
        {icmp::Family::v6, 2, 0, icmp::EchoStatus::packet_too_big},
        {icmp::Family::v6, 3, 1, icmp::EchoStatus::ttl_expired_reassembly},
        {icmp::Family::v6, 4, 0, icmp::EchoStatus::parameter_problem},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(icmp::status_of_error(row.family, row.type, row.code), row.expected)
            << int(row.family) << " " << int(row.type) << "/" << int(row.code);
    }
}

} // namespace
