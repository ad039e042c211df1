// The whole road with shaping, in namespaces of its own: the connection-filter path with the Linux kit, the
// program's flow controls on the game namespace's default-route interface, a shaping rule on another program's
// class, and the game's flows still relayed through the test bridge.

#include "road_fixture.h"

#include "capture/proxy.h"
#include "capture_fixture.h"
#include "helper_process.h"
#include "platform/connection_filter/linux_kit.h"
#include "shaper/system_flow_control.h"
#include "shaper/traffic_shaper.h"
#include "support/netns_topology.h"

#include <libtarnova/network_map.h>
#include <libtarnova/servers.h>
#include <libtarnova/startup_options.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <boost/asio/executor_work_guard.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using capture_test::field;
using capture_test::GameApp;
using capture_test::HelperProcess;
using capture_test::RoadJudge;
using capture_test::wait_for;
using namespace std::chrono_literals;

constexpr const char* kGame = "192.168.97.2";
constexpr const char* kGateway = "192.168.97.1";
constexpr const char* kServer = "192.168.98.10";
constexpr const char* kBridge = "192.168.99.1";

// A question whose answer takes a while, asked on a worker thread while the main thread keeps its events going.
std::string ask_long(HelperProcess& helper, const std::string& line) {
    std::string answer;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        answer = helper.ask(line, 60s);
        done = true;
    });
    wait_for([&] { return done.load(); }, 90s);
    asker.join();
    return answer;
}

