// The program's data-centre records as the core library hands them over.

#include "rules/datacenter.h"

#include <gtest/gtest.h>

namespace tarnova {
namespace {

TEST(Datacenter, RecordFromTheCoreLibrary) {
    const uint32_t ranges[] = {0xFFFFFF00, 0x0A000000, 0xFFFF0000, 0x0A010000};
    const uint8_t payload[] = {9, 8, 7};
    ::DatacenterRecord record;
    record.id = 7;
    record.city_id = 3;
    record.ranges = ranges;
    record.ranges_count = 2;
    record.ping_target_ipv4 = 0x01020304;
    record.ping_target_protocol = 3;
    record.ping_target_port = 3074;
    record.ping_target_payload = payload;
    record.ping_target_payload_length = 3;
    record.alias = "fra";
    record.alias_length = 3;

    Datacenters table;
    insert_datacenter(table, record);
    const Datacenter& dc = *table.at(libtarnova::DatacenterID(7));
    EXPECT_EQ(dc.id, 7);
    EXPECT_EQ(dc.city_id, 3);
    EXPECT_EQ(dc.lowest_address, 0x0A000000u);
    EXPECT_EQ(dc.highest_address, 0x0A01FFFFu);
    EXPECT_EQ(dc.ranges, (std::vector<DatacenterRange>{{0xFFFFFF00, 0x0A000000}, {0xFFFF0000, 0x0A010000}}));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&dc.ipv4);
    EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 4)), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(dc.payload, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(dc.alias, "fra");
    EXPECT_TRUE(dc.pingable());

    // A second record of the same id replaces the first; no ranges, alias or payload leave them empty.
    ::DatacenterRecord bare;
    bare.id = 7;
    insert_datacenter(table, bare);
    const Datacenter& second = *table.at(libtarnova::DatacenterID(7));
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(second.lowest_address, 0xFFFFFFFFu);
    EXPECT_EQ(second.highest_address, 0u);
    EXPECT_TRUE(second.alias.empty() && second.payload.empty() && second.ranges.empty());
    EXPECT_FALSE(second.pingable());
}

TEST(Datacenter, Pingable) {
    struct Case {
        uint32_t ipv4;
        int32_t protocol;
        uint16_t port;
        std::vector<uint8_t> payload;
        bool pingable;
    };
    const std::vector<Case> cases = {
        {1, 1, 0, {}, true},   {0, 1, 0, {}, false},  {1, 2, 0, {}, false},  {1, 2, 80, {}, true},
        {1, 3, 80, {}, false}, {1, 3, 80, {1}, true}, {1, 3, 0, {1}, false}, {1, 4, 80, {1}, false},
    };
    for (const auto& c : cases) {
        Datacenter dc;
        dc.ipv4 = c.ipv4;
        dc.protocol = c.protocol;
        dc.port = c.port;
        dc.payload = c.payload;
        EXPECT_EQ(dc.pingable(), c.pingable) << c.protocol << " " << c.port;
    }
}

} // namespace
} // namespace tarnova
