// The Linux connection-filter kit in namespaces of the test's own: a game namespace (client sockets, the kit)
// joined by a veth pair to an outside namespace (servers).

#include "platform/connection_filter/linux_kit.h"
#include "platform/connection_filter/simulated_kit.h"
#include "support/netns_topology.h"

#include <gtest/gtest.h>

#include <nftables/libnftables.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tarnova::platform::nf;
using tarnova_test::NamespaceThread;
using tarnova_test::NetNamespace;

namespace {

constexpr const char* kGameAddress = "10.231.0.2";
constexpr const char* kServerAddress = "10.231.0.1";

struct Handler : EventHandler {
    std::function<void(EndpointId, TcpConnInfo*)> on_connect;
    std::function<void(EndpointId, const uint8_t*, const char*, int)> on_send;
    std::function<void(EndpointId, const uint8_t*, const char*, int)> on_receive;
    std::mutex mutex;
    std::vector<EndpointId> created;
    std::vector<EndpointId> closed;
    std::vector<EndpointId> tcp_closed;

    void tcpConnectRequest(EndpointId id, TcpConnInfo* info) override {
        if (on_connect) {
            on_connect(id, info);
        }
    }
    void tcpClosed(EndpointId id, TcpConnInfo*) override {
        std::lock_guard lock(mutex);
        tcp_closed.push_back(id);
    }
    void udpCreated(EndpointId id, UdpConnInfo*) override {
        std::lock_guard lock(mutex);
        created.push_back(id);
    }
    void udpClosed(EndpointId id, UdpConnInfo*) override {
        std::lock_guard lock(mutex);
        closed.push_back(id);
    }
    void udpSend(EndpointId id, const uint8_t* remote, const char* data, int length, const UdpOptions*) override {
        if (on_send) {
            on_send(id, remote, data, length);
        }
    }
    void udpReceive(EndpointId id, const uint8_t* remote, const char* data, int length, const UdpOptions*) override {
        if (on_receive) {
            on_receive(id, remote, data, length);
        }
    }
};

std::vector<Rule> filterEverything() {
    Rule tcp;
    tcp.protocol = IPPROTO_TCP;
    tcp.direction = direction_out;
    tcp.filtering_flag = flags::indicate_connect_requests;
    Rule udp;
    udp.protocol = IPPROTO_UDP;
    udp.filtering_flag = flags::filter;
    return {tcp, udp};
}

// The ruleset of the calling thread's namespace, as nftables lists it.
std::string ruleset(const std::string& what = "list ruleset") {
    nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
    nft_ctx_buffer_output(ctx);
    nft_ctx_buffer_error(ctx);
    nft_run_cmd_from_buffer(ctx, what.c_str());
    std::string out = nft_ctx_get_output_buffer(ctx);
    nft_ctx_free(ctx);
    return out;
}

bool runNft(const std::string& commands) {
    nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
    nft_ctx_buffer_error(ctx);
    const bool ok = nft_run_cmd_from_buffer(ctx, commands.c_str()) == 0;
    nft_ctx_free(ctx);
    return ok;
}

int udpSocket(const char* address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    inet_pton(AF_INET, address, &sin.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t localPort(int fd) {
    sockaddr_in sin{};
    socklen_t size = sizeof(sin);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &size);
    return ntohs(sin.sin_port);
}

void sendTo(int fd, const std::string& text, const char* address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// The next datagram within the time, with its sender; empty when none came.
std::string receive(int fd, int timeout_ms, std::string* from = nullptr) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) {
        return {};
    }
    char buffer[2048];
    sockaddr_in sender{};
    socklen_t size = sizeof(sender);
    const ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &size);
    if (from) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
        *from = std::string(text) + ":" + std::to_string(ntohs(sender.sin_port));
    }
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

