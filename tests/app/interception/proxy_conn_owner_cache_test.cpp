#include "interception/proxy_conn_owner_cache.h"

#include "app/core/log_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

using namespace tarnova;
using namespace std::chrono_literals;
using platform::ProcessNameResult;
using platform::SocketRow;

namespace {

SocketRow row(uint8_t protocol, const char* local, uint16_t lport, const char* remote, uint16_t rport, uint64_t inode) {
    SocketRow r;
    r.protocol = protocol;
    const auto l = boost::asio::ip::make_address(local);
    r.family = l.is_v4() ? AF_INET : AF_INET6;
    if (l.is_v4()) {
        const auto b = l.to_v4().to_bytes();
        std::memcpy(r.local_address.data(), b.data(), 4);
        const auto rb = boost::asio::ip::make_address_v4(remote).to_bytes();
        std::memcpy(r.remote_address.data(), rb.data(), 4);
    } else {
        const auto b = l.to_v6().to_bytes();
        std::memcpy(r.local_address.data(), b.data(), 16);
        const auto rb = boost::asio::ip::make_address_v6(remote).to_bytes();
        std::memcpy(r.remote_address.data(), rb.data(), 16);
    }
    r.local_port = htons(lport);
    r.remote_port = htons(rport);
    r.inode = inode;
    return r;
}

// A socket table the test changes under the cache; inode n belongs to process n.
struct FakeSystem : OwnerSystem {
    std::optional<platform::TableError> readTable(uint8_t protocol, int family, std::vector<SocketRow>& rows) override {
        ++reads;
        rows.clear();
        if (fail) {
            return platform::TableError{EPERM, "no"};
        }
        for (const SocketRow& r : table) {
            if (r.protocol == protocol && r.family == family) {
                rows.push_back(r);
            }
        }
        return std::nullopt;
    }
    std::optional<uint32_t> ownerPid(const SocketRow& r) override { return uint32_t(r.inode); }
    ProcessNameResult moduleName(uint32_t pid, std::wstring& name) override {
        ++module_queries;
        if (denied.count(pid)) {
            return ProcessNameResult::access_denied;
        }
        const auto found = names.find(pid);
        if (found == names.end()) {
            return ProcessNameResult::not_found;
        }
        name = found->second;
        return ProcessNameResult::found;
    }
    std::wstring processName(uint32_t pid) override {
        if (pid == 666) {
            throw std::runtime_error("gone");
        }
        const auto found = fallback.find(pid);
        return found == fallback.end() ? std::wstring() : found->second;
    }
    uint32_t ownPid() override { return 1; }

    std::vector<SocketRow> table;
    std::map<uint32_t, std::wstring> names, fallback;
    std::set<uint32_t> denied;
    bool fail = false;
    int reads = 0;
    int module_queries = 0;
};

struct OwnerCacheTest : ::testing::Test {
    void SetUp() override { test::capture()->clear(); }
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    ProxyConnOwnerCache::Clock::time_point now{std::chrono::hours(1)};
    ProxyConnOwnerCache cache{system, [this] { return now; }};
};

ConnectionInfo key(uint8_t protocol, const char* local, uint16_t lport, const char* remote, uint16_t rport) {
    return ConnectionInfo(protocol, lport, rport, boost::asio::ip::make_address(local),
                          boost::asio::ip::make_address(remote));
}

TEST_F(OwnerCacheTest, FreshnessFollowsTheProtocol) {
    struct Case {
        uint8_t protocol;
        std::chrono::milliseconds reused, renewed;
    };
    for (const Case& c : {Case{6, 999ms, 1000ms}, Case{17, 2999ms, 3000ms}}) {
        SCOPED_TRACE(int(c.protocol));
        system->table = {row(c.protocol, "10.0.0.2", 51000, "198.51.100.5", 443, 100)};
        system->names[100] = L"Game.exe";
        const auto k = key(c.protocol, "10.0.0.2", 51000, "198.51.100.5", 443);
        const auto first = cache.get_owner(k);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->pid, 100u);
        EXPECT_EQ(first->name, L"game.exe");
        const int reads = system->reads;
        now += c.reused;
        EXPECT_EQ(cache.get_owner(k), first) << "reused while fresh";
        EXPECT_EQ(system->reads, reads);
        // The socket changes hands: a stale record makes the cache read the table again.
        system->table = {row(c.protocol, "10.0.0.2", 51000, "198.51.100.5", 443, 200)};
        system->names[200] = L"other.exe";
        now += c.renewed - c.reused;
        const auto second = cache.get_owner(k);
        ASSERT_TRUE(second);
        EXPECT_NE(second, first);
        EXPECT_EQ(second->pid, 200u);
        EXPECT_EQ(system->reads, reads + 1);
    }
}

