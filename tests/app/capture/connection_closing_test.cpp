#include "capture/connection_closing.h"

#include "support/netns_topology.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnova;

namespace {

struct Pair {
    int client = -1, server = -1;
    uint16_t client_port = 0;
};

// A listener on loopback of the calling thread's namespace and `count` connections to it.
std::vector<Pair> connect_pairs(int count, uint16_t& listen_port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listener, 8);
    socklen_t len = sizeof(a);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    listen_port = ntohs(a.sin_port);
    std::vector<Pair> pairs;
    for (int i = 0; i < count; ++i) {
        Pair p;
        p.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(p.client, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        p.server = ::accept(listener, nullptr, nullptr);
        sockaddr_in local{};
        len = sizeof(local);
        ::getsockname(p.client, reinterpret_cast<sockaddr*>(&local), &len);
        p.client_port = ntohs(local.sin_port);
        pairs.push_back(p);
    }
    ::close(listener);
    return pairs;
}

// True when the socket has been aborted (reads fail instead of waiting).
bool aborted(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) {
        return false;
    }
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

TEST(ConnectionClosingNetns, ResetsExactlyWhatTheFilterSelects) {
    if (auto reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    std::string error;
    auto ns = tarnova_test::NetNamespace::create("close", error);
    ASSERT_TRUE(ns) << error;
    tarnova_test::NamespaceThread inside(*ns);
    inside.call([] {
        uint16_t listen_port = 0;
        auto pairs = connect_pairs(3, listen_port);
        const uint32_t own = uint32_t(::getpid());

        // The second client's connection only, and only when it is ours.
        std::vector<uint16_t> visited;
        EXPECT_TRUE(closeTcpConnections([&](const ConnectionInfo& row) -> uint8_t {
            visited.push_back(row.local_port);
            const auto& c = static_cast<const TcpTableConnection&>(row);
            return row.local_port == pairs[1].client_port && c.pid == own ? kCloseConnection : 0;
        }));
        EXPECT_FALSE(aborted(pairs[0].client));
        EXPECT_TRUE(aborted(pairs[1].client));
        EXPECT_FALSE(aborted(pairs[2].client));
        EXPECT_GE(visited.size(), 6u); // three connections seen from both ends (listener closed)

        // Stopping at once visits one row per table and closes nothing.
        int rows = 0;
        EXPECT_TRUE(closeTcpConnections([&](const ConnectionInfo&) -> uint8_t {
            ++rows;
            return kStopWalk;
        }));
        EXPECT_LE(rows, 2);
        EXPECT_FALSE(aborted(pairs[0].client));

        // Close and stop: one reset, and the IPv4 walk ends there.
        int seen = 0;
        closeTcpConnectionsV4([&](const ConnectionInfo&) -> uint8_t {
            ++seen;
            return kCloseConnection | kStopWalk;
        });
        EXPECT_EQ(seen, 1);
        for (auto& p : pairs) {
            ::close(p.client);
            ::close(p.server);
        }
    });
}

} // namespace
