// The whole road with the Linux connection-filter kit: a game client in the game namespace, the kit, the local
// server and real bridge pools of the core library in the program there too, test bridges and the game server
// in an outside namespace joined by a veth pair.

#include "road_fixture.h"
#include "capture/proxy.h"

#include "capture_fixture.h"
#include "helper_process.h"
#include "interception/proxy_conn_owner_cache.h"
#include "platform/connection_filter/linux_kit.h"
#include "support/netns_topology.h"

#include <libtarnova/network_map.h>
#include <libtarnova/servers.h>
#include <libtarnova/startup_options.h>

#include <QCoreApplication>

#include <boost/asio/executor_work_guard.hpp>

#include <nftables/libnftables.h>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using capture_test::field;
using capture_test::HelperProcess;
using capture_test::GameApp;
using capture_test::RoadJudge;
using capture_test::ask;
using capture_test::wait_for;
using namespace std::chrono_literals;

constexpr const char* kGame = "192.168.87.2";
constexpr const char* kGateway = "192.168.87.1";
constexpr const char* kServer = "192.168.88.10";
constexpr const char* kBridge = "192.168.89.1";

std::string ruleset() {
    nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
    nft_ctx_buffer_output(ctx);
    nft_ctx_buffer_error(ctx);
    nft_run_cmd_from_buffer(ctx, "list ruleset");
    std::string out = nft_ctx_get_output_buffer(ctx);
    nft_ctx_free(ctx);
    return out;
}