TEST_F(OwnerCacheTest, RowMatching) {
    system->table = {row(17, "0.0.0.0", 50000, "0.0.0.0", 0, 10), row(17, "127.0.0.1", 50001, "0.0.0.0", 0, 11),
                     row(6, "10.0.0.2", 51000, "198.51.100.5", 443, 12),
                     row(6, "::ffff:10.0.0.2", 52000, "::ffff:198.51.100.5", 443, 13),
                     row(17, "::", 53000, "::", 0, 14)};
    struct Case {
        ConnectionInfo key;
        uint32_t pid; // 0: none
    };
    const Case cases[] = {
        {key(17, "192.168.1.10", 50000, "203.0.113.7", 3074), 10}, // wildcard-bound UDP socket
        {key(17, "192.168.1.10", 50001, "203.0.113.7", 3074), 0},  // bound to another address
        {key(17, "127.0.0.1", 50001, "203.0.113.7", 3074), 11},
        {key(6, "10.0.0.2", 51000, "198.51.100.5", 443), 12},
        {key(6, "10.0.0.2", 51000, "198.51.100.5", 444), 0}, // TCP compares all four
        {key(6, "10.0.0.3", 51000, "198.51.100.5", 443), 0},
        {key(6, "10.0.0.2", 52000, "198.51.100.5", 443), 13}, // a dual-stack socket's IPv4 flow
        {key(17, "10.0.0.2", 53000, "203.0.113.7", 3074), 14},
        {key(17, "fd00::2", 53000, "2001:db8::7", 3074), 14},
    };
    for (const Case& c : cases) {
        const auto owner = cache.get_owner(c.key);
        EXPECT_EQ(owner ? owner->pid : 0u, c.pid) << c.key.toString();
    }
}

TEST_F(OwnerCacheTest, OwnProcessNamesAndFailures) {
    system->table = {row(6, "10.0.0.2", 1000, "10.0.0.9", 80, 1), row(6, "10.0.0.2", 1001, "10.0.0.9", 80, 7),
                     row(6, "10.0.0.2", 1002, "10.0.0.9", 80, 8), row(6, "10.0.0.2", 1003, "10.0.0.9", 80, 666)};
    // This program's own connection: pid only, no module query.
    auto own = cache.get_owner(key(6, "10.0.0.2", 1000, "10.0.0.9", 80));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->pid, 1u);
    EXPECT_TRUE(own->name.empty());
    EXPECT_EQ(system->module_queries, 0);

    // Named once, then access is denied: the earlier name is used (as learned, lower-cased in the record).
    system->names[7] = L"Game.EXE";
    const auto k7 = key(6, "10.0.0.2", 1001, "10.0.0.9", 80);
    EXPECT_EQ(cache.get_owner(k7)->name, L"game.exe");
    system->denied.insert(7);
    now += 2s;
    EXPECT_EQ(cache.get_owner(k7)->name, L"game.exe");
    EXPECT_TRUE(test::capture()->contains(
        Log::Debug, "[Proxy] Access to process 7 is denied, used module name from history: Game.EXE"));

    // No module name: the fallback names it; a fallback that throws leaves the pid alone.
    system->fallback[8] = L"Launcher";
    EXPECT_EQ(cache.get_owner(key(6, "10.0.0.2", 1002, "10.0.0.9", 80))->name, L"launcher");
    const auto thrown = cache.get_owner(key(6, "10.0.0.2", 1003, "10.0.0.9", 80));
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->pid, 666u);
    EXPECT_TRUE(thrown->name.empty());
    EXPECT_TRUE(test::capture()->contains(Log::Error, "Exception while getting module name"));

    // ICMP has no owner, and the empty answer is not reused.
    const int reads = system->reads;
    EXPECT_FALSE(cache.get_owner(key(1, "10.0.0.2", 0, "10.0.0.9", 0)));
    EXPECT_FALSE(cache.get_owner(key(1, "10.0.0.2", 0, "10.0.0.9", 0)));
    EXPECT_EQ(system->reads, reads);
    EXPECT_TRUE(test::capture()->contains(Log::Error, "[Proxy] Undefined transport layer protocol"));

    system->fail = true;
    now += 2s;
    EXPECT_FALSE(cache.get_owner(k7));
    EXPECT_TRUE(test::capture()->contains(Log::Error, "[Proxy] Cannot get system TCP/UDP-table: returned 1"));
}

