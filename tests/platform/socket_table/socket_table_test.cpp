#include "platform/process/process_name.h"
#include "platform/socket_table/socket_table.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

using namespace tarnova::platform;

namespace {

struct Fd {
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
    int fd;
};

uint16_t boundPort(int fd) {
    sockaddr_in6 a{};
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return a.sin6_port; // sin_port and sin6_port share their place
}

// The table lists every socket of the namespace, and tests running beside this one may hold sockets with the
// same local port towards other peers: the remote port (0: any) narrows it to ours.
const SocketRow* findPort(const std::vector<SocketRow>& rows, uint16_t port_net, uint16_t remote_port_net = 0) {
    for (const SocketRow& r : rows) {
        if (r.local_port == port_net && (remote_port_net == 0 || r.remote_port == remote_port_net)) {
            return &r;
        }
    }
    return nullptr;
}

TEST(SocketTable, ListsOwnSocketsWithInodesThatLeadToThisProcess) {
    Fd listener(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener.fd, 4), 0);
    socklen_t l = sizeof(a);
    getsockname(listener.fd, reinterpret_cast<sockaddr*>(&a), &l);
    Fd client(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    Fd udp6(socket(AF_INET6, SOCK_DGRAM, 0));
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(udp6.fd, reinterpret_cast<sockaddr*>(&a6), sizeof(a6)), 0);

    std::vector<SocketRow> rows;
    ASSERT_FALSE(readSocketTable(6, AF_INET, rows));
    const SocketRow* connected = findPort(rows, boundPort(client.fd), a.sin_port);
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->remote_port, a.sin_port);
    EXPECT_EQ(std::memcmp(connected->remote_address.data(), &a.sin_addr, 4), 0);
    EXPECT_EQ(connected->state, 1) << "established";
    const SocketRow* listening = findPort(rows, a.sin_port);
    ASSERT_NE(listening, nullptr);

    ASSERT_FALSE(readSocketTable(17, AF_INET6, rows));
    const SocketRow* datagram = findPort(rows, boundPort(udp6.fd));
    ASSERT_NE(datagram, nullptr);
    EXPECT_EQ(datagram->local_address[15], 1);

    SocketInodeOwners owners;
    EXPECT_EQ(owners.pidOf(connected->inode), uint32_t(getpid()));
    EXPECT_EQ(owners.pidOf(datagram->inode), uint32_t(getpid()));
    EXPECT_EQ(owners.scans(), 1u) << "one scan serves both";
    EXPECT_FALSE(owners.pidOf(0));
}

TEST(ProcessName, OwnExecutableAndFallback) {
    std::wstring name;
    ASSERT_EQ(processExecutableName(currentProcessId(), name), ProcessNameResult::found);
    EXPECT_EQ(name, L"test_platform_socket_table");
    EXPECT_EQ(processFullName(currentProcessId()), L"test_platform_socket_table");
    EXPECT_EQ(processExecutableName(0x7FFFFFF0, name), ProcessNameResult::not_found);
    EXPECT_TRUE(processFullName(0x7FFFFFF0).empty());
}

TEST(ProcessName, Utf8Widening) {
    EXPECT_EQ(widenUtf8("game.exe"), L"game.exe");
    EXPECT_EQ(widenUtf8("sp\xC3\xA9l"), L"sp\u00E9l");
    EXPECT_EQ(widenUtf8("\xE6\xB8\xB8\xE6\x88\x8F"), L"\u6E38\u620F");
    EXPECT_EQ(widenUtf8("a\xC3"), L"a\uFFFD") << "truncated sequence";
    EXPECT_EQ(widenUtf8("\xFF"
                        "b"),
              L"\uFFFDb");
    EXPECT_EQ(widenUtf8("\xC3"
                        "b"),
              L"\uFFFDb")
        << "bad continuation";
}

} // namespace

namespace {

TEST(ProcessName, Utf8RoundTrip) {
    for (const std::wstring& text : {std::wstring(L"game.exe"), std::wstring(L"sp\u00E9l \u6E38\u620F \U0001F3AE")}) {
        EXPECT_EQ(widenUtf8(narrowUtf8(text)), text);
    }
    EXPECT_EQ(narrowUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

} // namespace
