// The whole road in namespaces: a game client in the game namespace, the capture on its TAP pair, the local
// server and real bridge pools of the core library in the program, test bridges and the game server outside.

#include "road_fixture.h"
#include "capture/proxy.h"
#include "capture/zombie_conn_closer.h"

#include "capture_fixture.h"
#include "helper_process.h"
#include "interception/proxy_conn_owner_cache.h"
#include "platform/packet_device/tap_pair.h"
#include "support/netns_topology.h"

#include <libtarnova/network_map.h>
#include <libtarnova/plain.h>
#include <libtarnova/servers.h>
#include <libtarnova/startup_options.h>

#include <QCoreApplication>

#include <boost/asio/executor_work_guard.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using capture_test::field;
using capture_test::HelperProcess;
using capture_test::GameApp;
using capture_test::RoadJudge;
using capture_test::ask;
using capture_test::wait_for;
using namespace std::chrono_literals;

constexpr const char* kServer = "192.168.78.10";
constexpr const char* kBridge = "192.168.79.1";

// The core library's debug lines (pool closes among them).
std::mutex library_mutex;
std::vector<std::string> library_lines;
void keep_library_line(const char* text) {
    std::lock_guard lock(library_mutex);
    library_lines.emplace_back(text);
}
size_t library_count(const std::string& needle) {
    std::lock_guard lock(library_mutex);
    return size_t(std::count_if(library_lines.begin(), library_lines.end(),
                                [&](const std::string& line) { return line.find(needle) != std::string::npos; }));
}

libtarnova::BridgePoolTimings short_timings() {
    libtarnova::BridgePoolTimings t;
    t.tick = 50ms;
    t.keep_alive_after = 150ms;
    t.tcp_packet_obsolete = 200ms;
    t.lost_packet_age = 200ms;
    t.close_flush_deadline = 300ms;
    return t;
}

