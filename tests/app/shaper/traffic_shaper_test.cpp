#include "shaper_fixture.h"

#include "app/core/log_capture.h"

#include <QSignalSpy>

namespace tarnova::test {
namespace {

using platform::flow_control::Limits;
using platform::flow_control::SimulatedBackend;
using platform::flow_control::Status;

const QString kGame = "/opt/game/game";
const QString kBrowser = "/usr/bin/firefox";

class TrafficShaperTest : public ShaperFixture {
protected:
    void SetUp() override {
        ShaperFixture::SetUp();
        addProcess(100, 50, "game", kGame.toStdString());
        addProcess(200, 50, "firefox", kBrowser.toStdString());
    }

    // A shaper with its fixed controls made, switched on, with global limits in kbit/s.
    std::unique_ptr<TrafficShaper> runningShaper(uint64_t dl = 0, uint64_t ul = 0) {
        auto s = makeShaper();
        EXPECT_TRUE(s->restart_flow_controls());
        s->set_download_limit(dl);
        s->set_upload_limit(ul);
        EXPECT_TRUE(s->set_enabled(true));
        return s;
    }
};

TEST_F(TrafficShaperTest, BoundEndpointGoesToItsClassRuleControlUnderThePolicysControl) {
    auto shaper = runningShaper(10000, 10000);
    ASSERT_TRUE(shaper->set_rule(kBrowser, {ShapingPolicy::PrimaryPrio, 0, 0}, "Firefox"));

    auto game = shaper->bind_endpoint(1, true, 100);
    auto browser = shaper->bind_endpoint(2, false, 200);
    ASSERT_TRUE(game && browser);
    EXPECT_EQ(game->name, kGame);
    EXPECT_EQ(browser->rule.load().policy, ShapingPolicy::PrimaryPrio); // takes the stored rule at creation
    EXPECT_EQ(backend->tcpHandle(1), 0u) << "binding alone attaches nothing";

    ASSERT_TRUE(shaper->shape_connection(1, true, game, true, false, nullptr));
    ASSERT_TRUE(shaper->shape_connection(2, false, browser, true, false, nullptr));
    EXPECT_EQ(backend->tcpHandle(1), game->ruleHandle.load());
    EXPECT_EQ(backend->udpHandle(2), browser->ruleHandle.load());
    EXPECT_EQ(backend->control(game->ruleHandle)->params->parent(), shaper->secondary_handle());
    EXPECT_EQ(backend->control(browser->ruleHandle)->params->parent(), shaper->primary_handle());
    EXPECT_EQ(backend->control(game->ruleHandle)->params->flag(), 0u);

    // The fixed chain: global at the top with the global limits, primary under it, secondary under primary.
    const auto global = backend->control(shaper->global_handle());
    EXPECT_EQ(global->params->parent(), 0u);
    EXPECT_EQ(global->params->flag(), 1u);
    EXPECT_EQ(global->limits, (Limits{1250000, 1250000}));
    EXPECT_EQ(backend->control(shaper->primary_handle())->params->parent(), shaper->global_handle());
    EXPECT_EQ(backend->control(shaper->secondary_handle())->params->parent(), shaper->primary_handle());

    // A blocked class gets an unchained, unlimited control; the blocking is the packet side's.
    ASSERT_TRUE(shaper->set_rule(kGame, {ShapingPolicy::Block, 0, 0}, ""));
    EXPECT_FALSE(backend->control(game->ruleHandle)->params.has_value());
    EXPECT_EQ(backend->tcpHandle(1), game->ruleHandle.load()) << "endpoints follow the new control";
}

TEST_F(TrafficShaperTest, OptimisedAppMovesItsClassToTheMonitorControlAndBackWhenDisabled) {
    auto shaper = runningShaper(1000, 1000);
    auto app = makeApp();
    enabledApps.insert(app.get());

    auto cls = shaper->bind_endpoint(1, true, 100);
    ASSERT_TRUE(shaper->shape_connection(1, true, cls, true, false, nullptr));
    const uint32_t rule = cls->ruleHandle;
    EXPECT_EQ(backend->tcpHandle(1), rule);

    ASSERT_EQ(shaper->bind_endpoint(2, false, 100), cls);
    ASSERT_TRUE(shaper->shape_connection(2, false, cls, false, true, app.get()));
    EXPECT_TRUE(cls->optimized);
    EXPECT_EQ(cls->optimizedCount, 1);
    ASSERT_NE(cls->monitorHandle, 0u);
    EXPECT_EQ(backend->tcpHandle(1), cls->monitorHandle.load());
    EXPECT_EQ(backend->udpHandle(2), cls->monitorHandle.load());
    EXPECT_FALSE(backend->control(cls->monitorHandle)->params.has_value()) << "the monitor control is not chained";

    enabledApps.clear();
    shaper->on_app_disabled(app.get());
    EXPECT_FALSE(cls->optimized);
    EXPECT_EQ(backend->tcpHandle(1), rule);
    EXPECT_EQ(backend->udpHandle(2), cls->monitorHandle.load()) << "a relayed endpoint never goes back";

    // Counters of both controls add up.
    backend->advance(rule, 100, 10);
    backend->advance(cls->monitorHandle, 5, 1);
    EXPECT_EQ(shaper->class_stats(cls), (platform::flow_control::Counters{105, 11}));
}

TEST_F(TrafficShaperTest, CustomLimitBecomesBytesPerSecondOnlyWhileActive) {
    auto shaper = runningShaper(1000, 1000);
    auto cls = shaper->bind_endpoint(1, true, 100);
    ASSERT_TRUE(shaper->shape_connection(1, true, cls, true, false, nullptr));
    ASSERT_TRUE(shaper->set_rule(kGame, {ShapingPolicy::CustomLimit, 801, 80}, ""));
    // 801 kbit/s × 1000 / 8 = 100125 bytes/s; 80 kbit/s = 10000 bytes/s.
    EXPECT_EQ(backend->control(cls->ruleHandle)->limits, (Limits{100125, 10000}));
    EXPECT_EQ(backend->control(cls->ruleHandle)->params->parent(), shaper->secondary_handle());

    // Shaping only on a slow proxy without a spike: no limit anywhere, the chain stays.
    shaper->set_only_on_slow(true);
    EXPECT_FALSE(shaper->is_active());
    EXPECT_EQ(backend->control(cls->ruleHandle)->limits, (Limits{}));
    EXPECT_EQ(backend->control(shaper->global_handle())->limits, (Limits{}));
}

TEST_F(TrafficShaperTest, SlowProxyWindowOpensOnASpikeAndClosesTenSecondsAfterTheLast) {
    storage.trafficShaper.is_allowed_enable_temporary.write(true);
    auto shaper = runningShaper(1000, 0);
    QSignalSpy spikes(shaper.get(), &TrafficShaper::hasPingSpikesChanged);
    EXPECT_FALSE(shaper->is_active());

    shaper->enable_temporarily();
    runIo();
    EXPECT_TRUE(shaper->is_active());
    EXPECT_TRUE(shaper->hasPingSpikes());
    EXPECT_EQ(backend->control(shaper->global_handle())->limits, (Limits{125000, 0}));

    SlowClock::advance(std::chrono::seconds(3));
    shaper->enable_temporarily(); // extends the window
    runIo();
    SlowClock::advance(std::chrono::seconds(8)); // 11 s after the first spike, 8 s after the last
    runIo(120);
    EXPECT_TRUE(shaper->is_active());
    EXPECT_EQ(spikes.count(), 1);

    SlowClock::advance(std::chrono::milliseconds(2100));
    runIo(120);
    EXPECT_FALSE(shaper->is_active());
    EXPECT_FALSE(shaper->hasPingSpikes());
    EXPECT_EQ(backend->control(shaper->global_handle())->limits, (Limits{}));
    ASSERT_EQ(spikes.count(), 2);
    EXPECT_FALSE(spikes.at(1).at(0).toBool());
}

TEST_F(TrafficShaperTest, SpikeWithoutOnlyOnSlowRaisesTheFlagButNoLimitChanges) {
    auto shaper = runningShaper(1000, 0);
    backend->clearCalls();
    shaper->enable_temporarily();
    runIo();
    EXPECT_TRUE(shaper->hasPingSpikes());
    EXPECT_TRUE(backend->calls().empty());
    // Switching only-on-slow on while the window is open applies the limits at once.
    shaper->set_only_on_slow(true);
    EXPECT_TRUE(shaper->is_active());
}

TEST_F(TrafficShaperTest, RulesSurviveARestartAndAreHandedToNewClasses) {
    {
        auto shaper = runningShaper(2000, 500);
        ASSERT_TRUE(shaper->set_rule(kGame, {ShapingPolicy::CustomLimit, 1500, 400}, "Game"));
        ASSERT_TRUE(shaper->set_rule(kBrowser, {ShapingPolicy::Block, 0, 0}, ""));
    }
    auto shaper = makeShaper();
    EXPECT_EQ(shaper->download_limit(), 2000u);
    EXPECT_EQ(shaper->upload_limit(), 500u);
    EXPECT_TRUE(shaper->is_enabled());
    const auto rule = shaper->find_rule(kGame);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->rule, (ShapingRule{ShapingPolicy::CustomLimit, 1500, 400}));
    EXPECT_EQ(rule->label, "Game");
    EXPECT_EQ(shaper->rules().size(), 2u);

