#include "helper_process.h"
#include "log_lines.h"

#include "platform/packet_device/tap_pair.h"
#include "support/netns_topology.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
