// The traffic shaper's flow controls as the application object hands them out: asked only when shaping is
// switched on, taken back at sign-out and at the end, a crashed run's removed at program start; and the local
// server's latency spikes reaching the current shaper.

#include "application_fixture.h"

#include "interception/local_server.h"
#include "interception/protocol_control_blocks.h"
#include "platform/flow_control/simulated_backend.h"
#include "shaper/shaper_host.h"

#include <boost/asio/io_context.hpp>

#include <thread>

using namespace application_test;

namespace {

// Counts what the application object asks of its flow controls; the controls themselves are simulated.
struct CountingProvider {
    int starts = 0;
    int stops = 0;
    int leftovers = 0;
    bool available = true;

    tarnova::FlowControlProvider make() {
        tarnova::FlowControlProvider provider;
        provider.start = [this]() -> tarnova::FlowControlLease {
            ++starts;
            if (!available) {
                return {};
            }
            return {std::make_shared<tarnova::platform::flow_control::SimulatedBackend>(), [this] { ++stops; }};
        };
        provider.removeLeftovers = [this] { ++leftovers; };
        return provider;
    }
};

// A run whose stored packet-redirection method is the connection filter (the shaper's only method).
std::unique_ptr<AppRun> startRun(CountingProvider& provider) {
    auto run = std::make_unique<AppRun>(std::vector<std::string>{"--skip-update"});
    if (!run->opened) {
        return nullptr;
    }
    run->storage->packetRedirection.method2.write(QStringLiteral("nfsdk"));
    run->app->setFlowControlProvider(provider.make());
    QSignalSpy started(run->app.get(), &TarnovaApp::started);
    run->init();
    if (!waitFor([&] { return started.count() == 1; }, 10000)) {
        return nullptr;
    }
    return run;
}

TEST(ShaperFlowControls, AskedWhenShapingIsSwitchedOnAndTakenBackAtSignOutAndAtTheEnd) {
    CountingProvider provider;
    auto run = startRun(provider);
    ASSERT_TRUE(run);
    TarnovaApp& app = *run->app;
    EXPECT_EQ(provider.leftovers, 1) << "a crashed run's are removed at program start";
    auto shaper = app.shaperHost()->current();
    ASSERT_TRUE(shaper);
    EXPECT_EQ(provider.starts, 0) << "nothing is set up while shaping is off";

    // Not available: the switch-on is refused and asked again next time.
    provider.available = false;
    EXPECT_FALSE(shaper->set_enabled(true));
    EXPECT_FALSE(shaper->has_flow_controls());
    provider.available = true;
    ASSERT_TRUE(shaper->set_enabled(true));
    EXPECT_EQ(provider.starts, 2);
    EXPECT_TRUE(shaper->has_flow_controls());
    EXPECT_FALSE(shaper->set_enabled(false));
    ASSERT_TRUE(shaper->set_enabled(true));
    EXPECT_EQ(provider.starts, 2) << "kept for the client base";

    QSignalSpy restarted(&app, &TarnovaApp::restarted);
    app.shutdownStep();
    ASSERT_TRUE(waitFor([&] { return restarted.count() == 1; }, 10000));
    EXPECT_EQ(provider.stops, 1);
    EXPECT_EQ(provider.leftovers, 1) << "only at program start";
    // The next client base's shaper starts switched on, as stored, with flow controls of its own.
    auto next = app.shaperHost()->current();
    ASSERT_TRUE(next);
    EXPECT_NE(next, shaper);
    EXPECT_TRUE(next->is_enabled());
    EXPECT_EQ(provider.starts, 3);

    run.reset();
    EXPECT_EQ(provider.stops, 2) << "none stays after the program, whoever still holds a shaper";
}

TEST(ShaperFlowControls, LatencySpikesOpenTheSlowWindowOnlyWhileTheShaperWaitsForThem) {
    CountingProvider provider;
    auto run = startRun(provider);
    ASSERT_TRUE(run);
    TarnovaApp& app = *run->app;
    auto shaper = app.shaperHost()->current();
    ASSERT_TRUE(shaper);
    auto server = std::make_shared<tarnova::LocalServer>(tarnova::DivertDriver::nfsdk,
                                                         std::make_shared<tarnova::ProtocolControlBlocks>(),
                                                         std::make_shared<boost::asio::io_context>(), nullptr);
    app.installConnectionCallbacks(*server);
    ASSERT_TRUE(server->shape_only_on_slow);
    EXPECT_FALSE(server->shape_only_on_slow()) << "shaping is off";
    ASSERT_TRUE(shaper->set_enabled(true));
    EXPECT_FALSE(server->shape_only_on_slow()) << "shaping all the time needs no spikes";
    shaper->set_only_on_slow(true);
    EXPECT_TRUE(server->shape_only_on_slow());

    std::thread io([&] { server->on_high_rtt_detected(); });
    io.join();
    ASSERT_TRUE(waitFor([&] { return shaper->hasPingSpikes(); }, 5000));
    EXPECT_FALSE(linesWith("[TrafficShaper] Enabled temporary").empty());
}

} // namespace
