#include <libtarnova/geo_dictionary.h>
#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>

#include "log_capture.h"
#include "support/initial_data_builder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>

using namespace libtarnova;
namespace proto = Tarnova_WebService_Protocol_L2;

namespace {

TARNOVA_INITIAL_DATA read(const tarnova_test::InitialDataBuilder& builder) {
    TARNOVA_INITIAL_DATA data;
    data.bytes = builder.serialize();
    EXPECT_EQ(parse_initial_data(data, TARNOVA_COUNTRY_CODE("DE")), 0);
    return data;
}

std::shared_ptr<NetworkMap> make_map(const tarnova_test::InitialDataBuilder& builder, const StartupOptions& options) {
    const TARNOVA_INITIAL_DATA data = read(builder);
    auto map = std::make_shared<NetworkMap>(nullptr, &options, data, TARNOVA_COUNTRY_CODE("DE"), nullptr);
    map->datacenters = data.datacenters;
    map->ip_groups = data.ip_groups;
    return map;
}

std::set<int32_t> bridge_ids(const NetworkMap& map) {
    std::set<int32_t> ids;
    for (const auto& [id, bridge] : map.bridges) {
        ids.insert(id.value);
    }
    return ids;
}

} // namespace

TEST(NetworkMap, GitBranchFilter) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_bridge(1).set_git_branch(" x , y ");
    builder.add_bridge(2).set_git_branch("y");
    builder.add_bridge(3);
    builder.add_final(4).set_git_branch("x");
    builder.add_final(5);
    struct Case {
        std::optional<int32_t> mode;
        std::set<std::string> branches;
        std::set<int32_t> bridges;
        size_t finals;
    };
    const Case cases[] = {
        {1, {"x"}, {1, 3}, 2},
        {0, {"x"}, {1}, 1},
        {std::nullopt, {}, {3}, 1},
    };
    for (const Case& c : cases) {
        StartupOptions options;
        options.server_branch_mode = c.mode;
        options.server_branches = c.branches;
        const auto map = make_map(builder, options);
        EXPECT_EQ(bridge_ids(*map), c.bridges);
        EXPECT_EQ(map->final_servers.size(), c.finals);
    }
    StartupOptions no_mode;
    no_mode.server_branches = {"x"};
    EXPECT_THROW(make_map(builder, no_mode), std::logic_error);
}

TEST(NetworkMap, GroupSelectionKeepsOneMemberAndRestrictionComesAfter) {
    tarnova_test::InitialDataBuilder builder;
    for (int32_t id : {4, 5}) {
        builder.add_bridge(id).set_group_alias("pair");
    }
    for (int32_t id : {1, 2, 3}) {
        builder.add_final(id).set_group_alias("trio");
    }
    tarnova_test::LogCapture log;
    StartupOptions options;
    const auto map = make_map(builder, options);
    EXPECT_EQ(map->bridges.size(), 1u);
    EXPECT_EQ(map->final_servers.size(), 1u);
    EXPECT_EQ(log.count("because it is not selected for group 'trio'"), 2u);

    // Whichever member the group picks, a restriction to bridge 5 leaves at most that one.
    options.allowed_bridge_ids = {5};
    const auto restricted = make_map(builder, options);
    EXPECT_LE(restricted->bridges.size(), 1u);
    EXPECT_TRUE(restricted->bridges.empty() || restricted->bridges.begin()->first.value == 5);
}

TEST(NetworkMap, CallbacksThenMissingRemotePings) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_bridge(1);
    builder.add_final(2);
    builder.message.clear_remote_pings3();
    static int bridges_seen = 0;
    static int finals_seen = 0;
    bridges_seen = finals_seen = 0;
    StartupOptions options;
    options.on_bridge_server_received = [](const BridgeServerDescription* d, TARNOVA_USER_DATA) {
        bridges_seen += d->id == 1 && d->ipv4.version == 4 && d->ipv6.version == 0 && d->continent == 4;
    };
    options.on_final_server_received = [](const FinalServerDescription* d, TARNOVA_USER_DATA) {
        finals_seen += d->id == 2 && std::string(d->name, d->name_length) == "fs-2";
    };
    try {
        make_map(builder, options);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Remote pings is not defined.");
    }
    EXPECT_EQ(bridges_seen, 1);
    EXPECT_EQ(finals_seen, 1);
}