TEST(ShaperRoadNetns, ALimitedProgramHoldsItsLimitWhileTheGameIsRelayedAndOthersAreNotSlowed) {
    if (auto reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    std::string error;
    auto road = tarnova_test::make_road_namespaces("shp", {kGame, kGateway, kServer, kBridge}, error);
    ASSERT_TRUE(road) << error;
    const auto& game_ns = road->game;
    const auto& outside_ns = road->outside;

    // Two other programs: copies of the helper under names of their own, so that their executables name
    // their shaping classes and no app claims them.
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    const std::string limited = (programs.path() + "/limited_sender").toStdString();
    const std::string unlimited = (programs.path() + "/unlimited_sender").toStdString();
    std::filesystem::copy_file(TARNOVA_CAPTURE_HELPER, limited);
    std::filesystem::copy_file(TARNOVA_CAPTURE_HELPER, unlimited);

    const std::string initial_data_path =
        (std::filesystem::temp_directory_path() / ("tnv-shroad-" + std::to_string(::getpid()))).string();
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
    const std::string server_tcp = std::string(kServer) + ":" + field(ready, "tcp");

    {
        tarnova_test::ScopedNamespaceEntry inside(*game_ns);
        ASSERT_TRUE(inside.entered());
        auto io = std::make_shared<boost::asio::io_context>();
        auto api = std::make_shared<libtarnova::API>(io);
        api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
        libtarnova::StartupOptions startup;
        ASSERT_TRUE(api->load_initial_data(initial_data, startup).ok());
        api->set_user_identity("player@example.com", "hw-1234", "AS3320");
        auto found = api->get_nullable_network_map()->find_bs(libtarnova::BridgeServerID(11));
        ASSERT_TRUE(found);
        found->tcp_port = libtarnova::Port(uint16_t(std::stoi(bridge.substr(first + 1, second - first - 1))));
        found->udp_port = libtarnova::Port(uint16_t(std::stoi(bridge.substr(second + 1))));
        libtarnova::DualStackPing ping;
        ping.ipv4 = libtarnova::Ping{5};
        found->interface_pings[libtarnova::NetworkInterfaceID(0)] = ping;
        auto work = boost::asio::make_work_guard(*io);
        std::thread io_thread([io] { io->run(); });

        // The program's own flow controls, found on this namespace's default route when shaping is switched on.
        QTemporaryDir data;
        ASSERT_TRUE(data.isValid());
        const QString marker = data.path() + "/flow_controls";
        const tarnova::FlowControlProvider provider = tarnova::systemFlowControl(marker);
        tarnova::FlowControlLease lease;
        tarnova::TrafficShaper::Environment shaping;
        shaping.io = io;
        shaping.packetMethod = [] { return std::optional<tarnova::DivertDriver>(tarnova::DivertDriver::nfsdk); };
        shaping.flowControlSource = [&] {
            lease = provider.start();
            return lease.backend;
        };
        // The test stands where the desktop shell stands: each program it starts is a class of its own.
        shaping.shellPid = [] { return uint32_t(::getpid()); };
        auto shaper = std::make_shared<tarnova::TrafficShaper>(std::move(shaping));

        GameApp app;
        auto judge = std::make_shared<RoadJudge>(&app);
        tarnova::ProxyEnvironment environment;
        environment.capture.io = io;
        environment.capture.judge = judge;
        environment.capture.ignore_192168 = false;
        environment.capture.firewall_test_host.clear();
        environment.capture.nf_kit = tarnova::platform::nf::makeLinuxKit();
        environment.capture.traffic_shaper = shaper;
        environment.api = api;
        libtarnova::BridgePoolTimings timings;
        timings.tick = 50ms;
        timings.keep_alive_after = 150ms;
        environment.pool_timings = timings;
        auto proxy = std::make_unique<tarnova::Proxy>(nullptr, environment);
        QObject::connect(proxy.get(), &tarnova::Proxy::local_server_is_about_to_start,
                         &capture_test::no_local_server_handlers);
        ASSERT_TRUE(capture_test::start_showing_log(*proxy, tarnova::DivertDriver::nfsdk));
        EXPECT_FALSE(QFile::exists(marker)) << "nothing is set up while shaping is off";

        // The global limits only bound the classes.
        shaper->set_download_limit(100000);
        shaper->set_upload_limit(100000);
        ASSERT_TRUE(shaper->set_rule(QString::fromStdString(limited),
                                     tarnova::ShapingRule{tarnova::ShapingPolicy::CustomLimit, 8000, 16000},
                                     "limited"));
        ASSERT_TRUE(shaper->set_enabled(true));
        ASSERT_TRUE(lease.backend) << "flow controls on the default route's interface";
        EXPECT_NE(shaper->global_handle(), 0u);
        EXPECT_TRUE(QFile::exists(marker));

        auto tcp_game = std::make_unique<HelperProcess>(
            std::vector<std::string>{TARNOVA_CAPTURE_HELPER, "game", "--netns", game_ns->name(), "--tcp", server_tcp});
        ASSERT_EQ(tcp_game->read_line().rfind("ready", 0), 0u);
        EXPECT_EQ(capture_test::ask(*tcp_game, "send over the relay"), "got over the relay");
        // The game server sees the test bridge as its peer, never the game.
        const std::string stats = world->ask("stats");
        EXPECT_FALSE(field(stats, "tcp_peers").empty()) << stats;
        EXPECT_EQ(field(stats, "tcp_peers").find(kGame), std::string::npos) << stats;

        auto sender = std::make_unique<HelperProcess>(
            std::vector<std::string>{limited, "game", "--netns", game_ns->name(), "--tcp", server_tcp});
        ASSERT_EQ(sender->read_line().rfind("ready", 0), 0u);
        auto cls = shaper->find_class(QString::fromStdString(limited));
        ASSERT_TRUE(cls);
        EXPECT_NE(cls->ruleHandle.load(), 0u);
        // Eight megabytes up and their echo down, one direction held to 8000 kbit/s (1,000,000 bytes per second)
        // and the other allowed twice that. What the class's controls let through is measured from their
        // counters, past the first burst and while the transfer runs: the limit counts whole packets.
        const auto measure = [&](bool upload) {
            std::string result;
            std::atomic<bool> done{false};
            std::thread asker([&] {
                result = sender->ask("throughput 8000000", 60s);
                done = true;
            });
            wait_for([&] { return done.load(); }, 1000ms);
            const auto before = shaper->class_stats(cls);
            const auto from = std::chrono::steady_clock::now();
            wait_for([&] { return done.load(); }, 4000ms);
            const auto after = shaper->class_stats(cls);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
            EXPECT_FALSE(done.load()) << "a transfer held to the limit lasts eight seconds";
            wait_for([&] { return done.load(); }, 60s);
            asker.join();
            const double held = double(upload ? after.sent - before.sent : after.received - before.received) / seconds;
            const double other = double(upload ? after.received - before.received : after.sent - before.sent) / seconds;
            EXPECT_GT(held, 1000000.0 * 0.9) << (upload ? "upload" : "download");
            EXPECT_LT(held, 1000000.0 * 1.1) << (upload ? "upload" : "download");
            EXPECT_LT(other, 2000000.0 * 1.1);
            // The program itself never saw more than the tighter limit.
            EXPECT_EQ(result.rfind("throughput", 0), 0u) << result;
            EXPECT_LT(std::stod(field(result, "mbit_s")), 8.0 * 1.1) << result;
        };
        measure(false);
        // A changed rule holds the live connection at once.
        ASSERT_TRUE(shaper->set_rule(QString::fromStdString(limited),
                                     tarnova::ShapingRule{tarnova::ShapingPolicy::CustomLimit, 16000, 8000},
                                     "limited"));
        measure(true);

        // The game's flow went on over the relay meanwhile, and a program without a rule is not slowed.
        EXPECT_EQ(capture_test::ask(*tcp_game, "send still relayed"), "got still relayed");
        auto free_sender = std::make_unique<HelperProcess>(
            std::vector<std::string>{unlimited, "game", "--netns", game_ns->name(), "--tcp", server_tcp});
        ASSERT_EQ(free_sender->read_line().rfind("ready", 0), 0u);
        const std::string free_result = ask_long(*free_sender, "throughput 20000000");
        ASSERT_EQ(free_result.rfind("throughput", 0), 0u) << free_result;
        EXPECT_GT(std::stod(field(free_result, "mbit_s")), 5 * 8.0) << free_result;

        sender.reset();
        free_sender.reset();
        tcp_game.reset();
        proxy.reset();
        EXPECT_EQ(shaper->global_handle(), 0u) << "the stop resets the flow controls";
        // The client base ends: nothing of ours is left on the interface.
        ASSERT_TRUE(lease.stop);
        lease.stop();
        EXPECT_FALSE(QFile::exists(marker));
        std::string link_error;
        EXPECT_FALSE(game_ns->ip("link show tarnova-ifb0", &link_error));
        shaper.reset();
        work.reset();
        io->stop();
        io_thread.join();
        api.reset();
    }
    world.reset();
}

} // namespace
