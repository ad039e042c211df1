#include "../model/log_capture.h"
#include "world.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace libtarnova;

TEST(Api, BeforeStart) {
    tarnova_test::World world;
    EXPECT_FALSE(world.api->get_nullable_network_map());
    EXPECT_FALSE(world.api->get_nullable_apps());
    EXPECT_EQ(world.api->get_user_continent(), 0);
    EXPECT_TRUE(world.api->get_user_email().empty());
    EXPECT_TRUE(world.api->web_service);
    ASSERT_TRUE(world.api->get_background_ping_smart_optimization_filter__threadsafe());
    EXPECT_FALSE(world.api->get_background_ping_smart_optimization_filter__threadsafe()->enabled.load());
    EXPECT_EQ(std::string(std::get<Error>(world.api->get_ip_geolocation(0)).what()), "Not started.");
    EXPECT_TRUE(world.api->set_background_routes_update(true).ok());
    EXPECT_TRUE(world.api->get_settings().background_routes_update.load());
}

TEST(Api, Switches) {
    tarnova_test::World world;
    world.api->set_high_udp_ports(false);
    EXPECT_EQ(world.api->get_settings().flags.load() & Settings::high_udp_ports, 0);
    world.api->set_high_udp_ports(true);
    world.api->set_high_udp_ports(true);
    EXPECT_EQ(world.api->get_settings().flags.load() & Settings::high_udp_ports, Settings::high_udp_ports);
    world.api->set_multibridge_routes(true);
    EXPECT_TRUE(world.api->get_settings().multibridge_routes.load());
}

TEST(Api, StopFlagOutlivesNothing) {
    BorrowedStopFlag flag;
    {
        tarnova_test::World world;
        flag = world.api->get_stop_flag();
        EXPECT_FALSE(flag.is_stop_requested());
    }
    EXPECT_FALSE(flag.is_stop_requested());
}

TEST(StartProgress, PhasesAndDownload) {
    StartProgress progress;
    progress.advance_to(StartProgress::unpack_geo_information);
    progress.advance_to(StartProgress::deserialize_initial_data);
    EXPECT_EQ(progress.get().percent, 88);
    EXPECT_EQ(progress.get().text, "Unpack geo information");

    StartProgress download;
    download.advance_to(StartProgress::loading_magic_routes);
    EXPECT_EQ(download.get().text, "Loading magic routes");
    download.set_download_counters(500, 1000);
    EXPECT_EQ(download.get().text, "Loading magic routes: 500 B of 1000 B");
    EXPECT_EQ(download.get().percent, 48);
    // A large download must not wrap the ratio and jump the bar back.
    download.set_download_counters(50'000'000, 100'000'000);
    EXPECT_EQ(download.get().percent, 48);
    download.set_download_counters(100'000'000, 100'000'000);
    EXPECT_EQ(download.get().percent, 79);
}

TEST(Api, LoadsTheSessionModel) {
    tarnova_test::InitialDataBuilder builder;
    builder.add_city(1, "Frankfurt", "DE");
    builder.add_datacenter(10, 1, {{"10.0.0.0", 8}});
    builder.add_final(101);
    builder.add_app(1, {101});
    builder.add_final(102).set_git_branch("feature"); // a branch server: the network map leaves it out
    builder.add_app(2, {102, 101});
    builder.add_bridge(1);
    builder.add_fs_to_bridge(101, 1, 10);
    builder.add_community_server(5, 1, {101});
    builder.add_community_server(6, 1, {999});
    builder.add_community_server(7, 1, {999})
        .set_status(Tarnova_WebService_Protocol_L2::CommunityServer::COMMUNITY_SERVER_STATUS_OFFLINE);
    builder.add_community_server(8, 1).set_port(70000);
    builder.add_community_server(9, 1).clear_original_app_id();

    tarnova_test::LogCapture log;
    tarnova_test::World world;
    static int apps_handed_over = 0;
    apps_handed_over = 0;
    world.options.on_app_received = [](std::shared_ptr<App>, TARNOVA_USER_DATA) { ++apps_handed_over; };
    world.api->set_background_routes_update(true);
    const auto map = world.load(builder);
    ASSERT_TRUE(map);
    EXPECT_EQ(world.api->get_start_progress().get().percent, 100);
    EXPECT_EQ(world.api->get_user_continent(), TARNOVA_CONTINENT_EUROPE);
    EXPECT_EQ(world.api->get_nullable_apps()->size(), 2u);
    EXPECT_EQ(apps_handed_over, 2) << "the start's hand-over callbacks run here too";
    ASSERT_EQ(world.app(2).allowed_fs.size(), 1u) << "final servers outside the map are erased from the apps";
    EXPECT_EQ(world.app(2).allowed_fs[0]->id.value, 101);
    EXPECT_EQ(map->community_servers.size(), 3u);
    EXPECT_EQ(log.count("W [CommunityServer #6] There are no allowed final servers"), 1u);
    EXPECT_EQ(log.count("[CommunityServer #7] There are no allowed final servers"), 0u);
    EXPECT_TRUE(
        log.has("E [CommunityServer #8] Cannot construct: Invalid port: bad numeric conversion: positive overflow"));
    EXPECT_TRUE(log.has("E [CommunityServer #9] Cannot construct: Original app ID is not specified"));
    EXPECT_TRUE(log.has("D [NetworkMap] Initial remote pings: BB=0, BF=1, FD=0 (connections)"));

    const auto location = world.api->get_ip_geolocation(htonl(tarnova_test::ipv4_number("10.2.3.4")));
    ASSERT_TRUE(std::holds_alternative<Geolocation>(location));
    EXPECT_EQ(std::get<Geolocation>(location).city, "Frankfurt");
    EXPECT_EQ(std::get<Geolocation>(location).country_code, "DE");
    EXPECT_EQ(std::string(std::get<Error>(world.api->get_ip_geolocation(htonl(0x63000001))).what()), "Not found");

    world.api->set_background_routes_update(false);
    world.io->poll();
    EXPECT_EQ(map->state_flags.load() & (NetworkMap::flag_background_pinging | NetworkMap::flag_remote_pings_refresh),
              0);
}

TEST(Api, BadInitialDataLeavesNoHalfModel) {
    tarnova_test::InitialDataBuilder good;
    good.add_final(101);
    good.add_bridge(1);
    tarnova_test::InitialDataBuilder no_pings = good;
    no_pings.message.clear_remote_pings3();
    tarnova_test::InitialDataBuilder bad_group = good;
    bad_group.add_ip_group(3, {{"10.0.0.0", 33}});

    struct Case {
        std::string body;
        const char* failure;
    };
    const Case cases[] = {
        {"not gzip", "Cannot decompress initial data: zlib's inflate() returned error"},
        {tarnova_test::gzip("\x0a\x05"), "Cannot deserialize initial data: Data or message recevied from remote side "
                                         "is invalid."},
        {no_pings.gzipped(), "Cannot build network map: Remote pings is not defined."},
        {bad_group.gzipped(), "Cannot deserialize initial data: Cannot create ip_group #3: Cannot parse ip_group: Bad "
                              "IP mask length"},
    };
    for (const Case& c : cases) {
        tarnova_test::World world;
        const Error error = world.api->load_initial_data(c.body, world.options);
        EXPECT_STREQ(error.what(), c.failure);
        EXPECT_FALSE(world.api->get_nullable_network_map());
        EXPECT_FALSE(world.api->get_nullable_apps());
    }
    tarnova_test::World world;
    EXPECT_TRUE(world.api->load_initial_data(good.gzipped(), world.options).ok());
}
