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

} // namespace
} // namespace tarnova::test