    // Setting the default rule removes the entry from what is stored.
    ASSERT_TRUE(shaper->set_rule(kBrowser, {}, ""));
    EXPECT_FALSE(storage.trafficShaper.rules.read().toString().contains(kBrowser));

    // After clearing, the setting is empty and a live class is back on the default rule.
    ASSERT_TRUE(shaper->restart_flow_controls());
    auto cls = shaper->bind_endpoint(7, true, 100);
    EXPECT_EQ(cls->rule.load().dl_limit, 1500u);
    shaper->clear_rules();
    EXPECT_EQ(storage.trafficShaper.rules.read().toString(), "");
    EXPECT_TRUE(cls->rule.load().is_default());
}

TEST_F(TrafficShaperTest, StoredRulesLoadClampedFirstWinsAndBadDataIgnored) {
    struct Case {
        const char* text;
        size_t count;
        bool warning;
    };
    storage.trafficShaper.downstream_limit.write(1000 * 128);
    const Case cases[] = {
        {R"([{"id":"/g","policy":"CustomLimit","dl_limit":5000,"ul_limit":0}])", 1, false},
        {R"([{"id":"/g","policy":"Block"},{"id":"/g","policy":"PrimaryPrio"}])", 1, false},
        {R"([{"id":"/g","policy":"block"}])", 0, false},
        {R"([{"policy":"Block"}, 7, {"id":"/h","policy":"Block"}])", 1, false},
        {"[]", 0, false},
        {"", 0, false},
        {"not json", 0, false},
        {"{}", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        storage.trafficShaper.rules.write(QString(c.text));
        capture()->clear();
        auto shaper = makeShaper();
        EXPECT_EQ(shaper->rules().size(), c.count);
        EXPECT_EQ(capture()->contains(Log::Warning, "[TrafficShaper] Invalid rules data"), c.warning);
    }
    storage.trafficShaper.rules.write(QString(cases[0].text));
    auto shaper = makeShaper();
    EXPECT_EQ(shaper->find_rule("/g")->rule.dl_limit, 1000u);
    storage.trafficShaper.rules.write(QString(cases[1].text));
    EXPECT_EQ(makeShaper()->find_rule("/g")->rule.policy, ShapingPolicy::Block);

    // A rule above a global limit is refused; with a global limit of 0 any own limit is.
    EXPECT_FALSE(shaper->set_rule("/g", {ShapingPolicy::CustomLimit, 5000, 0}, ""));
    EXPECT_FALSE(shaper->set_rule("/g", {ShapingPolicy::CustomLimit, 0, 1}, ""));
    EXPECT_TRUE(shaper->set_rule("/g", {ShapingPolicy::PrimaryPrio, 0, 0}, ""));
}

TEST_F(TrafficShaperTest, FrameCaptureMethodRefusesToSwitchOn) {
    method = DivertDriver::winpkf;
    auto shaper = makeShaper();
    EXPECT_FALSE(shaper->set_enabled(true));
    EXPECT_FALSE(shaper->is_enabled());
    EXPECT_FALSE(storage.trafficShaper.is_enabled.read().toBool());

    method = DivertDriver::nfsdk;
    drWeb = true;
    EXPECT_FALSE(shaper->set_enabled(true));
    drWeb = false;
    EXPECT_TRUE(shaper->set_enabled(true));
    EXPECT_TRUE(storage.trafficShaper.is_enabled.read().toBool());
}

TEST_F(TrafficShaperTest, BindingTwiceUnbindingAndIgnoring) {
    auto shaper = makeShaper();
    auto cls = shaper->bind_endpoint(1, true, 100);
    // Before the controls exist, shaping is refused and nothing is attached.
    EXPECT_FALSE(shaper->shape_connection(1, true, cls, true, false, nullptr));
    EXPECT_TRUE(backend->calls().empty());

    ASSERT_TRUE(shaper->restart_flow_controls());
    ASSERT_TRUE(shaper->set_enabled(true));
    cls = shaper->bind_endpoint(1, true, 100);
    capture()->clear();
    EXPECT_EQ(shaper->bind_endpoint(1, true, 200), nullptr);
    EXPECT_TRUE(capture()->contains(
        Log::Error,
        "[TrafficShaper] TCP Endpoint 1 (PID=200) already bound - prev=/opt/game/game - now=/usr/bin/firefox"));
    EXPECT_EQ(shaper->find_class(kGame), cls);

    ASSERT_TRUE(shaper->shape_connection(1, true, cls, true, false, nullptr));
    ASSERT_TRUE(shaper->bind_endpoint(2, false, 100));
    EXPECT_TRUE(shaper->ignore_connection(2, false));
    ASSERT_TRUE(shaper->shape_connection(2, false, cls, true, false, nullptr));
    EXPECT_EQ(backend->udpHandle(2), cls->monitorHandle.load()) << "an ignored endpoint never goes under its rule";
    EXPECT_TRUE(shaper->ignore_connection(2, false));

    // Off detaches and deletes the class controls; on puts them back, the ignored one on the monitor.
    ASSERT_FALSE(shaper->set_enabled(false));
    EXPECT_EQ(backend->tcpHandle(1), 0u);
    EXPECT_EQ(cls->ruleHandle, 0u);
    EXPECT_EQ(backend->controls().size(), 3u);
    ASSERT_TRUE(shaper->set_enabled(true));
    EXPECT_EQ(backend->tcpHandle(1), cls->ruleHandle.load());
    EXPECT_EQ(backend->udpHandle(2), cls->monitorHandle.load());

    // The last endpoint gone: the class and its two controls go.
    shaper->unbind_endpoint(1, true);
    EXPECT_EQ(shaper->find_class(kGame), cls);
    shaper->unbind_endpoint(2, false);
    EXPECT_EQ(shaper->find_class(kGame), nullptr);
    EXPECT_EQ(backend->controls().size(), 3u);
}

TEST_F(TrafficShaperTest, FailedCallsAreLoggedAndLeaveNothingHalfMade) {
    auto shaper = makeShaper();
    backend->failNext(SimulatedBackend::Call::setQueueParams, Status::io_error, 1, 1);
    capture()->clear();
    EXPECT_FALSE(shaper->restart_flow_controls());
    EXPECT_TRUE(capture()->contains(Log::Error, "Nfsdk configure primary flow control (#0) failed: IO_ERROR"));
    EXPECT_TRUE(backend->controls().empty());
    EXPECT_EQ(shaper->global_handle(), 0u);

    ASSERT_TRUE(shaper->restart_flow_controls());
    ASSERT_TRUE(shaper->set_enabled(true));
    auto cls = shaper->bind_endpoint(1, true, 100);
    backend->failNext(SimulatedBackend::Call::add);
    EXPECT_FALSE(shaper->shape_connection(1, true, cls, true, false, nullptr));
    EXPECT_EQ(cls->ruleHandle, 0u);
    EXPECT_TRUE(shaper->shape_connection(1, true, cls, true, false, nullptr)) << "the next attachment tries again";

    // A reset forgets classes and bindings and removes every control.
    shaper->reset_flow_controls();
    EXPECT_TRUE(backend->controls().empty());
    EXPECT_EQ(shaper->find_class(kGame), nullptr);
    EXPECT_NE(shaper->bind_endpoint(1, true, 100), nullptr);
}

TEST_F(TrafficShaperTest, LoweredGlobalLimitReducesClassesButNotTheStoredRule) {
    auto shaper = runningShaper(1000, 1000);
    auto cls = shaper->bind_endpoint(1, true, 100);
    ASSERT_TRUE(shaper->shape_connection(1, true, cls, true, false, nullptr));
    ASSERT_TRUE(shaper->set_rule(kGame, {ShapingPolicy::CustomLimit, 800, 0}, ""));
    QSignalSpy reduced(shaper.get(), &TrafficShaper::class_rate_reduced);

    backend->clearCalls();
    shaper->set_download_limit(1000);
    EXPECT_TRUE(backend->calls().empty()) << "the same limit changes nothing";

    shaper->set_download_limit(500);
    EXPECT_EQ(storage.trafficShaper.downstream_limit.read().toULongLong(), 500u * 128);
    ASSERT_EQ(reduced.count(), 1);
    EXPECT_EQ(reduced.at(0).at(1).value<ShapingRule>(), (ShapingRule{ShapingPolicy::CustomLimit, 500, 0}));
    EXPECT_EQ(backend->control(cls->ruleHandle)->limits.download, 62500u);
    EXPECT_EQ(shaper->find_rule(kGame)->rule.dl_limit, 800u);

    shaper->set_download_limit(1000);
    EXPECT_EQ(cls->rule.load().dl_limit, 500u);
}

} // namespace
} // namespace tarnova::test
