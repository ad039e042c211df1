// Flow controls that come when shaping is switched on: a shaper made while shaping is off sets nothing up, the
// packet side starts without them, and the switch-on brings the fixed controls and attaches what was bound.

#include "shaper_fixture.h"

namespace tarnova::test {
namespace {

const QString kBrowser = "/usr/bin/firefox";

class FlowControlSourceTest : public ShaperFixture {
protected:
    void SetUp() override {
        ShaperFixture::SetUp();
        addProcess(200, 50, "firefox", kBrowser.toStdString());
    }
    std::unique_ptr<TrafficShaper> makeShaperWithSource() {
        TrafficShaper::Environment env = environment();
        env.flowControl = nullptr;
        env.flowControlSource = [this]() -> std::shared_ptr<platform::flow_control::Backend> {
            ++asked;
            return available ? backend : nullptr;
        };
        return std::make_unique<TrafficShaper>(std::move(env));
    }

    // Global limits that leave room for the rules.
    void shaperLimits() {
        storage.trafficShaper.downstream_limit.write(QVariant::fromValue<qulonglong>(10000 * 1024 / 8));
        storage.trafficShaper.upstream_limit.write(QVariant::fromValue<qulonglong>(10000 * 1024 / 8));
    }

    int asked = 0;
    bool available = true;
};

TEST_F(FlowControlSourceTest, TheSwitchOnBringsTheFixedControlsToARunningPacketSideAndAttachesItsEndpoints) {
    auto shaper = makeShaperWithSource();
    EXPECT_EQ(asked, 0);
    // The packet side starts and binds a connection while there are no flow controls yet.
    EXPECT_TRUE(shaper->restart_flow_controls());
    auto cls = shaper->bind_endpoint(7, true, 200);
    ASSERT_TRUE(cls);
    EXPECT_FALSE(shaper->shape_connection(7, true, cls, true, false, nullptr));

    available = false;
    EXPECT_FALSE(shaper->set_enabled(true));
    EXPECT_FALSE(storage.trafficShaper.is_enabled.read().toBool()) << "a refused switch-on is not stored";
    available = true;
    ASSERT_TRUE(shaper->set_enabled(true));
    EXPECT_EQ(asked, 2);
    ASSERT_NE(shaper->global_handle(), 0u);
    EXPECT_EQ(backend->controls().size(), 4u) << "global, primary, secondary and the class's rule control";
    EXPECT_EQ(backend->tcpHandle(7), cls->ruleHandle.load());

    // Stopped and started again: the fixed controls follow the packet side, the flow controls stay.
    shaper->reset_flow_controls();
    EXPECT_TRUE(backend->controls().empty());
    EXPECT_TRUE(shaper->restart_flow_controls());
    EXPECT_EQ(backend->controls().size(), 3u);
    EXPECT_EQ(asked, 2);
}

TEST_F(FlowControlSourceTest, AShaperStoredOnAsksAtOnceAndStaysOffWhenNoneCome) {
    storage.trafficShaper.is_enabled.write(true);
    available = false;
    auto off = makeShaperWithSource();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(off->is_enabled());
    EXPECT_TRUE(storage.trafficShaper.is_enabled.read().toBool()) << "the user's choice stays for the next start";

    available = true;
    auto on = makeShaperWithSource();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(on->is_enabled());
    EXPECT_TRUE(on->has_flow_controls());

    // Never with the frame-capture method, which cannot shape.
    method = DivertDriver::winpkf;
    auto capture = makeShaperWithSource();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(capture->has_flow_controls());
}

TEST_F(FlowControlSourceTest, RulesChangedBeforeTheControlsComeAreWhatTheSwitchOnApplies) {
    shaperLimits();
    auto shaper = makeShaperWithSource();
    EXPECT_TRUE(shaper->restart_flow_controls());
    auto cls = shaper->bind_endpoint(7, true, 200);
    ASSERT_TRUE(cls);

    ASSERT_TRUE(shaper->set_rule(kBrowser, ShapingRule{ShapingPolicy::Block, 0, 0}, "Firefox"));
    EXPECT_EQ(cls->rule.load().policy, ShapingPolicy::Block) << "the packet side refuses a blocked class at once";
    ASSERT_TRUE(shaper->set_rule(kBrowser, ShapingRule{ShapingPolicy::CustomLimit, 800, 0}, "Firefox"));
    EXPECT_EQ(asked, 0);

    ASSERT_TRUE(shaper->set_enabled(true));
    const auto control = backend->control(backend->tcpHandle(7));
    ASSERT_TRUE(control);
    EXPECT_EQ(control->limits.download, kbps_to_bytes_per_second(800));

    shaper->clear_rules();
    EXPECT_TRUE(cls->rule.load().is_default());
}

TEST_F(FlowControlSourceTest, FixedControlsThatCannotBeMadeRefuseTheSwitchOnAndTheNextOneTriesAgain) {
    auto shaper = makeShaperWithSource();
    EXPECT_TRUE(shaper->restart_flow_controls());
    backend->failNext(platform::flow_control::SimulatedBackend::Call::add);
    EXPECT_FALSE(shaper->set_enabled(true));
    EXPECT_FALSE(shaper->is_enabled());
    EXPECT_EQ(shaper->global_handle(), 0u);
    EXPECT_TRUE(backend->controls().empty());

    ASSERT_TRUE(shaper->set_enabled(true));
    EXPECT_NE(shaper->global_handle(), 0u);
    EXPECT_EQ(asked, 1) << "the flow controls themselves came the first time";
}

TEST_F(FlowControlSourceTest, AShaperLeftOnUnderFrameCaptureGetsItsControlsWhenTheConnectionFilterStarts) {
    storage.trafficShaper.is_enabled.write(true);
    method = DivertDriver::winpkf;
    auto shaper = makeShaperWithSource();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(shaper->is_enabled());

    method = DivertDriver::nfsdk;
    EXPECT_TRUE(shaper->restart_flow_controls());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(shaper->is_enabled());
    EXPECT_NE(shaper->global_handle(), 0u);

    // None to be had: the shaper says it is off instead of showing a switch that limits nothing.
    storage.trafficShaper.is_enabled.write(true);
    method = DivertDriver::winpkf;
    auto second = makeShaperWithSource();
    method = DivertDriver::nfsdk;
    available = false;
    EXPECT_TRUE(second->restart_flow_controls()) << "the packet side still starts";
    EXPECT_FALSE(second->is_enabled());
}

} // namespace
} // namespace tarnova::test