class LinuxKitNetns : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reason = tarnova_test::netns_unavailable_reason();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
        std::string error;
        game = NetNamespace::create("nfgame", error);
        outside = NetNamespace::create("nfout", error);
        ASSERT_TRUE(game && outside) << error;
        ASSERT_TRUE(game->ip("link set lo up"));
        ASSERT_TRUE(outside->ip("link set lo up"));
        ASSERT_TRUE(game->ip("link add nfg0 type veth peer name nfo0 netns " + outside->name(), &error)) << error;
        ASSERT_TRUE(game->ip(std::string("addr add ") + kGameAddress + "/24 dev nfg0"));
        ASSERT_TRUE(outside->ip(std::string("addr add ") + kServerAddress + "/24 dev nfo0"));
        ASSERT_TRUE(game->ip("link set nfg0 up"));
        ASSERT_TRUE(outside->ip("link set nfo0 up"));
        in_game = std::make_unique<NamespaceThread>(*game);
        in_outside = std::make_unique<NamespaceThread>(*outside);
        ASSERT_TRUE(in_game->entered() && in_outside->entered());
    }
    void TearDown() override {
        if (kit) {
            in_game->call([this] {
                kit->free();
                return 0;
            });
        }
        in_game.reset();
        in_outside.reset();
    }

    Status start(Handler& handler) {
        return in_game->call([&] {
            kit = makeLinuxKit();
            const Status status = kit->init("testkit", &handler);
            if (status == status_success) {
                kit->setRules(filterEverything());
            }
            return status;
        });
    }

    // Outlives the kit: the kit calls it until free() returns.
    Handler kit_handler;
    std::unique_ptr<NetNamespace> game;
    std::unique_ptr<NetNamespace> outside;
    std::unique_ptr<NamespaceThread> in_game;
    std::unique_ptr<NamespaceThread> in_outside;
    std::shared_ptr<Kit> kit;
};

TEST_F(LinuxKitNetns, OwnTableReplacesACrashedRunsAndGoesOnFreeLeavingOtherRulesAlone) {
    const std::string before = in_game->call([] {
        // Someone else's table, and a leftover of ours from a run that never stopped.
        EXPECT_TRUE(runNft("add table inet theirs\nadd chain inet theirs c { type filter hook output priority 0; }\n"
                           "add rule inet theirs c udp dport 9 counter\n"));
        EXPECT_TRUE(runNft("add table inet " + linuxKitTableName("testkit") + "\nadd chain inet " +
                           linuxKitTableName("testkit") + " stale\n"));
        return ruleset("list table inet theirs");
    });
    Handler& handler = kit_handler;
    ASSERT_EQ(start(handler), status_success) << kit->unavailable_reason();
    const std::string ours = in_game->call([] { return ruleset("list table inet " + linuxKitTableName("testkit")); });
    EXPECT_EQ(ours.find("stale"), std::string::npos) << ours;
    EXPECT_NE(ours.find("redirect4"), std::string::npos) << ours;
    in_game->call([this] {
        kit->free();
        return 0;
    });
    const std::string after = in_game->call([] { return ruleset(); });
    EXPECT_EQ(after.find(linuxKitTableName("testkit")), std::string::npos) << after;
    EXPECT_EQ(in_game->call([] { return ruleset("list table inet theirs"); }), before);
}

