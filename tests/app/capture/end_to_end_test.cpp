#include "capture_fixture.h"
#include "helper_process.h"
#include "interception/proxy_conn_owner_cache.h"
#include "log_lines.h"

#include "platform/packet_device/tap_pair.h"
#include "support/netns_topology.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using capture_test::field;
using capture_test::HelperProcess;

constexpr const char* kServer = "192.168.78.10";
constexpr const char* kBridge = "192.168.79.1";

// The two namespaces, the world in the outside one (bridges, game server) and the initial data that names it.
struct World {
    std::unique_ptr<tarnova_test::CaptureTopology> topology;
    std::unique_ptr<HelperProcess> world;
    std::string initial_data_path;
    std::string ready;
    std::string error;

    bool start() {
        tarnova_test::CaptureTopologyOptions options;
        options.outside_addresses = {kServer, kBridge};
        topology = tarnova_test::CaptureTopology::create(options, error);
        if (!topology) {
            return false;
        }
        initial_data_path = (std::filesystem::temp_directory_path() /
                             ("tnv-initial-" + std::to_string(::getpid()) + "-" + topology->outside().name()))
                                .string();
        world = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "world", "--netns", topology->outside().name(), "--bridge",
                                     kBridge, "--server", kServer, "--initial-data", initial_data_path});
        ready = world->read_line();
        if (ready.rfind("ready", 0) != 0) {
            error = "world did not start: " + ready;
            return false;
        }
        return true;
    }

    ~World() {
        world.reset();
        if (!initial_data_path.empty()) {
            std::filesystem::remove(initial_data_path);
        }
    }

    std::string server(const char* protocol) const { return std::string(kServer) + ":" + field(ready, protocol); }

    std::unique_ptr<HelperProcess> game_client(const char* protocol) {
        return std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", topology->game().name(),
                                     std::string("--") + protocol, server(protocol)});
    }
};

TEST(CaptureNetns, AFlowThatCrossesReachesTheGameServerDirectly) {
    if (auto reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    World world;
    ASSERT_TRUE(world.start()) << world.error;
    tarnova::platform::TapPairDevice device;
    device.add_pair("game", world.topology->take_stack_fd(), world.topology->take_wire_fd());

    for (const char* protocol : {"tcp", "udp"}) {
        auto game = world.game_client(protocol);
        const std::string ready = game->read_line();
        ASSERT_EQ(ready.rfind("ready", 0), 0u) << ready;
        EXPECT_EQ(game->ask("send hello over " + std::string(protocol)), "got hello over " + std::string(protocol));
    }
    const std::string stats = world.world->ask("stats");
    EXPECT_EQ(field(stats, "tcp_peers"), "192.168.77.2") << stats;
    EXPECT_EQ(field(stats, "udp_peers"), "192.168.77.2") << stats;
}

} // namespace

namespace capture_e2e {

using namespace capture_test;

// Owners from the system's tables of the game namespace; the game client's executable belongs to the test app.
class SystemJudge : public tarnova::FlowJudge {
public:
    explicit SystemJudge(const tarnova::InterceptedApp* app) : app_(app) {}
    std::shared_ptr<const tarnova::ProxyConnOwner> owner(const tarnova::ConnectionInfo& key) override {
        return cache_.get_owner(key);
    }
    void apps_of(const tarnova::ProxyConnOwner& owner, std::vector<const tarnova::InterceptedApp*>& apps) override {
        apps.clear();
        if (owner.name == L"tarnova_capture_helper") {
            apps.push_back(app_);
        }
    }
    std::shared_ptr<const tarnova::InterceptionRule> matching_rule(const tarnova::InterceptedApp& app,
                                                                   const tarnova::ConnectionInfo& key,
                                                                   const tarnova::ProxyConnOwner&) override {
        if (&app != app_ || key.remote_port == pass_port) {
            return pass;
        }
        return proxify;
    }
    std::atomic<uint16_t> pass_port{0};

private:
    const tarnova::InterceptedApp* app_;
    tarnova::ProxyConnOwnerCache cache_;
    std::shared_ptr<tarnova::InterceptionRule> proxify = [] {
        auto rule = std::make_shared<tarnova::InterceptionRule>();
        rule->kind = tarnova::rule_proxify;
        return rule;
    }();
    std::shared_ptr<tarnova::InterceptionRule> pass = [] {
        auto rule = std::make_shared<tarnova::InterceptionRule>();
        rule->kind = tarnova::rule_pass;
        return rule;
    }();
};

} // namespace capture_e2e

