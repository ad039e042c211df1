// Flow controls on Linux in namespaces of the test's own: a game namespace (client sockets, the backend on its
// veth end) joined to an outside namespace (servers). Transfers are real TCP streams over the veth pair.

#include "platform/flow_control/linux_backend.h"
#include "support/netns_topology.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tarnova::platform::flow_control;
using tarnova_test::NamespaceThread;
using tarnova_test::NetNamespace;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kGameAddress = "10.232.0.2";
constexpr const char* kServerAddress = "10.232.0.1";
constexpr const char* kInterface = "fcg0";
constexpr uint64_t kLimit = 1'000'000; // bytes per second

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

uint64_t inodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? uint64_t(st.st_ino) : 0;
}

// One TCP connection between the namespaces: `client` in the game namespace, `server` outside.
struct Connection {
    int client = -1;
    int server = -1;
    ~Connection() {
        for (int fd : {client, server}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

// Sends from `from` to `to` as fast as the path lets it for `seconds`; the payload rate the receiver saw after
// the first half second (the buckets' first burst and the sockets' buffers filling are left out).
double transferRate(int from, int to, double seconds) {
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::vector<char> data(64 * 1024, 'x');
        while (!stop) {
            if (::send(from, data.data(), data.size(), MSG_NOSIGNAL) < 0) {
                break;
            }
        }
    });
    std::vector<char> buffer(256 * 1024);
    timeval timeout{0, 100'000};
    ::setsockopt(to, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    const auto start = Clock::now();
    const auto warm = start + std::chrono::milliseconds(500);
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    uint64_t counted = 0;
    Clock::time_point first{};
    while (Clock::now() < end) {
        const ssize_t n = ::recv(to, buffer.data(), buffer.size(), 0);
        if (n > 0 && Clock::now() >= warm) {
            if (first == Clock::time_point{}) {
                first = Clock::now();
            } else {
                counted += uint64_t(n);
            }
        }
    }
    const auto last = Clock::now();
    stop = true;
    // Drains whatever is still in flight so that the sender's blocking send returns.
    ::shutdown(from, SHUT_WR);
    while (::recv(to, buffer.data(), buffer.size(), 0) > 0) {
    }
    sender.join();
    return first == Clock::time_point{} ? 0.0 : counted / std::chrono::duration<double>(last - first).count();
}

class FlowControlNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
            GTEST_SKIP() << "needs network namespaces: " << reason;
        }
        std::string error;
        game = NetNamespace::create("fcgame", error);
        ASSERT_TRUE(game) << error;
        outside = NetNamespace::create("fcout", error);
        ASSERT_TRUE(outside) << error;
        ASSERT_TRUE(game->ip("link set lo up"));
        ASSERT_TRUE(outside->ip("link set lo up"));
        ASSERT_TRUE(game->ip(
            std::string("link add ") + kInterface + " type veth peer name fco0 netns " + outside->name(), &error))
            << error;
        ASSERT_TRUE(game->ip(std::string("addr add ") + kGameAddress + "/24 dev " + kInterface));
        ASSERT_TRUE(outside->ip(std::string("addr add ") + kServerAddress + "/24 dev fco0"));
        ASSERT_TRUE(game->ip(std::string("link set ") + kInterface + " up"));
        ASSERT_TRUE(outside->ip("link set fco0 up"));
        in_game = std::make_unique<NamespaceThread>(*game);
        in_outside = std::make_unique<NamespaceThread>(*outside);
        ASSERT_TRUE(in_game->entered() && in_outside->entered());
        listener = in_outside->call([] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            ::listen(fd, 16);
            return fd;
        });
        ASSERT_GE(listener, 0);
        sockaddr_in bound{};
        socklen_t size = sizeof(bound);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
        port = bound.sin_port;
    }

    void TearDown() override {
        if (backend) {
            in_game->call([&] { backend.reset(); });
        }
        if (listener >= 0) {
            ::close(listener);
        }
        in_game.reset();
        in_outside.reset();
    }

    std::unique_ptr<Connection> connect() {
        auto c = std::make_unique<Connection>();
        c->client = in_game->call([this] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = port;
            ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
            return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? fd : -1;
        });
        c->server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return c;
    }

    std::string tc(const std::string& arguments) const {
        return run("ip netns exec " + game->name() + " tc " + arguments);
    }
    std::string links() const { return run("ip -n " + game->name() + " link show"); }

    void startBackend() {
        backend = std::make_unique<LinuxBackend>(LinuxBackendOptions{kInterface});
        const Status status = in_game->call([&] { return backend->start(); });
        ASSERT_EQ(status, Status::success) << backend->reason();
    }

    std::unique_ptr<NetNamespace> game;
    std::unique_ptr<NetNamespace> outside;
    std::unique_ptr<NamespaceThread> in_game;
    std::unique_ptr<NamespaceThread> in_outside;
    std::unique_ptr<LinuxBackend> backend;
    int listener = -1;
    uint16_t port = 0;
};

