#include <libtarnova/remote_pings.h>

#include "log_capture.h"
#include "support/initial_data_builder.h"

#include <gtest/gtest.h>

using namespace libtarnova;

namespace {

std::optional<int32_t> bridge_ping(const RemotePings& pings, int32_t from, int32_t to) {
    auto table = pings.bridge_to_bridge.take_immutable();
    auto outer = table->find(BridgeServerID(from));
    if (outer == table->end()) {
        return std::nullopt;
    }
    auto inner = outer->second.find(BridgeServerID(to));
    return inner == outer->second.end() ? std::nullopt : std::optional<int32_t>(inner->second.milliseconds);
}

} // namespace

TEST(RemotePings, EmptyMessageGivesEmptyTables) {
    const RemotePings pings(Tarnova_WebService_Protocol_L2::RemotePings3{});
    EXPECT_TRUE(pings.bridge_to_bridge.take_immutable()->empty());
    EXPECT_TRUE(pings.ip_group_to_fs.take_immutable()->empty());
}

TEST(RemotePings, RepeatedSourcesMergeAndTheLastPingWins) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_bridge_to_bridge(5, 9, 30);
    builder.add_bridge_to_bridge(5, 2, 10);
    auto* again = builder.message.mutable_remote_pings3()->add_from_bridges();
    again->set_id(5);
    again->add_to_bridges__bridge_id(9);
    again->add_to_bridges__ping(31);
    again->add_to_bridges__bridge_id(1);
    again->add_to_bridges__ping(4294967295u);
    const RemotePings pings(builder.message.remote_pings3());
    EXPECT_EQ(pings.bridge_to_bridge.take_immutable()->size(), 1u);
    EXPECT_EQ(bridge_ping(pings, 5, 9), 31);
    EXPECT_EQ(bridge_ping(pings, 5, 2), 10);
    EXPECT_EQ(bridge_ping(pings, 5, 1), 2147483647);
}

TEST(RemotePings, BadIdsAreDroppedOthersKept) {
    tarnova_test::LogCapture log;
    tarnova_test::InitialDataBuilder builder;
    builder.add_fs_to_bridge(2147483648u, 1, 10);
    builder.add_fs_to_bridge(3, 1, 10);
    builder.add_bridge_to_bridge(7, 3000000000u, 10);
    builder.add_bridge_to_bridge(7, 8, 12);
    builder.add_datacenter_to_fs(4000000000u, 3, 5);
    builder.add_datacenter_to_fs(1, 3, 6);
    const RemotePings pings(builder.message.remote_pings3());
    EXPECT_EQ(pings.fs_to_bridge.take_immutable()->size(), 1u);
    EXPECT_TRUE(log.has("E Cannot parse ping from FS to bridge: bad numeric conversion: positive overflow"));
    EXPECT_TRUE(log.has("E Cannot parse ping from bridge #7 to bridge: bad numeric conversion: positive overflow"));
    EXPECT_EQ(bridge_ping(pings, 7, 8), 12);
    auto datacenters = pings.datacenter_to_fs.take_immutable();
    ASSERT_EQ(datacenters->size(), 2u);
    EXPECT_EQ(datacenters->begin()->first.value, 1u);
    EXPECT_EQ(datacenters->rbegin()->first.value, 4000000000u);
}

TEST(RemotePings, ListsOfDifferentLengthsPairOnlyWhatBothHave) {
    tarnova_test::LogCapture log;
    tarnova_test::InitialDataBuilder builder;
    auto* short_pings = builder.message.mutable_remote_pings3()->add_from_bridges();
    short_pings->set_id(1);
    for (uint32_t to : {2u, 3u, 4u}) {
        short_pings->add_to_bridges__bridge_id(to);
    }
    short_pings->add_to_bridges__ping(20);
    auto* long_pings = builder.message.mutable_remote_pings3()->add_from_ip_groups();
    long_pings->set_id(6);
    long_pings->add_to_finals__final_id(1);
    for (uint32_t ping : {7u, 8u, 9u}) {
        long_pings->add_to_finals__ping(ping);
    }
    const RemotePings pings(builder.message.remote_pings3());
    EXPECT_EQ(bridge_ping(pings, 1, 2), 20);
    EXPECT_FALSE(bridge_ping(pings, 1, 3));
    auto groups = pings.ip_group_to_fs.take_immutable();
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ(groups->begin()->second.size(), 1u);
    EXPECT_EQ(log.count("only 1 pairs are read"), 2u);
}