namespace {

using capture_e2e::SystemJudge;

// Stands in for the local server: echoes TCP streams and UDP datagrams back to whoever sent them. Every thread
// it starts is joined before it goes, so none of them outlives the sockets it reads.
struct LocalEcho {
    int tcp = -1, udp = -1;
    uint16_t tcp_port = 0, udp_port = 0;
    std::atomic<int> accepted{0};
    std::thread acceptor, datagrams;
    std::mutex lock;
    std::vector<std::thread> streams; // guarded by lock
    std::vector<int> stream_fds;      // guarded by lock; closed once their threads are joined
    bool stopping = false;            // guarded by lock

    static uint16_t bound(int fd) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    void start() {
        tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        tcp_port = bound(tcp);
        udp_port = bound(udp);
        ::listen(tcp, 16);
        acceptor = std::thread([this] {
            for (;;) {
                const int c = ::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) {
                    return;
                }
                std::lock_guard guard(lock);
                if (stopping) {
                    ::close(c);
                    return;
                }
                ++accepted;
                stream_fds.push_back(c);
                streams.emplace_back([c] {
                    char buffer[4096];
                    ssize_t n;
                    while ((n = ::read(c, buffer, sizeof(buffer))) > 0) {
                        ::write(c, buffer, size_t(n));
                    }
                });
            }
        });
        datagrams = std::thread([this] {
            char buffer[4096];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t n;
            while ((n = ::recvfrom(udp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len)) > 0) {
                ::sendto(udp, buffer, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), len);
                len = sizeof(from);
            }
        });
    }

    ~LocalEcho() {
        // Shutting a socket down wakes the thread blocked on it; closing happens only after the join, so no
        // thread can read a descriptor number that already names another file.
        ::shutdown(tcp, SHUT_RDWR);
        ::shutdown(udp, SHUT_RDWR);
        if (acceptor.joinable()) {
            acceptor.join();
        }
        if (datagrams.joinable()) {
            datagrams.join();
        }
        std::vector<std::thread> ending;
        {
            std::lock_guard guard(lock);
            stopping = true;
            for (int fd : stream_fds) {
                ::shutdown(fd, SHUT_RDWR);
            }
            ending.swap(streams);
        }
        for (auto& t : ending) {
            t.join();
        }
        for (int fd : stream_fds) {
            ::close(fd);
        }
        ::close(tcp);
        ::close(udp);
    }
};

TEST(CaptureNetns, GameFlowsAreTurnedAroundToTheLocalServerInsideTheGameNamespace) {
    if (auto reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    World world;
    ASSERT_TRUE(world.start()) << world.error;
    auto device = std::make_shared<tarnova::platform::TapPairDevice>();
    device->add_pair("game", world.topology->take_stack_fd(), world.topology->take_wire_fd());
    tarnova::setPacketDeviceFactory([device] { return device; });

    capture_test::TestApp app(1);
    auto judge = std::make_shared<SystemJudge>(&app);
    judge->pass_port = uint16_t(std::stoi(field(world.ready, "udp")));
    LocalEcho local;
    std::shared_ptr<tarnova::WinpkFilterThread> thread;
    world.topology->in_game().call([&] {
        local.start();
        tarnova::CaptureContext context;
        context.judge = judge;
        context.ignore_192168 = false;
        context.firewall_test_host.clear();
        context.traffic_shaper = capture_test::test_shaper();
        thread = std::make_shared<tarnova::WinpkFilterThread>(
            tarnova::DivertDriver::winpkf, std::make_shared<tarnova::ProtocolControlBlocks>(), context);
        thread->set_local_server_tcp_ports(local.tcp_port, local.tcp_port);
        thread->set_local_server_udp_port(local.udp_port);
        return thread->start();
    });
    ASSERT_TRUE(thread->is_started());

    // Proxified TCP: the game talks to the game server's address and gets its answers from the local server.
    auto tcp_game = world.game_client("tcp");
    ASSERT_EQ(tcp_game->read_line().rfind("ready", 0), 0u);
    EXPECT_EQ(tcp_game->ask("send relayed"), "got relayed");
    EXPECT_EQ(local.accepted.load(), 1);
    // A UDP flow that the rule passes reaches the game server itself.
    auto udp_game = world.game_client("udp");
    ASSERT_EQ(udp_game->read_line().rfind("ready", 0), 0u);
    EXPECT_EQ(udp_game->ask("send direct"), "got direct");
    const std::string stats = world.world->ask("stats");
    EXPECT_EQ(field(stats, "tcp_peers"), "") << stats;
    EXPECT_EQ(field(stats, "udp_peers"), "192.168.77.2") << stats;
    // A proxified UDP flow to another port is answered by the local server.
    judge->pass_port = 1;
    auto udp_proxified = world.game_client("udp");
    ASSERT_EQ(udp_proxified->read_line().rfind("ready", 0), 0u);
    EXPECT_EQ(udp_proxified->ask("send turned"), "got turned");
    EXPECT_EQ(field(world.world->ask("stats"), "udp_datagrams"), "1");

    thread->stop(true);
    tarnova::setPacketDeviceFactory({});
}

} // namespace