void expectNear(double rate, double limit, const char* what) {
    EXPECT_GT(rate, limit * 0.9) << what;
    EXPECT_LT(rate, limit * 1.1) << what;
}

TEST_F(FlowControlNetns, LimitedClassHoldsItsRateWhileUnlimitedOneIsNotSlowed) {
    startBackend();
    uint32_t limited = 0, free = 0;
    ASSERT_EQ(backend->add({kLimit, kLimit}, limited), Status::success);
    ASSERT_EQ(backend->add({}, free), Status::success);
    auto slow = connect();
    auto fast = connect();
    ASSERT_GE(slow->client, 0);
    ASSERT_GE(fast->server, 0);
    ASSERT_EQ(in_game->call([&] { return backend->setTcp(inodeOf(slow->client), limited); }), Status::success);
    ASSERT_EQ(in_game->call([&] { return backend->setTcp(inodeOf(fast->client), free); }), Status::success);

    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        double slow_rate = 0, fast_rate = 0;
        std::thread other([&] {
            fast_rate =
                upload ? transferRate(fast->client, fast->server, 3.0) : transferRate(fast->server, fast->client, 3.0);
        });
        slow_rate =
            upload ? transferRate(slow->client, slow->server, 3.0) : transferRate(slow->server, slow->client, 3.0);
        other.join();
        expectNear(slow_rate, double(kLimit), "limited connection");
        EXPECT_GT(fast_rate, 5.0 * kLimit) << "unlimited connection";
        // Fresh connections for the other direction: the first ones were shut down.
        slow = connect();
        fast = connect();
        ASSERT_EQ(in_game->call([&] { return backend->setTcp(inodeOf(slow->client), limited); }), Status::success);
        ASSERT_EQ(in_game->call([&] { return backend->setTcp(inodeOf(fast->client), free); }), Status::success);
    }

    Counters counters;
    ASSERT_EQ(backend->stats(limited, counters), Status::success);
    // Two and a half seconds at the limit at least went each way (headers count too).
    EXPECT_GT(counters.sent, 2 * kLimit);
    EXPECT_GT(counters.received, 2 * kLimit);
    Counters unlimited;
    ASSERT_EQ(backend->stats(free, unlimited), Status::success);
    EXPECT_GT(unlimited.sent, counters.sent);
}

