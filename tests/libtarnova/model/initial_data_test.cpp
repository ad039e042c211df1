#include <libtarnova/initial_data.h>

#include "base/error_codes.h"
#include "log_capture.h"
#include "support/initial_data_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace libtarnova;

namespace {

int read(TARNOVA_INITIAL_DATA& data, const std::string& bytes) {
    data.bytes = bytes;
    return parse_initial_data(data, TARNOVA_COUNTRY_CODE("DE"));
}

std::string failure_of(const std::string& bytes) {
    TARNOVA_INITIAL_DATA data;
    try {
        read(data, bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(InitialData, ReadsEveryList) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_city(1, "Frankfurt", "DE");
    builder.add_datacenter(2, 1, {{"10.0.0.0", 8}});
    builder.add_datacenter(2, 1, {{"11.0.0.0", 8}});
    builder.add_final(3);
    builder.add_bridge(4);
    builder.add_bridge(5).clear_udp_port();
    builder.add_bridge(6);
    builder.add_app(7, {3, 8});
    builder.add_ip_group(9, {{"172.16.0.0", 12}});
    builder.add_community_server(10, 7);
    builder.add_fs_to_bridge(3, 4, 10);

    tarnova_test::LogCapture log;
    TARNOVA_INITIAL_DATA data;
    ASSERT_EQ(read(data, builder.serialize()), ok);
    ASSERT_EQ(data.cities.size(), 1u);
    EXPECT_EQ(data.cities[0].name, "Frankfurt");
    EXPECT_EQ(data.cities[0].country.to_string(), "DE");
    ASSERT_EQ(data.datacenters.size(), 1u);
    EXPECT_TRUE(data.datacenters.at(DatacenterID(2))->owns_ipv4(tarnova_test::ipv4_number("11.1.1.1")));
    EXPECT_EQ(data.final_servers.size(), 1u);
    ASSERT_EQ(data.bridges.size(), 2u);
    EXPECT_EQ(data.bridges[0]->id.value, 4);
    EXPECT_EQ(data.bridges[1]->id.value, 6);
    EXPECT_TRUE(log.has("E Cannot construct bridge: Bridge ID, TCP port, or/and UDP port is not specified"));
    ASSERT_EQ(data.apps.size(), 1u);
    EXPECT_EQ(data.apps.at(AppID(7))->allowed_fs.size(), 1u);
    EXPECT_EQ(data.ip_groups.size(), 1u);
    EXPECT_EQ(data.parsed->sorted_community_servers_size(), 1);
    EXPECT_EQ(data.parsed->remote_pings3().from_finals_size(), 1);
}

TEST(InitialData, AppBeforeItsFinalServersFindsNone) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_final(3);
    builder.add_app(7, {3});
    std::string bytes = builder.serialize();
    // Put the app (field 5) in front of the final server (field 3).
    Tarnova_WebService_Protocol_L2::InitialData2 apps_only;
    *apps_only.add_sorted_apps() = builder.message.sorted_apps(0);
    builder.message.clear_sorted_apps();
    bytes = apps_only.SerializeAsString() + builder.serialize();

    tarnova_test::LogCapture log;
    TARNOVA_INITIAL_DATA data;
    ASSERT_EQ(read(data, bytes), ok);
    EXPECT_TRUE(data.apps.at(AppID(7))->allowed_fs.empty());
    EXPECT_EQ(log.count("E [App #7] FS #3 not found"), 1u);
}

TEST(InitialData, EmptyEncodingReservesNothing) {
    TARNOVA_INITIAL_DATA data;
    EXPECT_EQ(read(data, ""), ok);
    EXPECT_TRUE(data.cities.empty());
    EXPECT_TRUE(data.bridges.empty());
}

TEST(InitialData, BadInput) {
    tarnova_test::LogCapture log;
    TARNOVA_INITIAL_DATA data;
    EXPECT_EQ(read(data, "\x0a\x05\x01"), err_invalid_remote_data);
    EXPECT_TRUE(log.has("E Cannot deserialize initial data (protobuf parser)"));

    tarnova_test::InitialDataBuilder no_city;
    no_city.add_datacenter(2, 0);
    EXPECT_EQ(failure_of(no_city.serialize()), "Cannot create datacenter #2: Datacenter ID or City ID is not defined");

    tarnova_test::InitialDataBuilder wide;
    wide.add_ip_group(4, {{"10.0.0.0", 40}});
    EXPECT_EQ(failure_of(wide.serialize()), "Cannot create ip_group #4: Cannot parse ip_group: Bad IP mask length");

    tarnova_test::InitialDataBuilder unknown_country;
    unknown_country.add_final(1, "QQ");
    EXPECT_EQ(failure_of(unknown_country.serialize()), "Bad continent");

    tarnova_test::InitialDataBuilder bad_city;
    bad_city.add_city(1, "Nowhere", "").set_country_code(0x0053);
    TARNOVA_INITIAL_DATA city_data;
    EXPECT_EQ(read(city_data, bad_city.serialize()), 45);
    EXPECT_TRUE(log.has("E Cannot parse initial data"));
}

TEST(InitialData, TruncatedEncodingsNeverSucceedQuietly) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_city(1, "Frankfurt", "DE");
    builder.add_final(3);
    builder.add_bridge(4);
    builder.add_app(7, {3});
    builder.add_fs_to_bridge(3, 4, 10);
    const std::string bytes = builder.serialize();
    tarnova_test::LogCapture log;
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        TARNOVA_INITIAL_DATA data;
        int result = ok;
        try {
            result = read(data, bytes.substr(0, cut));
        } catch (const std::runtime_error&) {
            continue;
        }
        // A cut at a field boundary is a shorter but valid encoding; anything else is refused.
        if (result == ok) {
            Tarnova_WebService_Protocol_L2::InitialData2 check;
            EXPECT_TRUE(check.ParseFromString(bytes.substr(0, cut))) << cut;
        }
    }
}