TEST_F(LinuxKitNetns, DatagramsArePassedChangedSwallowedAndInjected) {
    Handler& handler = kit_handler;
    std::atomic<int> sends{0};
    std::atomic<int> receives{0};
    uint16_t other_port = 0;
    handler.on_send = [&](EndpointId id, const uint8_t* remote, const char* data, int length) {
        ++sends;
        const std::string text(data, size_t(length));
        if (text == "pass") {
            kit->udpPostSend(id, remote, data, length, nullptr);
        } else if (text == "elsewhere") {
            // To the other server port, with another payload.
            SockAddr changed = sockAddr(kServerAddress, other_port);
            kit->udpPostSend(id, changed.data(), "changed", 7, nullptr);
        } // anything else is swallowed
    };
    handler.on_receive = [&](EndpointId id, const uint8_t* remote, const char* data, int length) {
        ++receives;
        const SockAddr restored = sockAddr("10.231.0.99", 5353);
        if (std::string(data, size_t(length)) == "rewrite") {
            kit->udpPostReceive(id, restored.data(), data, length, nullptr);
        } else {
            kit->udpPostReceive(id, remote, data, length, nullptr);
        }
    };
    ASSERT_EQ(start(handler), status_success) << kit->unavailable_reason();
    const int server = in_outside->call([] { return udpSocket(kServerAddress, 0); });
    const int other = in_outside->call([] { return udpSocket(kServerAddress, 0); });
    ASSERT_GE(server, 0);
    const uint16_t server_port = localPort(server);
    other_port = localPort(other);
    const int client = in_game->call([] { return udpSocket("0.0.0.0", 0); });
    ASSERT_GE(client, 0);

    sendTo(client, "pass", kServerAddress, server_port);
    EXPECT_EQ(receive(server, 3000), "pass");
    sendTo(client, "swallow", kServerAddress, server_port);
    EXPECT_EQ(receive(server, 500), "");
    sendTo(client, "elsewhere", kServerAddress, server_port);
    EXPECT_EQ(receive(other, 3000), "changed");
    EXPECT_EQ(receive(server, 200), "");

    // Answers reach the handler; passed on as they came, or as from another sender.
    sendTo(server, "answer", kGameAddress, localPort(client));
    std::string from;
    EXPECT_EQ(receive(client, 3000, &from), "answer");
    EXPECT_EQ(from, std::string(kServerAddress) + ":" + std::to_string(server_port));
    sendTo(server, "rewrite", kGameAddress, localPort(client));
    EXPECT_EQ(receive(client, 3000, &from), "rewrite");
    EXPECT_EQ(from, "10.231.0.99:5353");

    // A datagram handed over outside any callback (as the local server does) reaches the socket as from the
    // given sender, without going through the handler again.
    const int before = receives.load();
    EndpointId id = 0;
    {
        std::lock_guard lock(handler.mutex);
        ASSERT_FALSE(handler.created.empty());
        id = handler.created.back();
    }
    for (EndpointId candidate : handler.created) {
        const SockAddr server_address = sockAddr(kServerAddress, 7777);
        if (kit->udpPostReceive(candidate, server_address.data(), "injected", 8, nullptr) == status_success) {
            id = candidate;
        }
    }
    std::string injected;
    for (int i = 0; i < 20 && injected != "injected"; ++i) {
        injected = receive(client, 200, &from);
    }
    EXPECT_EQ(injected, "injected");
    EXPECT_EQ(from, std::string(kServerAddress) + ":7777");
    EXPECT_EQ(receives.load(), before);

    // Flows offloaded, and sockets taken out of filtering, no longer reach the handler.
    const int sends_before = sends.load();
    SockAddr server_address = sockAddr(kServerAddress, server_port);
    UdpRemoteAddrRule offload{};
    const uint32_t host = ntohl(reinterpret_cast<const sockaddr_in*>(server_address.data())->sin_addr.s_addr);
    std::memcpy(offload.data(), &host, 4);
    std::memcpy(offload.data() + 16, &reinterpret_cast<const sockaddr_in*>(server_address.data())->sin_port, 2);
    offload[18] = 1;
    ASSERT_EQ(kit->udpAddRemoteAddrRule(id, offload), status_success);
    sendTo(client, "swallow", kServerAddress, server_port);
    EXPECT_EQ(receive(server, 3000), "swallow");
    EXPECT_EQ(sends.load(), sends_before);
    ASSERT_EQ(kit->udpDisableFiltering(id), status_success);
    sendTo(client, "swallow", kServerAddress, other_port);
    EXPECT_EQ(receive(other, 3000), "swallow");
    EXPECT_EQ(sends.load(), sends_before);

    // A closed socket is reported closed.
    ::close(client);
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
        usleep(100000);
        std::lock_guard lock(handler.mutex);
        closed = std::find(handler.closed.begin(), handler.closed.end(), id) != handler.closed.end();
    }
    EXPECT_TRUE(closed);
    ::close(server);
    ::close(other);
}