TEST(NetworkMap, PingLookups) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_bridge(7);
    builder.add_bridge(9);
    builder.add_final(3);
    builder.add_bridge_to_bridge(7, 9, 25);
    builder.add_fs_to_bridge(3, 7, 40);
    StartupOptions options;
    const auto map = make_map(builder, options);

    auto as_ping = [](const std::variant<Error, Ping>& result) {
        return std::holds_alternative<Ping>(result) ? std::get<Ping>(result).milliseconds : -1;
    };
    auto as_text = [](const auto& result) { return std::string(std::get<Error>(result).what()); };
    EXPECT_EQ(as_ping(map->get_ping_from_bridge_to_bridge(BridgeServerID(7), BridgeServerID(9))), 25);
    EXPECT_EQ(as_ping(map->get_ping_from_bridge_to_bridge(BridgeServerID(9), BridgeServerID(7))), 25);
    EXPECT_EQ(as_ping(map->get_ping_from_bridge_to_final(BridgeServerID(7), FinalServerID(3))), 40);
    EXPECT_EQ(as_text(map->get_ping_from_bridge_to_final(BridgeServerID(9), FinalServerID(3))), "Not found");

    map->bridges.at(BridgeServerID(7))->interface_pings[NetworkInterfaceID(1)] = DualStackPing{Ping{5}, {}};
    map->bridges.at(BridgeServerID(7))->interface_pings[NetworkInterfaceID(3)] = DualStackPing{};
    EXPECT_EQ(as_text(map->get_ping_from_client_to_bridge(NetworkInterfaceID(2), BridgeServerID(7))),
              "No ping for specified network interface");
    EXPECT_TRUE(
        std::get<DualStackPing>(map->get_ping_from_client_to_bridge(NetworkInterfaceID(3), BridgeServerID(7))).empty());
    EXPECT_EQ(as_text(map->get_ping_from_client_to_bridge(NetworkInterfaceID(1), BridgeServerID(8))),
              "Bridge not found");

    map->set_multi_internet_interfaces({});
    auto interfaces = map->interfaces.take_immutable();
    ASSERT_EQ(interfaces->size(), 1u);
    EXPECT_EQ((*interfaces)[0], map->default_interface);
}

TEST(GeoDictionary, FindsCityThroughDatacentersAndCaches) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_city(1, "Old", "DE");
    builder.add_city(1, "Frankfurt", "DE");
    builder.add_city(2, "Nowhere", "");
    builder.add_city(-3, "Negative", "FR");
    builder.add_datacenter(5, 1, {{"10.0.0.0", 8}});
    builder.add_datacenter(6, 99, {{"11.0.0.0", 8}});
    StartupOptions options;
    const auto map = make_map(builder, options);
    tarnova_test::LogCapture log;
    GeoDictionary dictionary(read(builder).cities);
    EXPECT_TRUE(log.has("E No country code in city #2"));
    EXPECT_TRUE(log.has("E Cannot parse county code -3: bad numeric conversion: negative overflow"));

    const auto city = dictionary.find(*map, htonl(tarnova_test::ipv4_number("10.1.2.3")));
    ASSERT_TRUE(city);
    EXPECT_EQ(city->name, "Frankfurt");
    EXPECT_EQ(city->country.to_string(), "DE");
    EXPECT_FALSE(dictionary.find(*map, 0));

    const uint32_t unknown_city = htonl(tarnova_test::ipv4_number("11.1.1.1"));
    EXPECT_FALSE(dictionary.find(*map, unknown_city));
    map->datacenters.clear(); // a cached answer no longer walks the data centres
    EXPECT_TRUE(dictionary.find(*map, htonl(tarnova_test::ipv4_number("10.1.2.3"))));
    EXPECT_FALSE(dictionary.find(*map, unknown_city));
    EXPECT_EQ(log.count("Time to find IP location w/o cache"), 2u);

    // Nine more addresses: the least asked slot goes first, so the twice-asked address stays cached.
    for (uint32_t i = 0; i < 9; ++i) {
        dictionary.find(*map, htonl(tarnova_test::ipv4_number("20.0.0.0") + i));
    }
    EXPECT_TRUE(dictionary.find(*map, htonl(tarnova_test::ipv4_number("10.1.2.3"))));
}
