#include "../model/log_capture.h"
#include "world.h"

#include <libtarnova/bridge_pool.h>
#include <libtarnova/plain.h>

#include "base/error_codes.h"

#include <gtest/gtest.h>

#include <set>

using namespace libtarnova;

namespace {

TARNOVA_HOST_ADDRESS v4(const char* dotted) {
    TARNOVA_HOST_ADDRESS address{};
    address.set_ipv4(tarnova_test::ipv4_number(dotted));
    return address;
}

// App 1 with its one final server 101, app 2 without any, community server 5 of app 1.
struct FactoryWorld : tarnova_test::World {
    FactoryWorld() {
        tarnova_test::InitialDataBuilder builder;
        builder.add_final(101);
        builder.add_app(1, {101});
        builder.add_app(2);
        builder.add_bridge(1);
        builder.add_fs_to_bridge(101, 1, 10);
        builder.add_community_server(5, 1, {101});
        load(builder);
    }

    CreateConnectionArgs args() const {
        CreateConnectionArgs a;
        a.application = AppID(1);
        a.protocol = 2;
        a.tcp_routes = 2;
        a.udp_routes = 1;
        a.destination = v4("99.1.1.1");
        a.destination_port = 27015;
        a.process_information = std::make_shared<ProcessInformation>(ProcessInformation{"game.exe", 42});
        return a;
    }

    std::string failure(const CreateConnectionArgs& a) {
        auto made = api->create_bridge_pool(a);
        if (auto* error = std::get_if<Error>(&made)) {
            return error->what();
        }
        return "pool #" + std::to_string(std::get<1>(made)->get_id().value);
    }

    std::set<uint32_t> ids_in_use(uint32_t up_to) {
        std::set<uint32_t> used;
        for (uint32_t id = 1; id <= up_to; ++id) {
            if (api->is_bridge_pool_id_in_use__threadsafe(BridgePoolID(id))) {
                used.insert(id);
            }
        }
        return used;
    }
};

TEST(BridgePoolFactory, Checks) {
    {
        tarnova_test::World unstarted;
        CreateConnectionArgs a;
        a.protocol = 2;
        EXPECT_STREQ(std::get<Error>(unstarted.api->create_bridge_pool(a)).what(), "Not started");
    }
    FactoryWorld world;
    struct Case {
        const char* name;
        std::function<void(CreateConnectionArgs&)> change;
        std::string result;
    };
    const std::string routes = "Invalid number of routes to use (negative or greater than allowed)";
    const std::vector<Case> cases = {
        {"TCP's IP protocol number", [](auto& a) { a.protocol = 6; }, "Invalid protocol"},
        {"unknown app", [](auto& a) { a.application = AppID(9); }, "App #9 not found"},
        {"unknown community server", [](auto& a) { a.application = CommunityServerID(99); },
         "CommunityServer #99 not found"},
        {"negative routes", [](auto& a) { a.tcp_routes = -1; }, routes},
        {"five UDP routes", [](auto& a) { a.udp_routes = 5; }, routes},
        {"five routes in all",
         [](auto& a) {
             a.tcp_routes = 2;
             a.udp_routes = 3;
         },
         "Exceeded total allowed number of routes to use"},
        {"unknown fixed final server", [](auto& a) { a.final_server_choice = FinalServerID(999); }, "FS 999 not found"},
        {"no final server to choose", [](auto& a) { a.application = AppID(2); },
         std::string("Cannot find FS automatically: ") + tarnova_error_to_string(err_not_found)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateConnectionArgs a = world.args();
        c.change(a);
        EXPECT_EQ(world.failure(a), c.result);
        // A failure after an identifier was taken gives it back.
        EXPECT_TRUE(world.ids_in_use(16).empty());
    }
}

TEST(BridgePoolFactory, PoolsAndIdentifiers) {
    tarnova_test::LogCapture log;
    FactoryWorld world;
    CreateConnectionArgs a = world.args();
    a.tcp_routes = 4;
    a.udp_routes = 0;
    a.route_flags = 3;
    auto first = world.api->create_bridge_pool(a);
    ASSERT_EQ(first.index(), 1u) << std::get<Error>(first).what();
    const auto pool = std::get<1>(first);
    EXPECT_EQ(pool->get_id().value, 1u);
    EXPECT_EQ(pool->get_fs()->id.value, 101);
    EXPECT_TRUE(pool->is_original_conn_tcp());
    EXPECT_TRUE(log.has("D [BridgePool #1] Search FS automatically..."));
    EXPECT_TRUE(log.has("W No registered route for app #1 and 99.1.1.1"));

    a.application = CommunityServerID(5);
    a.final_server_choice = FinalServerID(101);
    a.protocol = 4;
    auto second = world.api->create_bridge_pool(a);
    ASSERT_EQ(second.index(), 1u) << std::get<Error>(second).what();
    EXPECT_EQ(std::get<1>(second)->get_id().value, 2u);
    EXPECT_TRUE(std::get<1>(second)->is_original_conn_udp());
    EXPECT_TRUE(log.has("D [BridgePool #2] Use static FS #101"));
    EXPECT_TRUE(log.has("D [BridgePool #2] CommunityServer: #5"));
    EXPECT_EQ(world.ids_in_use(4), (std::set<uint32_t>{1, 2}));

    // A pool gives its identifier back when it goes; releasing an unused one changes nothing.
    second = Error("gone");
    world.api->release_bridge_pool_id_to_id_pool__threadsafe(BridgePoolID(7));
    EXPECT_EQ(world.ids_in_use(8), (std::set<uint32_t>{1}));

    // The counter wraps past 0 and skips identifiers still in use.
    world.api->set_last_bridge_pool_id_for_tests(0xFFFFFFFFu);
    auto wrapped = world.api->create_bridge_pool(world.args());
    ASSERT_EQ(wrapped.index(), 1u);
    EXPECT_EQ(std::get<1>(wrapped)->get_id().value, 2u);

    // The pool's own refusal gives the identifier back and leaves as an exception.
    CreateConnectionArgs no_process = world.args();
    no_process.process_information.reset();
    EXPECT_THROW(world.api->create_bridge_pool(no_process), std::logic_error);
    CreateConnectionArgs bad_version = world.args();
    bad_version.destination.version = 5;
    bad_version.final_server_choice = FinalServerID(101);
    EXPECT_THROW(world.api->create_bridge_pool(bad_version), std::runtime_error);
    EXPECT_EQ(world.ids_in_use(8), (std::set<uint32_t>{1, 2}));
}

} // namespace