TEST(CaptureNetns, TheWholeRoadRelaysTheGamesFlowsThroughTestBridges) {
    if (auto reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    std::string error;
    tarnova_test::CaptureTopologyOptions options;
    options.outside_addresses = {kServer, kBridge};
    auto topology = tarnova_test::CaptureTopology::create(options, error);
    ASSERT_TRUE(topology) << error;
    const std::string game_ns = topology->game().name(), outside_ns = topology->outside().name();
    const std::string initial_data_path =
        (std::filesystem::temp_directory_path() / ("tnv-road-" + std::to_string(::getpid()))).string();
    auto world = std::make_unique<HelperProcess>(
        std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "world", "--netns", outside_ns, "--bridge", kBridge,
                                 "--server", kServer, "--initial-data", initial_data_path});
    const std::string ready = world->read_line();
    ASSERT_EQ(ready.rfind("ready", 0), 0u) << ready;
    std::ifstream file(initial_data_path, std::ios::binary);
    const std::string initial_data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(initial_data_path);
    const std::string bridge = field(ready, "bridges"); // address:tcp:udp
    const auto first = bridge.find(':'), second = bridge.find(':', first + 1);
    const uint16_t bridge_tcp = uint16_t(std::stoi(bridge.substr(first + 1, second - first - 1)));
    const uint16_t bridge_udp = uint16_t(std::stoi(bridge.substr(second + 1)));

    // The game namespace's only interface besides loopback is the stack-side TAP device.
    HelperProcess links({"/usr/bin/ip", "-n", game_ns, "-o", "link", "show"});
    std::vector<std::string> interfaces;
    for (std::string line = links.read_line(); !line.empty(); line = links.read_line()) {
        interfaces.push_back(
            line.substr(line.find(": ") + 2, line.find(':', line.find(": ") + 2) - line.find(": ") - 2));
    }
    EXPECT_EQ(interfaces, (std::vector<std::string>{"lo", tarnova_test::CaptureTopology::stack_interface}));

    auto device = std::make_shared<tarnova::platform::TapPairDevice>();
    device->add_pair("game", topology->take_stack_fd(), topology->take_wire_fd());
    tarnova::setPacketDeviceFactory([device] { return device; });
    tarnova_log_set_debug_handler(&keep_library_line);

    {
        // From here this thread is the program's main thread inside the game namespace; the I/O thread and the
        // packet thread it starts live there too.
        tarnova_test::ScopedNamespaceEntry inside(topology->game());
        ASSERT_TRUE(inside.entered());

        auto io = std::make_shared<boost::asio::io_context>();
        auto api = std::make_shared<libtarnova::API>(io);
        api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
        libtarnova::StartupOptions startup;
        ASSERT_TRUE(api->load_initial_data(initial_data, startup).ok());
        api->set_user_identity("player@example.com", "hw-1234", "AS3320");
        auto found = api->get_nullable_network_map()->find_bs(libtarnova::BridgeServerID(11));
        ASSERT_TRUE(found);
        found->tcp_port = libtarnova::Port(bridge_tcp);
        found->udp_port = libtarnova::Port(bridge_udp);
        libtarnova::DualStackPing ping;
        ping.ipv4 = libtarnova::Ping{5};
        found->interface_pings[libtarnova::NetworkInterfaceID(0)] = ping;
        auto work = boost::asio::make_work_guard(*io);
        std::thread io_thread([io] { io->run(); });

        GameApp app;
        auto judge = std::make_shared<RoadJudge>(&app);
        tarnova::ProxyEnvironment environment;
        environment.capture.io = io;
        environment.capture.judge = judge;
        environment.capture.ignore_192168 = false;
        environment.capture.firewall_test_host = kServer;
        environment.capture.firewall_verdict_after = 300ms;
        environment.capture.traffic_shaper = capture_test::test_shaper();
        environment.api = api;
        environment.listen = tarnova::interfaceAddresses(tarnova_test::CaptureTopology::stack_interface);
        ASSERT_TRUE(environment.listen);
        environment.pool_timings = short_timings();

        auto proxy = std::make_unique<tarnova::Proxy>(nullptr, environment);
        auto* closer = new tarnova::ZombieConnCloser(proxy.get(), io);
        closer->interval = 300ms;
        closer->exclude_own_process();
        QObject::connect(proxy.get(), &tarnova::Proxy::local_server_is_about_to_start,
                         [closer](std::shared_ptr<tarnova::LocalServer> server) {
                             capture_test::no_local_server_handlers(server);
                             server->on_connection_created = [closer](const std::shared_ptr<tarnova::Connection>& c) {
                                 QMetaObject::invokeMethod(closer, [closer, c] { closer->add_connection(c); });
                             };
                         });
        ASSERT_TRUE(capture_test::start_showing_log(*proxy, tarnova::DivertDriver::winpkf));
        auto local_server = proxy->localServer();

        // TCP: the game talks to the game server's address; the game server sees the test bridge.
        auto tcp_game = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", game_ns, "--tcp",
                                     std::string(kServer) + ":" + field(ready, "tcp")});
        ASSERT_EQ(tcp_game->read_line().rfind("ready", 0), 0u);
        EXPECT_EQ(ask(*tcp_game, "send over the relay"), "got over the relay");
        EXPECT_EQ(ask(*tcp_game, "send " + std::string(3000, 'x')), "got " + std::string(3000, 'x'));
        // UDP the same.
        auto udp_game = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", game_ns, "--udp",
                                     std::string(kServer) + ":" + field(ready, "udp")});
        ASSERT_EQ(udp_game->read_line().rfind("ready", 0), 0u);
        EXPECT_EQ(ask(*udp_game, "send datagram"), "got datagram");
        EXPECT_EQ(ask(*udp_game, "send again"), "got again");
        // The game server sees its peers from inside the outside namespace (the test bridge's own connections),
        // never the game's address.
        std::string stats = world->ask("stats");
        const std::string relayed_peer = field(stats, "tcp_peers");
        EXPECT_FALSE(relayed_peer.empty()) << stats;
        EXPECT_EQ(relayed_peer.find("192.168.77.2"), std::string::npos) << stats;
        EXPECT_EQ(field(stats, "udp_peers"), relayed_peer) << stats;
        EXPECT_EQ(local_server->connection_count(), 2u);

        // A flow that its rule passes reaches the game server directly.
        judge->pass_port = uint16_t(std::stoi(field(ready, "tcp")));
        auto direct_game = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", game_ns, "--tcp",
                                     std::string(kServer) + ":" + field(ready, "tcp")});
        ASSERT_EQ(direct_game->read_line().rfind("ready", 0), 0u);
        EXPECT_EQ(ask(*direct_game, "send straight"), "got straight");
        stats = world->ask("stats");
        EXPECT_EQ(field(stats, "tcp_peers"), "192.168.77.2," + relayed_peer) << stats;
        judge->pass_port = 0;

        // A game that dies without its goodbye reaching the local server (here its last segments pass by rule) has
        // its relayed connection closed by the zombie closer.
        judge->pass_port = uint16_t(std::stoi(field(ready, "tcp")));
        tcp_game->kill();
        const auto killed = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait_for([] { return library_count("Close: Original connection does not exist") == 1; }, 5s));
        EXPECT_EQ(capture_test::log_lines().count("Closing zombie connection: 192.168.77.2:"), 1u);
        EXPECT_LE(std::chrono::steady_clock::now() - killed, 2 * closer->interval + 500ms);
        judge->pass_port = 0;
        // Switching the app off resets its relayed game connections and nothing else (the passed connection and
        // the bridge connections of this program stay).
        auto second_tcp = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", game_ns, "--tcp",
                                     std::string(kServer) + ":" + field(ready, "tcp")});
        ASSERT_EQ(second_tcp->read_line().rfind("ready", 0), 0u);
        EXPECT_EQ(ask(*second_tcp, "send relayed too"), "got relayed too");
        app.enabled = false;
        proxy->winpkfThread()->on_app_status_changed(&app);
        EXPECT_EQ(ask(*second_tcp, "send after").rfind("error", 0), 0u) << "the relayed connection should be reset";
        EXPECT_EQ(ask(*direct_game, "send still there"), "got still there");
        // Its relayed UDP flow ends with the app, and the relayed side of the reset TCP connection has no game
        // half any more.
        EXPECT_TRUE(wait_for([] { return library_count("Close: app was disabled") == 1; }, 5s));
        EXPECT_TRUE(wait_for([] { return library_count("Close: Original connection does not exist") == 2; }, 5s));
        app.enabled = true;

        std::weak_ptr<tarnova::ProtocolControlBlocks> table = proxy->winpkfThread()->connection_table();
        proxy.reset();
        EXPECT_TRUE(wait_for([&] { return local_server->connection_count() == 0; }, 5s));
        local_server.reset();
        // Let the I/O thread finish what the stop left for it (pending handlers hold the pools and the server).
        work.reset();
        wait_for([&] { return io->stopped(); }, 5s);
        io->stop();
        io_thread.join();
        api.reset();
        io.reset();
        EXPECT_TRUE(table.expired()) << "the connection table outlived the run";
    }
    tarnova::setPacketDeviceFactory({});
    tarnova_log_set_debug_handler(nullptr);
    world.reset();
    EXPECT_EQ(tarnova::Connection::liveCount(), 0);
}

} // namespace
