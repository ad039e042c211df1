#include <libtarnova/ip_group.h>

#include "log_capture.h"
#include "support/initial_data_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace libtarnova;
using tarnova_test::ipv4_number;
using tarnova_test::Range;
namespace proto = Tarnova_WebService_Protocol_L2;

namespace {

std::vector<TARNOVA_IP_RANGE> scratch;

IpGroup make_group(const proto::IpGroup& message) {
    const std::string bytes = message.SerializeAsString();
    return IpGroup(message, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), scratch);
}

Datacenter make_datacenter(const proto::DataCenter& message) {
    const std::string bytes = message.SerializeAsString();
    return Datacenter(message, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), scratch);
}

proto::IpGroup group_message(uint32_t id, const std::vector<Range>& ranges) {
    tarnova_test::InitialDataBuilder builder;
    return builder.add_ip_group(id, ranges);
}

std::string failure_of(const std::function<void()>& build) {
    try {
        build();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(IpGroup, OwnsItsRangesOnly) {
    const IpGroup group = make_group(group_message(3, {{"192.168.1.0", 24}, {"10.0.0.0", 8}}));
    ASSERT_EQ(group.subnets.size(), 2u);
    EXPECT_EQ(group.subnets[0].mask, 0xFF000000u);
    struct Case {
        const char* address;
        bool owned;
    };
    for (const Case& c : {Case{"10.1.2.3", true}, Case{"192.168.1.77", true}, Case{"192.168.2.1", false},
                          Case{"9.255.255.255", false}, Case{"0.0.0.0", false}}) {
        EXPECT_EQ(group.owns_ipv4(ipv4_number(c.address)), c.owned) << c.address;
    }
}

TEST(IpGroup, EdgesOfRanges) {
    EXPECT_TRUE(make_group(group_message(1, {{"10.0.0.5", 24}})).owns_ipv4(ipv4_number("10.0.0.200")));
    EXPECT_TRUE(make_group(group_message(1, {{"255.255.255.0", 24}})).owns_ipv4(ipv4_number("255.255.255.255")));
    EXPECT_TRUE(make_group(group_message(1, {{"1.2.3.4", 0}})).owns_ipv4(ipv4_number("200.1.1.1")));
    EXPECT_FALSE(IpGroup().owns_ipv4(0));
}

TEST(IpGroup, BadEncodingsAreRefused) {
    proto::IpGroup uneven = group_message(4, {{"10.0.0.0", 8}, {"11.0.0.0", 8}});
    uneven.add_ranges__subnet(ipv4_number("12.0.0.0"));
    proto::IpGroup wide = group_message(4, {{"10.0.0.0", 33}});
    struct Case {
        proto::IpGroup message;
        const char* failure;
    };
    const Case cases[] = {
        {wide, "Cannot parse ip_group: Bad IP mask length"},
        {group_message(0, {{"10.0.0.0", 8}}), "IpGroup ID is not defined"},
        // A subnet without a mask would get the zero mask and own every address.
        {uneven, "Cannot parse ip_group: Mismatch array lengths"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of([&] { make_group(c.message); }), c.failure);
    }
}

TEST(Datacenter, ReadsRangesTargetAndBridges) {
    tarnova_test::InitialDataBuilder builder;
    proto::DataCenter message = builder.add_datacenter(9, 4, {{"100.64.0.0", 16}});
    message.set_ipv4(ipv4_number("100.64.1.2"));
    message.set_protocol(proto::INTERNET_PROTOCOL_UDP);
    message.set_port(27015);
    message.set_payload(std::string("\x01\x02", 2));
    message.set_alias("fra");
    for (int32_t id : {3, 3, 7}) {
        message.add_sorted_bridge_ids(id);
    }
    const Datacenter datacenter = make_datacenter(message);
    EXPECT_EQ(datacenter.id.value, 9u);
    EXPECT_EQ(datacenter.city_id, 4);
    EXPECT_TRUE(datacenter.owns_ipv4(ipv4_number("100.64.200.1")));
    ASSERT_TRUE(datacenter.game_ping);
    // The field carries the address with its first octet most significant.
    EXPECT_EQ(datacenter.game_ping->ipv4, ipv4_number("100.64.1.2"));
    EXPECT_EQ(datacenter.game_ping->protocol, 3);
    EXPECT_EQ(datacenter.game_ping->port.value, 27015);
    EXPECT_EQ(datacenter.game_ping->payload.size(), 2u);
    EXPECT_EQ(datacenter.alias, "fra");
    EXPECT_EQ(datacenter.sorted_bridge_ids.size(), 3u);

    proto::DataCenter plain = builder.add_datacenter(10, 4, {{"1.0.0.0", 8}});
    plain.set_alias("x");
    EXPECT_FALSE(make_datacenter(plain).game_ping);
}

TEST(Datacenter, BadEncodingsAreRefused) {
    tarnova_test::LogCapture log;
    tarnova_test::InitialDataBuilder builder;
    proto::DataCenter unsorted = builder.add_datacenter(1, 1);
    for (int32_t id : {3, 7, 5}) {
        unsorted.add_sorted_bridge_ids(id);
    }
    proto::DataCenter bad_port = builder.add_datacenter(1, 1);
    bad_port.set_port(70000);
    proto::DataCenter negative = builder.add_datacenter(-5, 1);
    struct Case {
        proto::DataCenter message;
        const char* failure;
    };
    const Case cases[] = {
        {unsorted, "Bridge IDs are not sorted."},
        {bad_port, "Cannot parse datacenter: Bad narrowing conversion"},
        {builder.add_datacenter(1, 0), "Datacenter ID or City ID is not defined"},
        {negative, "Cannot parse datacenter: Numeric overflow"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of([&] { make_datacenter(c.message); }), c.failure);
    }
    EXPECT_TRUE(log.has("E Bad datacenter game ping port"));
}