TEST(ConnectionFilterNetns, GameFlowsAreRelayedThroughTestBridgesAndPassedFlowsGoDirect) {
    if (auto reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    std::string error;
    auto road = tarnova_test::make_road_namespaces("nfr", {kGame, kGateway, kServer, kBridge}, error);
    ASSERT_TRUE(road) << error;
    const auto& game_ns = road->game;
    const auto& outside_ns = road->outside;

    const std::string initial_data_path =
        (std::filesystem::temp_directory_path() / ("tnv-nfroad-" + std::to_string(::getpid()))).string();
    auto world = std::make_unique<HelperProcess>(
        std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "world", "--netns", outside_ns->name(), "--bridge", kBridge,
                                 "--server", kServer, "--initial-data", initial_data_path});
    const std::string ready = world->read_line();
    ASSERT_EQ(ready.rfind("ready", 0), 0u) << ready;
    std::ifstream file(initial_data_path, std::ios::binary);
    const std::string initial_data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(initial_data_path);
    const std::string bridge = field(ready, "bridges");
    const auto first = bridge.find(':'), second = bridge.find(':', first + 1);
    const uint16_t bridge_tcp = uint16_t(std::stoi(bridge.substr(first + 1, second - first - 1)));
    const uint16_t bridge_udp = uint16_t(std::stoi(bridge.substr(second + 1)));
    const std::string server_tcp = std::string(kServer) + ":" + field(ready, "tcp");
    const std::string server_udp = std::string(kServer) + ":" + field(ready, "udp");

    {
        tarnova_test::ScopedNamespaceEntry inside(*game_ns);
        ASSERT_TRUE(inside.entered());
        // Somebody else's rules in the namespace, which the run must leave as they are.
        {
            nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
            ASSERT_EQ(nft_run_cmd_from_buffer(ctx, "add table ip theirs\nadd chain ip theirs c { type filter hook "
                                                   "output priority 10; }\nadd rule ip theirs c tcp dport 9 counter\n"),
                      0);
            nft_ctx_free(ctx);
        }
        const std::string rules_before = ruleset();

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
        environment.capture.firewall_test_host.clear();
        environment.capture.nf_kit = tarnova::platform::nf::makeLinuxKit();
        environment.capture.traffic_shaper = capture_test::test_shaper();
        // A relayed UDP connection waits two seconds for the game's next socket to the same server port.
        environment.capture.udp_bridge_reuse_timeout = [](const tarnova::InterceptedApp&, uint16_t) {
            return std::optional<std::chrono::seconds>(2);
        };
        environment.api = api;
        libtarnova::BridgePoolTimings timings;
        timings.tick = 50ms;
        timings.keep_alive_after = 150ms;
        timings.tcp_packet_obsolete = 200ms;
        timings.lost_packet_age = 200ms;
        timings.close_flush_deadline = 300ms;
        environment.pool_timings = timings;

        auto proxy = std::make_unique<tarnova::Proxy>(nullptr, environment);
        QObject::connect(proxy.get(), &tarnova::Proxy::local_server_is_about_to_start,
                         &capture_test::no_local_server_handlers);
        ASSERT_TRUE(capture_test::start_showing_log(*proxy, tarnova::DivertDriver::nfsdk));
        auto local_server = proxy->localServer();

        auto tcp_game = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", game_ns->name(), "--tcp", server_tcp});
        ASSERT_EQ(tcp_game->read_line().rfind("ready", 0), 0u);
        EXPECT_EQ(ask(*tcp_game, "send over the relay"), "got over the relay");
        EXPECT_EQ(ask(*tcp_game, "send " + std::string(3000, 'x')), "got " + std::string(3000, 'x'));
        auto udp_game = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", game_ns->name(), "--udp", server_udp});
        ASSERT_EQ(udp_game->read_line().rfind("ready", 0), 0u);
        EXPECT_EQ(ask(*udp_game, "send datagram"), "got datagram");
        EXPECT_EQ(ask(*udp_game, "send again"), "got again");
        // The game server sees the test bridge as its peer, never the game.
        std::string stats = world->ask("stats");
        const std::string relayed_peer = field(stats, "tcp_peers");
        EXPECT_FALSE(relayed_peer.empty()) << stats;
        EXPECT_EQ(relayed_peer.find(kGame), std::string::npos) << stats;
        EXPECT_EQ(field(stats, "udp_peers"), relayed_peer) << stats;
        EXPECT_EQ(local_server->connection_count(), 2u);

        // A flow that its rule passes reaches the game server directly.
        judge->pass_port = uint16_t(std::stoi(field(ready, "tcp")));
        auto direct_game = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", game_ns->name(), "--tcp", server_tcp});
        ASSERT_EQ(direct_game->read_line().rfind("ready", 0), 0u);
        EXPECT_EQ(ask(*direct_game, "send straight"), "got straight");
        stats = world->ask("stats");
        EXPECT_NE(field(stats, "tcp_peers").find(kGame), std::string::npos) << stats;

        // The game closes its UDP socket and opens another to the same server: it gets its relayed connection
        // back within the reuse time; after it the connection is closed.
        auto& log = capture_test::log_lines();
        udp_game.reset();
        EXPECT_TRUE(wait_for([&] { return log.count("[Proxy] Connection detached (socket closed)") > 0; }, 5s));
        auto udp_again = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", game_ns->name(), "--udp", server_udp});
        ASSERT_EQ(udp_again->read_line().rfind("ready", 0), 0u);
        EXPECT_EQ(ask(*udp_again, "send once more"), "got once more");
        EXPECT_EQ(log.count("[Proxy] Reusing detached connection"), 1u);
        EXPECT_EQ(field(world->ask("stats"), "udp_peers"), relayed_peer);
        udp_again.reset();
        EXPECT_TRUE(wait_for([&] { return log.count("[Proxy] Connection detached (socket closed)") > 1; }, 5s));
        std::this_thread::sleep_for(2500ms);
        // The expiry is looked at when the next UDP socket appears.
        auto udp_later = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", game_ns->name(), "--udp", server_udp});
        ASSERT_EQ(udp_later->read_line().rfind("ready", 0), 0u);
        EXPECT_EQ(ask(*udp_later, "send fresh"), "got fresh");
        EXPECT_TRUE(wait_for([&] { return log.count("[Proxy] Closing expired detached connection") > 0; }, 5s));
        EXPECT_EQ(log.count("[Proxy] Reusing detached connection"), 1u);
        udp_later.reset();

        tcp_game.reset();
        direct_game.reset();
        proxy.reset();
        EXPECT_TRUE(wait_for([&] { return local_server->connection_count() == 0; }, 5s));
        // Stopping took our table away and nothing else.
        EXPECT_EQ(ruleset(), rules_before);
        local_server.reset();
        work.reset();
        io->stop();
        io_thread.join();
        api.reset();
    }
    world.reset();
}

} // namespace