TEST_F(OwnerCacheTest, EntriesAgeOut) {
    for (uint16_t port = 1; port <= 500; ++port) {
        system->table.push_back(row(17, "0.0.0.0", port, "0.0.0.0", 0, 1000u + port));
        system->names[1000u + port] = L"game.exe";
    }
    for (uint16_t port = 1; port <= 500; ++port) {
        cache.get_owner(key(17, "10.0.0.2", port, "203.0.113.7", 3074));
    }
    EXPECT_EQ(cache.cached_keys(), 500u);
    EXPECT_EQ(cache.known_names(), 500u);
    const auto kept = key(17, "10.0.0.2", 1, "203.0.113.7", 3074);
    for (int i = 0; i < 4; ++i) {
        now += 10s;
        cache.get_owner(kept);
    }
    EXPECT_EQ(cache.cached_keys(), 1u) << "keys not asked about for 30 s are gone";
    now += 10min;
    cache.get_owner(kept);
    EXPECT_EQ(cache.known_names(), 1u) << "only the name still in use stays";
}

// The real tables: a child process holds a UDP socket and a TCP connection on loopback.
TEST(OwnerCacheSystem, FindsAnotherProcessAndItsExecutable) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof(any);
    getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length);

    const pid_t child = fork();
    if (child == 0) {
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        const int tcp = socket(AF_INET, SOCK_STREAM, 0);
        connect(tcp, reinterpret_cast<sockaddr*>(&any), sizeof(any));
        sockaddr_in ports[2];
        socklen_t l = sizeof(a);
        getsockname(udp, reinterpret_cast<sockaddr*>(&ports[0]), &l);
        l = sizeof(a);
        getsockname(tcp, reinterpret_cast<sockaddr*>(&ports[1]), &l);
        (void)!write(ready[1], ports, sizeof(ports));
        pause();
        _exit(0);
    }
    sockaddr_in ports[2];
    ASSERT_EQ(read(ready[0], ports, sizeof(ports)), ssize_t(sizeof(ports)));
    const int accepted = accept(listener, nullptr, nullptr);

    ProxyConnOwnerCache cache;
    const auto udp = cache.get_owner(key(17, "127.0.0.1", ntohs(ports[0].sin_port), "127.0.0.9", 9));
    const auto tcp = cache.get_owner(key(6, "127.0.0.1", ntohs(ports[1].sin_port), "127.0.0.1", ntohs(any.sin_port)));
    // The accepting side of the same connection belongs to this process: pid only.
    const auto mine = cache.get_owner(key(6, "127.0.0.1", ntohs(any.sin_port), "127.0.0.1", ntohs(ports[1].sin_port)));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(accepted);
    close(listener);
    close(ready[0]);
    close(ready[1]);

    for (const auto& owner : {udp, tcp}) {
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->pid, uint32_t(child));
        EXPECT_EQ(owner->name, L"test_app_interception");
    }
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->pid, uint32_t(getpid()));
    EXPECT_TRUE(mine->name.empty());
}

} // namespace