namespace {

// TCP segments the outside namespace has received, from its /proc/net/snmp.
long long outside_tcp_in_segments(const tarnova_test::NetNamespace& ns) {
    capture_test::HelperProcess cat({"/usr/bin/ip", "netns", "exec", ns.name(), "cat", "/proc/net/snmp"});
    bool header_seen = false;
    for (std::string line = cat.read_line(); !line.empty(); line = cat.read_line()) {
        if (line.rfind("Tcp:", 0) != 0) {
            continue;
        }
        if (!header_seen) {
            header_seen = true;
            continue;
        }
        std::istringstream in(line.substr(4));
        long long value = 0;
        for (int i = 0; i < 10 && in >> value; ++i) {
        }
        return value; // the tenth field is InSegs
    }
    return -1;
}

TEST(CaptureNetns, FirewallCheckSeesTheLocalServerAnswerAndKeepsItInside) {
    if (auto reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    World world;
    ASSERT_TRUE(world.start()) << world.error;
    auto device = std::make_shared<tarnova::platform::TapPairDevice>();
    device->add_pair("game", world.topology->take_stack_fd(), world.topology->take_wire_fd());
    tarnova::setPacketDeviceFactory([device] { return device; });
    // This thread plays the program's main thread, inside the game namespace.
    tarnova_test::ScopedNamespaceEntry inside(world.topology->game());
    ASSERT_TRUE(inside.entered());
    capture_test::TestApp app(1);
    LocalEcho local;
    local.start();
    tarnova::CaptureContext context;
    context.judge = std::make_shared<SystemJudge>(&app);
    context.ignore_192168 = false;
    context.firewall_test_host = kServer;
    context.firewall_verdict_after = std::chrono::milliseconds(300);
    context.traffic_shaper = capture_test::test_shaper();
    auto thread = std::make_shared<tarnova::WinpkFilterThread>(
        tarnova::DivertDriver::winpkf, std::make_shared<tarnova::ProtocolControlBlocks>(), context);
    std::atomic<int> blocked{0};
    QObject::connect(thread.get(), &tarnova::WinpkFilterThread::specific_error_occurred,
                     [&blocked](tarnova::ProxyErrorCode) { ++blocked; });
    thread->set_local_server_tcp_ports(local.tcp_port, local.tcp_port);
    thread->set_local_server_udp_port(local.udp_port);
    const long long before = outside_tcp_in_segments(world.topology->outside());
    ASSERT_GE(before, 0);
    capture_test::log_lines().clear();
    ASSERT_TRUE(thread->start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (capture_test::log_lines().count("[FirewallDetector] Received reply from LS") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(
        capture_test::log_lines().count("[FirewallDetector] Received reply from LS (firewall is not blocking us)"), 1u);
    EXPECT_EQ(capture_test::log_lines().count("[FirewallDetector] Send test packet via adapter"), 1u);
    EXPECT_EQ(blocked.load(), 0);
    EXPECT_EQ(outside_tcp_in_segments(world.topology->outside()), before);
    thread->stop(true);
    tarnova::setPacketDeviceFactory({});
}

} // namespace
