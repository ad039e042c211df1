// Closing another process's TCP connection with SOCK_DESTROY, in a network namespace of the test's own: the
// connection's owner sees it aborted and the peer sees a reset.

#include "platform/socket_table/socket_table.h"

#include "netns_support.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

using namespace tarnova::platform;

namespace {

bool bringLoopbackUp() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

struct Pair {
    int client = -1, server = -1, listener = -1;
    ~Pair() {
        for (int fd : {client, server, listener}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

bool connectPair(int family, Pair& p) {
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(*a);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        length = sizeof(*a);
    }
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    p.listener = socket(family, SOCK_STREAM, 0);
    if (bind(p.listener, address, length) != 0 || listen(p.listener, 1) != 0 ||
        getsockname(p.listener, address, &length) != 0) {
        return false;
    }
    p.client = socket(family, SOCK_STREAM, 0);
    if (connect(p.client, address, length) != 0) {
        return false;
    }
    p.server = accept(p.listener, nullptr, nullptr);
    return p.server >= 0;
}

SocketRow rowOf(int fd, int family) {
    SocketRow row;
    row.family = family;
    row.protocol = 6;
    sockaddr_storage local{}, remote{};
    socklen_t l = sizeof(local), r = sizeof(remote);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l);
    getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &r);
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&local);
        auto* b = reinterpret_cast<sockaddr_in*>(&remote);
        std::memcpy(row.local_address.data(), &a->sin_addr, 4);
        std::memcpy(row.remote_address.data(), &b->sin_addr, 4);
        row.local_port = a->sin_port;
        row.remote_port = b->sin_port;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&local);
        auto* b = reinterpret_cast<sockaddr_in6*>(&remote);
        std::memcpy(row.local_address.data(), &a->sin6_addr, 16);
        std::memcpy(row.remote_address.data(), &b->sin6_addr, 16);
        row.local_port = a->sin6_port;
        row.remote_port = b->sin6_port;
    }
    return row;
}

TEST(SocketDestroyNamespace, AbortsTheNamedConnectionOnly) {
    std::string skip;
    TARNOVA_IN_NAMESPACE([&] {
        ASSERT_TRUE(bringLoopbackUp());
        for (int family : {AF_INET, AF_INET6}) {
            SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
            Pair target, bystander;
            ASSERT_TRUE(connectPair(family, target));
            ASSERT_TRUE(connectPair(family, bystander));
            std::string error;
            const DestroyResult result = destroyTcpConnection(rowOf(target.client, family), &error);
            if (result == DestroyResult::not_supported) {
                skip = "this kernel cannot destroy sockets (CONFIG_INET_DIAG_DESTROY): " + error;
                return;
            }
            ASSERT_EQ(result, DestroyResult::destroyed) << error;
            char byte;
            errno = 0;
            EXPECT_EQ(recv(target.client, &byte, 1, MSG_DONTWAIT), -1);
            EXPECT_EQ(errno, ECONNABORTED);
            pollfd p{target.server, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 2000), 1);
            EXPECT_EQ(recv(target.server, &byte, 1, 0), -1) << "the peer sees a reset";
            EXPECT_EQ(errno, ECONNRESET);
            // The other connection is untouched.
            EXPECT_EQ(send(bystander.client, "x", 1, 0), 1);
            EXPECT_EQ(recv(bystander.server, &byte, 1, 0), 1);
            // A connection that is gone is not found.
            const SocketRow bystander_row = rowOf(bystander.client, family);
            EXPECT_EQ(destroyTcpConnection(bystander_row), DestroyResult::destroyed);
            EXPECT_EQ(destroyTcpConnection(bystander_row), DestroyResult::not_found);
        }
    });
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
}

} // namespace