// An unconnected UDP socket bound to the wildcard is matched by its port alone; datagrams beyond the limit are
// dropped by the class's queue, so the receiver sees the limit.
TEST_F(FlowControlNetns, UnconnectedUdpSocketIsHeldToItsLimit) {
    startBackend();
    uint32_t limited = 0;
    ASSERT_EQ(backend->add({0, kLimit}, limited), Status::success);
    const int receiver = in_outside->call([] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        return fd;
    });
    sockaddr_in to{};
    socklen_t size = sizeof(to);
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &size);
    const int sender = in_game->call([] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any));
        return fd;
    });
    ASSERT_EQ(in_game->call([&] { return backend->setUdp(inodeOf(sender), limited); }), Status::success);

    std::atomic<bool> stop{false};
    std::thread blaster([&] {
        std::vector<char> data(1200, 'u');
        while (!stop) {
            ::sendto(sender, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
    });
    timeval timeout{0, 100'000};
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::vector<char> buffer(2048);
    const auto start = Clock::now();
    uint64_t counted = 0;
    Clock::time_point first{};
    while (Clock::now() < start + std::chrono::milliseconds(2500)) {
        const ssize_t n = ::recv(receiver, buffer.data(), buffer.size(), 0);
        if (n > 0 && Clock::now() >= start + std::chrono::milliseconds(500)) {
            if (first == Clock::time_point{}) {
                first = Clock::now();
            } else {
                counted += uint64_t(n);
            }
        }
    }
    const double rate = counted / std::chrono::duration<double>(Clock::now() - first).count();
    stop = true;
    blaster.join();
    ::close(sender);
    ::close(receiver);
    // Each 1200-byte datagram costs 1242 bytes on the wire.
    expectNear(rate, kLimit * 1200.0 / 1242.0, "UDP upload");
}

TEST_F(FlowControlNetns, ParentLimitBoundsChildAndLimitsChangeLive) {
    startBackend();
    uint32_t parent = 0, child = 0;
    ASSERT_EQ(backend->add({0, kLimit}, parent), Status::success);
    ASSERT_EQ(backend->add({}, child), Status::success);
    ASSERT_EQ(backend->setQueueParams(child, QueueParams::make(parent, 0)), Status::success);
    EXPECT_EQ(backend->setQueueParams(parent, QueueParams::make(child, 0)), Status::fail) << "a cycle";
    auto c = connect();
    ASSERT_EQ(in_game->call([&] { return backend->setTcp(inodeOf(c->client), child); }), Status::success);
    expectNear(transferRate(c->client, c->server, 2.5), double(kLimit), "child of a limited parent");

    c = connect();
    ASSERT_EQ(in_game->call([&] { return backend->setTcp(inodeOf(c->client), child); }), Status::success);
    ASSERT_EQ(backend->modify(parent, {0, 2 * kLimit}), Status::success);
    expectNear(transferRate(c->client, c->server, 2.5), double(2 * kLimit), "after the parent's limit changed");

    // Detached, the connection is no longer held back.
    c = connect();
    ASSERT_EQ(in_game->call([&] { return backend->setTcp(inodeOf(c->client), child); }), Status::success);
    ASSERT_EQ(in_game->call([&] { return backend->setTcp(inodeOf(c->client), 0); }), Status::success);
    EXPECT_GT(transferRate(c->client, c->server, 1.5), 5.0 * 2 * kLimit);
}

TEST_F(FlowControlNetns, RefusesUnknownControlsAndEndpoints) {
    LinuxBackend idle(LinuxBackendOptions{kInterface});
    uint32_t handle = 0;
    EXPECT_EQ(idle.add({}, handle), Status::not_initialized);
    startBackend();
    auto c = connect();
    const uint64_t inode = inodeOf(c->client);
    EXPECT_EQ(in_game->call([&] { return backend->setTcp(inode, 77); }), Status::fail);
    ASSERT_EQ(backend->add({}, handle), Status::success);
    EXPECT_EQ(in_game->call([&] { return backend->setUdp(inode, handle); }), Status::invalid_endpoint_id)
        << "a TCP socket is no UDP endpoint";
    EXPECT_EQ(backend->modify(handle + 1, {}), Status::fail);
    EXPECT_EQ(backend->remove(handle + 1), Status::fail);
    ASSERT_EQ(in_game->call([&] { return backend->setTcp(inode, handle); }), Status::success);
    // Removing a control takes its endpoints' filters with it (HTB refuses to drop a class filters point at).
    EXPECT_EQ(backend->remove(handle), Status::success);
    EXPECT_EQ(tc(std::string("filter show dev ") + kInterface + " parent 54a2:").find("flowid"), std::string::npos);
    Counters counters;
    EXPECT_EQ(backend->stats(handle, counters), Status::fail);
}

TEST_F(FlowControlNetns, NextStartRemovesWhatACrashedRunLeft) {
    // The crashed run: a child process sets everything up and ends without stopping.
    const auto crashedRun = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            LinuxBackend crashed(LinuxBackendOptions{kInterface});
            uint32_t handle = 0;
            const bool ok =
                crashed.start() == Status::success && crashed.add({kLimit, kLimit}, handle) == Status::success;
            ::_exit(ok ? 0 : 1);
        }
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    };
    const int status = in_game->call(crashedRun);
    ASSERT_EQ(status, 0);
    const std::string show_root = std::string("qdisc show dev ") + kInterface;
    ASSERT_NE(tc(show_root).find("htb 54a2:"), std::string::npos) << tc(show_root);
    ASSERT_NE(links().find("tarnova-ifb0"), std::string::npos);
    ASSERT_NE(tc(std::string("class show dev ") + kInterface).find("54a2:1"), std::string::npos);

    startBackend();
    // A fresh qdisc: the crashed run's class is gone.
    EXPECT_EQ(tc(std::string("class show dev ") + kInterface).find("54a2:1 "), std::string::npos);
    uint32_t handle = 0;
    ASSERT_EQ(backend->add({kLimit, 0}, handle), Status::success);

    in_game->call([&] { backend->stop(); });
    EXPECT_EQ(tc(show_root).find("htb"), std::string::npos) << tc(show_root);
    EXPECT_EQ(tc(show_root).find("ingress"), std::string::npos) << tc(show_root);
    EXPECT_EQ(links().find("tarnova-ifb0"), std::string::npos);

    // Leftovers also go without a new start (for a program that will not shape this time).
    ASSERT_EQ(in_game->call(crashedRun), 0);
    ASSERT_NE(tc(show_root).find("htb 54a2:"), std::string::npos);
    std::string error;
    EXPECT_TRUE(in_game->call([&] { return LinuxBackend::removeLeftovers(LinuxBackendOptions{kInterface}, &error); }))
        << error;
    EXPECT_EQ(tc(show_root).find("htb"), std::string::npos) << tc(show_root);
    EXPECT_EQ(tc(show_root).find("ingress"), std::string::npos) << tc(show_root);
    EXPECT_EQ(links().find("tarnova-ifb0"), std::string::npos);
}

