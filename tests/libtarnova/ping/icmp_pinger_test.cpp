#include "ping/icmp_pinger.h"

#include "libtarnova/model/log_capture.h"
#include "platform/icmp/netns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>

using namespace libtarnova;

namespace {

struct Done {
    int calls = 0;
    int code = -1;
    Ping ping{-1};
};

TARNOVA_HOST_ADDRESS target_of(const char* text) {
    TARNOVA_HOST_ADDRESS target{};
    const auto address = boost::asio::ip::make_address(text);
    if (address.is_v4()) {
        target.set_ipv4(address.to_v4().to_uint());
    } else {
        uint8_t bytes[16];
        const auto b = address.to_v6().to_bytes();
        std::copy(b.begin(), b.end(), bytes);
        target.set_ipv6(bytes);
    }
    return target;
}

std::shared_ptr<NetworkInterface> interface_with(const char* v4, const char* v6) {
    auto result = std::make_shared<NetworkInterface>();
    if (v4 != nullptr) {
        ::inet_pton(AF_INET, v4, &result->ipv4);
    }
    if (v6 != nullptr) {
        ::inet_pton(AF_INET6, v6, result->ipv6);
    }
    return result;
}

// Starts one echo and runs the context; the start's code and what the completion got.
std::pair<int, Done> ping_once(const char* target_text, std::shared_ptr<NetworkInterface> network_interface,
                               std::chrono::milliseconds timeout = IcmpPinger::default_timeout) {
    boost::asio::io_context context;
    auto pinger = std::make_shared<IcmpPinger>(context);
    pinger->set_timeout(timeout);
    const TARNOVA_HOST_ADDRESS target = target_of(target_text);
    Done done;
    const int code = IcmpPinger::start(pinger, network_interface, &target, [&](int result, Ping ping) {
        ++done.calls;
        done.code = result;
        done.ping = ping;
    });
    pinger.reset();
    context.run();
    return {code, done};
}

bool icmp_denied(int start_code, const tarnova_test::LogCapture& log) {
    return start_code == 9 && log.has("E Cannot create ICMP-ping: error ");
}

TEST(IcmpPinger, EchoesLoopbackFromTheInterfaceAddressOrTheSystemsChoice) {
    struct Case {
        const char* target;
        std::shared_ptr<NetworkInterface> network_interface;
    };
    const Case cases[] = {
        {"127.0.0.1", interface_with(nullptr, nullptr)},
        {"127.0.0.1", interface_with("127.0.0.1", nullptr)},
        {"127.9.8.7", interface_with("127.0.0.1", "::1")},
        {"::1", interface_with(nullptr, "::1")},
        {"::1", interface_with("127.0.0.1", nullptr)}, // no IPv6 on the interface: unspecified source
        {"::1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        tarnova_test::LogCapture log;
        const auto [code, done] = ping_once(c.target, c.network_interface);
        if (icmp_denied(code, log)) {
            GTEST_SKIP() << "this process may open no ICMP socket";
        }
        ASSERT_EQ(code, 0);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.code, 0);
        EXPECT_GE(done.ping.milliseconds, 0);
        EXPECT_LT(done.ping.milliseconds, 500);
    }
}

TEST(IcmpPinger, SecondStartIsRefusedAndTheFirstEchoGoesOn) {
    boost::asio::io_context context;
    auto pinger = std::make_shared<IcmpPinger>(context);
    const TARNOVA_HOST_ADDRESS target = target_of("127.0.0.1");
    tarnova_test::LogCapture log;
    int first = 0;
    const int code = IcmpPinger::start(pinger, nullptr, &target, [&](int result, Ping) { first = result + 100; });
    if (icmp_denied(code, log)) {
        GTEST_SKIP() << "this process may open no ICMP socket";
    }
    ASSERT_EQ(code, 0);
    bool second_called = false;
    EXPECT_EQ(IcmpPinger::start(pinger, nullptr, &target, [&](int, Ping) { second_called = true; }), 35);
    EXPECT_TRUE(log.has("E ICMP-pinger has been already started"));
    context.run();
    EXPECT_EQ(first, 100);
    EXPECT_FALSE(second_called);
}

TEST(IcmpPinger, BadTargetFailsWithoutCallingTheCompletion) {
    TARNOVA_HOST_ADDRESS target{};
    target.version = 5;
    boost::asio::io_context context;
    auto pinger = std::make_shared<IcmpPinger>(context);
    bool called = false;
    EXPECT_EQ(IcmpPinger::start(pinger, nullptr, &target, [&](int, Ping) { called = true; }), 9);
    EXPECT_EQ(IcmpPinger::start(pinger, nullptr, nullptr, [&](int, Ping) { called = true; }), 9);
    context.run();
    EXPECT_FALSE(called);
}

TEST(IcmpPinger, SilenceAndUnreachableNetwork) {
    std::pair<int, Done> silent;
    auto failure = tarnova::test::run_in_new_netns(
        {.answer_echoes = false}, [&] { silent = ping_once("127.0.0.1", nullptr, std::chrono::milliseconds(120)); });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
    EXPECT_EQ(silent.first, 0);
    EXPECT_EQ(silent.second.calls, 1);
    EXPECT_EQ(silent.second.code, 13);
    EXPECT_EQ(silent.second.ping.milliseconds, 120);

    std::pair<int, Done> unreachable;
    tarnova_test::LogCapture log;
    failure =
        tarnova::test::run_in_new_netns({.loopback_up = false}, [&] { unreachable = ping_once("127.0.0.1", nullptr); });
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(unreachable.first, 49);
    EXPECT_EQ(unreachable.second.calls, 0);
    EXPECT_FALSE(log.has("E ")); // an unreachable network is not logged
}

} // namespace