TEST_F(LinuxKitNetns, ConnectionsAreRedirectedWithTheirOriginalDestinationOrBlocked) {
    Handler& handler = kit_handler;
    uint16_t local_port = 0;
    handler.on_connect = [&](EndpointId, TcpConnInfo* info) {
        sockaddr_in remote{};
        std::memcpy(&remote, info->remote_address.data(), sizeof(remote));
        if (ntohs(remote.sin_port) == 1) {
            info->filtering_flag |= flags::block;
            return;
        }
        const SockAddr redirected = sockAddr("127.0.0.1", local_port);
        info->remote_address = redirected;
    };
    ASSERT_EQ(start(handler), status_success) << kit->unavailable_reason();
    const int listener = in_game->call([] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        ::listen(fd, 4);
        return fd;
    });
    local_port = [&] {
        sockaddr_in sin{};
        socklen_t size = sizeof(sin);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &size);
        return ntohs(sin.sin_port);
    }();
    const int client = in_game->call([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(3074);
    inet_pton(AF_INET, kServerAddress, &server.sin_addr);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&server), sizeof(server)), 0) << std::strerror(errno);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    sockaddr_in peer{};
    socklen_t peer_size = sizeof(peer);
    const int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_size);
    ASSERT_GE(accepted, 0);
    char peer_text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, peer_text, sizeof(peer_text));
    EXPECT_STREQ(peer_text, kGameAddress); // the game's own address stays the peer
    SockAddr original{};
    ASSERT_TRUE(originalDestination(accepted, original));
    EXPECT_EQ(sockAddrText(original.data()), std::string(kServerAddress) + ":3074");
    ::close(accepted);
    ::close(client);

    // A blocked connect does not get through.
    const int blocked = in_game->call([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
    server.sin_port = htons(1);
    ::connect(blocked, reinterpret_cast<sockaddr*>(&server), sizeof(server));
    pollfd c{blocked, POLLOUT, 0};
    EXPECT_EQ(::poll(&c, 1, 1500), 0) << "a blocked connection must neither connect nor be refused";
    ::close(blocked);
    ::close(listener);
}

TEST(LinuxKit, WithoutRightsInitSaysWhy) {
    // A thread of our own without CAP_NET_ADMIN in its effective set (capabilities are per thread).
    std::string reason;
    Status status = status_success;
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
        data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
        ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
        Handler handler;
        auto kit = makeLinuxKit();
        status = kit->init("testkit", &handler);
        reason = kit->unavailable_reason();
    }).join();
    EXPECT_EQ(status, status_fail);
    EXPECT_EQ(reason, "not available: needs network administration rights");
}

TEST_F(LinuxKitNetns, ConnectionsAreReportedClosedOnceTheirSocketIsGone) {
    Handler& handler = kit_handler;
    std::mutex mutex;
    std::vector<EndpointId> connected;
    handler.on_connect = [&](EndpointId id, TcpConnInfo* info) {
        std::lock_guard lock(mutex);
        connected.push_back(id);
        sockaddr_in remote{};
        std::memcpy(&remote, info->remote_address.data(), sizeof(remote));
        if (ntohs(remote.sin_port) == 1) {
            info->filtering_flag |= flags::block;
        }
    };
    ASSERT_EQ(start(handler), status_success) << kit->unavailable_reason();
    const int listener = in_outside->call([] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, kServerAddress, &sin.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        ::listen(fd, 4);
        return fd;
    });
    sockaddr_in server{};
    socklen_t size = sizeof(server);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&server), &size);
    // One passed connection that is used and closed, and one blocked connect that is given up.
    const int passed = in_game->call([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    ASSERT_EQ(::connect(passed, reinterpret_cast<sockaddr*>(&server), sizeof(server)), 0) << std::strerror(errno);
    const int blocked = in_game->call([] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); });
    sockaddr_in refused = server;
    refused.sin_port = htons(1);
    ::connect(blocked, reinterpret_cast<sockaddr*>(&refused), sizeof(refused));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    {
        std::lock_guard lock(handler.mutex);
        EXPECT_TRUE(handler.tcp_closed.empty()) << "open sockets are not closed connections";
    }
    std::vector<EndpointId> ids;
    {
        std::lock_guard lock(mutex);
        ids = connected;
    }
    // The blocked connect was retried meanwhile: it was asked about once.
    ASSERT_EQ(ids.size(), 2u);
    std::sort(ids.begin(), ids.end());
    ::close(passed);
    ::close(blocked);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<EndpointId> closed;
    while (closed.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(handler.mutex);
        closed = handler.tcp_closed;
    }
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, ids) << "each reported once";
    ::close(listener);
}

} // namespace