TEST_F(FlowControlNetns, LeavesOtherProgramsQdiscsAlone) {
    const std::string show = std::string("qdisc show dev ") + kInterface;
    // Someone else's ingress qdisc with a filter of its own: it keeps both.
    ASSERT_EQ(tc(std::string("qdisc add dev ") + kInterface + " ingress"), "");
    ASSERT_EQ(tc(std::string("filter add dev ") + kInterface +
                 " parent ffff: prio 7 protocol ip u32 match ip dst 10.9.9.9/32 flowid ffff:1"),
              "");
    startBackend();
    in_game->call([&] { backend->stop(); });
    EXPECT_NE(tc(show).find("ingress"), std::string::npos) << tc(show);
    const std::string filters = tc(std::string("filter show dev ") + kInterface + " parent ffff:");
    EXPECT_NE(filters.find("pref 7"), std::string::npos) << filters;
    EXPECT_EQ(filters.find("mirred"), std::string::npos) << filters;

    // Someone else's root qdisc: the backend refuses the interface and leaves nothing behind.
    ASSERT_EQ(tc(std::string("qdisc add dev ") + kInterface + " root handle 1: htb"), "");
    LinuxBackend refused(LinuxBackendOptions{kInterface});
    EXPECT_EQ(in_game->call([&] { return refused.start(); }), Status::fail);
    EXPECT_NE(refused.reason().find("another qdisc"), std::string::npos) << refused.reason();
    EXPECT_NE(tc(show).find("htb 1:"), std::string::npos);
    EXPECT_EQ(links().find("tarnova-ifb0"), std::string::npos);
}

} // namespace

namespace {

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(FlowControlNetns, FiltersOfClosedSocketsGoWhenTheNextEndpointIsAttached) {
    startBackend();
    uint32_t handle = 0;
    ASSERT_EQ(backend->add({kLimit, kLimit}, handle), Status::success);
    auto first = connect();
    ASSERT_EQ(in_game->call([&] { return backend->setTcp(inodeOf(first->client), handle); }), Status::success);
    const std::string upload = std::string("filter show dev ") + kInterface + " parent 54a2:";
    EXPECT_EQ(countOf(tc(upload), "flowid"), 1u) << tc(upload);
    // Nobody tells the backend that the socket closed.
    first.reset();
    auto second = connect();
    ASSERT_EQ(in_game->call([&] { return backend->setTcp(inodeOf(second->client), handle); }), Status::success);
    EXPECT_EQ(countOf(tc(upload), "flowid"), 1u) << "only the live socket's filter: " << tc(upload);
    EXPECT_EQ(countOf(tc("filter show dev tarnova-ifb0 parent 54a2:"), "flowid"), 1u);
}

} // namespace
