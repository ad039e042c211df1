#include "capture/driver_presence.h"
#include "capture/packet_device_access.h"
#include "capture/winpk_filter.h"

#include "log_lines.h"
#include "platform/packet_device/simulated_adapters.h"
#include "platform/packet_device/tap_pair.h"

#include <gtest/gtest.h>

using namespace tarnova;
using platform::SimulatedAdapterSet;

namespace {

using Frame = std::vector<std::uint8_t>;

// Counts the mode changes the driver access makes, and can list an adapter it does not know.
struct CountingDevice : SimulatedAdapterSet {
    std::shared_ptr<int> mode_changes = std::make_shared<int>(0);
    bool list_stranger = false;
    bool set_adapter_mode(platform::AdapterHandle adapter, std::uint32_t flags) override {
        ++*mode_changes;
        return SimulatedAdapterSet::set_adapter_mode(adapter, flags);
    }
    std::optional<std::vector<platform::AdapterInfo>> adapters() override {
        auto list = SimulatedAdapterSet::adapters();
        if (list && list_stranger) {
            list->push_back({"ghost", 77, {2, 0, 0, 0, 0, 77}, 1500});
        }
        return list;
    }
};

struct DriverAccess : ::testing::Test {
    std::shared_ptr<CountingDevice> device = std::make_shared<CountingDevice>();
    void SetUp() override {
        setPacketDeviceFactory([this] { return device; });
        capture_test::log_lines().clear();
    }
    void TearDown() override { setPacketDeviceFactory({}); }
};

TEST_F(DriverAccess, ListsAndFiltersAdaptersWithAHardwareAddress) {
    device->add_adapter("unconfigured", {});
    const auto eth = device->add_adapter("eth0", {2, 0, 0, 0, 0, 1}, 1400);
    {
        WinpkFilter filter;
        auto adapters = filter.adapters();
        ASSERT_EQ(adapters.size(), 1);
        EXPECT_EQ(adapters[0]->handle(), eth);
        ASSERT_TRUE(adapters[0]->packetEvent());
        EXPECT_TRUE(filter.errorText.isEmpty());
        auto lines = capture_test::log_lines().take();
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "Debug [Proxy] Found 2 network adapters",
                             "Debug [Proxy] Network adapter 0: [unconfigured] [00:00:00:00:00:00] [MTU=1500]",
                             "Debug [Proxy] Network adapter 0 won't be processed because MAC is not configured",
                             "Debug [Proxy] Network adapter 1: [eth0] [02:00:00:00:00:01] [MTU=1400]",
                         }));
        // In filtering mode: with no table yet every frame waits for the program and the event is set.
        device->inject_from_stack(eth, Frame(60, 0));
        EXPECT_TRUE(device->take_to_wire(eth).empty());
        EXPECT_TRUE(adapters[0]->packetEvent()->is_set());
    }
    // The device outlived the driver object here (the test holds it): the adapter was taken out of filtering
    // mode and its queue flushed, so frames cross by themselves again.
    device->inject_from_stack(eth, Frame(60, 0));
    EXPECT_EQ(device->take_to_wire(eth).size(), 1u);
}

TEST_F(DriverAccess, FailuresLeaveAdaptersOutWithTheirReason) {
    device->list_stranger = true;
    WinpkFilter filter;
    EXPECT_TRUE(filter.adapters().isEmpty());
    EXPECT_TRUE(filter.errorText.isEmpty());
    EXPECT_EQ(capture_test::log_lines().count(
                  "Error Cannot initialize adapter 02:00:00:00:00:4d : Cannot set notification event"),
              1u);

    device->set_listing_fails(true);
    EXPECT_TRUE(filter.adapters().isEmpty());
    EXPECT_EQ(filter.errorText, "Cannot enumerate network adapters");
}

TEST_F(DriverAccess, ADeviceNobodyElseHoldsIsNotTouchedOnRelease) {
    device->add_adapter("eth0", {2, 0, 0, 0, 0, 1});
    auto changes = device->mode_changes;
    auto* filter = new WinpkFilter;
    ASSERT_EQ(filter->adapters().size(), 1);
    EXPECT_EQ(*changes, 1);
    device.reset();
    setPacketDeviceFactory({});
    delete filter;
    EXPECT_EQ(*changes, 1);
}

TEST(DriverPresence, NeedsTheFacilityAPairAndNoPendingRestart) {
    std::string reason;
    setRebootRequiredQuery([] { return true; });
    EXPECT_FALSE(isWinpkFilterDriverPresent(true, &reason));
    EXPECT_EQ(reason, "a restart is pending");
    setRebootRequiredQuery({});

    const TapPairNames saved = tapPairNames();
    setTapPairNames({"", ""});
    EXPECT_FALSE(isWinpkFilterDriverPresent(false, &reason));
    setTapPairNames(saved);

    std::string facility;
    const bool tun = platform::tap_facility_available(facility);
    EXPECT_EQ(isWinpkFilterDriverPresent(true, &reason), tun);
    if (!tun) {
        EXPECT_EQ(reason, facility);
    }
}

} // namespace
