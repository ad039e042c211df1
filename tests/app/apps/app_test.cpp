// An App made from its definition and rule text: its rules, route numbers, selection, enabled state, the
// background-ping counters and its usage session under an injected clock.

#include "apps/app.h"

#include "../core/log_capture.h"

#include <libtarnova/api.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarnova {
namespace {

using namespace std::chrono_literals;

struct World {
    std::map<int32_t, FinalServerInfo> servers;
    std::shared_ptr<libtarnova::BackgroundPingSmartOptimizationFilter> filter =
        std::make_shared<libtarnova::BackgroundPingSmartOptimizationFilter>();
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::vector<AppSessionStats> lastSessions;
    int flushes = 0;

    std::shared_ptr<AppEnvironment> environment() {
        auto env = std::make_shared<AppEnvironment>();
        env->findFinalServer = [this](int32_t id) -> std::optional<FinalServerInfo> {
            auto found = servers.find(id);
            return found == servers.end() ? std::nullopt : std::optional(found->second);
        };
        env->pingFilter = [this] { return filter; };
        env->now = [this] { return now; };
        env->setLastSession = [this](const AppSessionStats& stats) { lastSessions.push_back(stats); };
        env->flushDnsCache = [this] { ++flushes; };
        env->sessionIdle = 100ms;
        return env;
    }
    void addServer(int32_t id, uint8_t continent, bool ipv6 = false) {
        servers[id] =
            FinalServerInfo{id, QString("fs%1").arg(id), "alias" + std::to_string(id), "group", "DE", continent, ipv6};
    }
    uint64_t counter(int index) const { return filter->continent_counters[index].load(); }
};

AppDefinition definition(int32_t id, const std::string& rules = "") {
    AppDefinition d;
    d.id = libtarnova::AppID(id);
    d.name = QString("App %1").arg(id);
    d.traits.is_game = true;
    d.traits.uses_tcp = true;
    d.traits.uses_udp = true;
    d.allowed_fs_ids = {1, 2};
    d.proxy_rules = QString::fromStdString(rules);
    return d;
}

std::unique_ptr<App> makeApp(World& world, const AppDefinition& d, std::shared_ptr<Datacenters> dcs = nullptr) {
    std::optional<AppRules> rules;
    if (!d.proxy_rules.isEmpty()) {
        rules = parseAppRules(d.id.value, d.proxy_rules, dcs ? dcs : std::make_shared<Datacenters>(),
                              std::make_shared<IpGroupTable>());
    }
    return std::make_unique<App>(d, dcs, std::move(rules), world.environment());
}

TEST(App, RulesFromTheDefinition) {
    World world;
    auto app = makeApp(world, definition(7, "default { tcp_connection_routes: 2 tcp, 1 udp; udp_bridges: 3; }\n"
                                            "[launcher enabled] proxify tcp { file: game.exe, game_*.exe; }\n"
                                            "[off] drop { file: old.exe; }\n"
                                            "[dns] redirect *.a.com to 10.0.0.1;\n"
                                            "pass udp { remote_port: 53; }"));
    ASSERT_TRUE(app->rules());
    std::vector<ProxyRuleKind> kinds;
    for (const auto& rule : *app->rules()) {
        kinds.push_back(rule->kind);
    }
    EXPECT_EQ(kinds,
              (std::vector<ProxyRuleKind>{ProxyRuleKind::Proxify, ProxyRuleKind::Redirect, ProxyRuleKind::Pass}));
    EXPECT_EQ(app->file_templates(), (std::set<std::string>{"game.exe", "game_*.exe", "old.exe"}));
    EXPECT_EQ(app->dns_redirections().size(), 1u);
    // Flag 4 gives the TCP connection's pair; flag 2 then overrides its UDP routes and sets the UDP connection's.
    EXPECT_EQ(app->tcp_routes_for_tcp_connection(), 2);
    EXPECT_EQ(app->udp_routes_for_tcp_connection(), 3);
    EXPECT_EQ(app->tcp_routes_for_udp_connection(), 0);
    EXPECT_EQ(app->udp_routes_for_udp_connection(), 3);
    EXPECT_TRUE(app->proxify_launcher());

    auto bare = makeApp(world, definition(8));
    EXPECT_FALSE(bare->rules());
    EXPECT_TRUE(bare->file_templates().empty());
    EXPECT_EQ(bare->route_numbers_for(6, {}), (std::pair<uint8_t, uint8_t>{0, 0}));
    EXPECT_FALSE(bare->proxify_launcher());
    QSignalSpy launcher(bare.get(), &App::proxify_launcher_changed);
    bare->set_proxify_launcher(true);
    EXPECT_EQ(launcher.count(), 0);
    EXPECT_TRUE(bare->download_from_cdn());
}

TEST(App, RouteNumbers) {
    World world;
    auto app = makeApp(world, definition(7, "default { tcp_bridges: 1; udp_bridges: 1; }"));
    const std::vector<std::pair<std::pair<int, int>, bool>> pairs = {
        {{0, 0}, false}, {{5, 0}, false}, {{0, 5}, false}, {{3, 2}, false}, {{-1, 2}, false},
        {{0, 1}, true},  {{4, 0}, true},  {{2, 2}, true},  {{1, 3}, true},
    };
    for (const auto& [pair, valid] : pairs) {
        EXPECT_EQ(app->set_tcp_connection_routes(pair.first, pair.second), valid) << pair.first << "+" << pair.second;
        EXPECT_EQ(app->set_udp_connection_routes(pair.first, pair.second), valid) << pair.first << "+" << pair.second;
    }
    QSignalSpy tcp(app.get(), &App::tcp_routes_for_tcp_connection_changed);
    QSignalSpy udp(app.get(), &App::udp_routes_for_tcp_connection_changed);
    EXPECT_TRUE(app->set_tcp_connection_routes(1, 3));
    EXPECT_EQ(tcp.count() + udp.count(), 0);
    EXPECT_TRUE(app->set_tcp_connection_routes(1, 2));
    EXPECT_EQ(tcp.count(), 0);
    ASSERT_EQ(udp.count(), 1);
    EXPECT_EQ(udp.at(0).at(0).toInt(), 2);

    EXPECT_EQ(app->route_numbers_for(6, {}), (std::pair<uint8_t, uint8_t>{1, 2}));
    EXPECT_EQ(app->route_numbers_for(17, {}), (std::pair<uint8_t, uint8_t>{1, 3}));
    EXPECT_EQ(app->route_numbers_for(1, {}), (std::pair<uint8_t, uint8_t>{0, 0}));
    EXPECT_EQ(app->route_numbers_for(17, {BridgeCounts::Tcp, 2, 9, 9}), (std::pair<uint8_t, uint8_t>{2, 0}));
    EXPECT_EQ(app->max_routes(), 4);
}

TEST(App, EnableNeedsAChoiceAndCountsContinents) {
    World world;
    world.addServer(1, 4);
    world.addServer(2, 4);
    world.addServer(3, 8);
    auto a = makeApp(world, definition(1, "[dns] redirect x.com to 1.2.3.4;"));
    auto b = makeApp(world, definition(2));
    auto c = makeApp(world, definition(3));

    QSignalSpy enabled(a.get(), &App::enabled);
    test::capture()->clear();
    a->enable();
    EXPECT_EQ(enabled.count(), 0);
    EXPECT_TRUE(test::capture()->contains(Log::Error, "[App #1] Will not be enabled because FS is undefined"));

    for (App* app : {a.get(), b.get(), c.get()}) {
        app->switch_to_dynamic_fs_continent(4);
        app->enable();
    }
    a->enable();
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_EQ(world.flushes, 1);
    EXPECT_EQ(world.counter(2), 3u);
    b->disable();
    EXPECT_EQ(world.counter(2), 2u);
    QSignalSpy method(c.get(), &App::route_selection_method_changed);
    c->switch_to_static_fs(3);
    EXPECT_EQ(world.counter(2), 1u);
    EXPECT_EQ(world.counter(3), 1u);
    EXPECT_EQ(method.count(), 1);
    EXPECT_EQ(c->route_selection_method(), RouteSelectionMethod::StaticFs);
    c->switch_to_static_fs(3);
    EXPECT_EQ(method.count(), 1); // already in force
    c.reset();
    EXPECT_EQ(world.counter(3), 0u); // destroying the app withdraws its share
}

TEST(App, RouteSelectionAndCommunityServers) {
    World world;
    world.addServer(1, 4);
    world.addServer(9, 1);
    auto app = makeApp(world, definition(5));
    auto cs = std::make_shared<CommunityServer>();
    cs->id = libtarnova::CommunityServerID(77);
    cs->name = "Community";
    cs->allowed_fs_ids = {9};
    app->add_community_server(cs, AppRules{}, Datacenters{});
    EXPECT_EQ(cs->owner_app, app.get());
    EXPECT_EQ(app->allowed_fs_ids(), (std::vector<int32_t>{1, 2, 9}));

    QSignalSpy changed(app.get(), &App::changed_community_server);
    EXPECT_TRUE(app->set_community_server(0));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(app->set_community_server(78));
    EXPECT_TRUE(app->set_community_server(77));
    EXPECT_EQ(app->route_selection_method(), RouteSelectionMethod::CommunityServer);
    EXPECT_EQ(app->get_selected_server_id(), (std::pair<uint32_t, bool>{77, true}));
    EXPECT_TRUE(app->set_community_server(0));
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toUInt(), 0u);
    EXPECT_EQ(app->route_selection_method(), RouteSelectionMethod::AutomaticFs);
    EXPECT_EQ(app->get_selected_server_id(), (std::pair<uint32_t, bool>{5, false}));

    app->switch_to_static_fs(404);
    EXPECT_TRUE(app->static_fs_has_no_routes()); // unknown to the network map
    app->switch_to_dynamic_fs_continent(0);
    EXPECT_FALSE(app->static_fs_has_no_routes());
    const ContinentFlags flags = app->continents_of_selection();
    EXPECT_EQ(flags, (ContinentFlags{true, false, true, false, false, false}));

    QSignalSpy reset(app.get(), &App::reset_done);
    app->enable();
    app->reset();
    EXPECT_EQ(app->route_selection_method(), RouteSelectionMethod::Undefined);
    EXPECT_FALSE(app->is_enabled());
    EXPECT_EQ(reset.count(), 1);
}

TEST(App, RegionsAndPingRegions) {
    World world;
    world.addServer(11, 8);
    auto dcs = std::make_shared<Datacenters>();
    auto dc = std::make_shared<Datacenter>();
    dc->id = 3;
    dc->ipv4 = 1;
    dc->protocol = 1;
    (*dcs)[libtarnova::DatacenterID(3)] = dc;
    AppDefinition d = definition(4);
    d.regions.push_back({21, "Asia", 8, {11, 12}, {3, 99}});
    d.game_ping_regions.push_back({31, "ping", 8, {}, {3}});
    test::capture()->clear();
    auto app = makeApp(world, d, dcs);
    EXPECT_TRUE(test::capture()->contains(Log::Error, "[App] Datacenter not found: 99"));
    ASSERT_EQ(app->regions().size(), 1u);
    EXPECT_EQ(app->regions()[0]->datacenters.size(), 1u);
    EXPECT_EQ(app->regions()[0]->final_servers, std::vector<int32_t>{11});
    EXPECT_EQ(app->datacenters().size(), 1u);
    EXPECT_EQ(app->allowed_fs_ids(), (std::vector<int32_t>{1, 2, 11, 12}));
    EXPECT_EQ(app->ping_regions().size(), 1u);
    EXPECT_TRUE(app->has_regions());
    EXPECT_TRUE(app->switch_to_dynamic_fs_region_by_id(21));
    EXPECT_FALSE(app->switch_to_dynamic_fs_region_by_id(22));
    EXPECT_EQ(app->continents_of_selection(), (ContinentFlags{false, false, false, true, false, false}));
}

class AppSession : public ::testing::Test {
protected:
    World world;
    std::unique_ptr<App> app = makeApp(world, definition(9));
    void SetUp() override {
        app->switch_to_dynamic_fs_continent(0);
        app->enable();
    }
    // Runs the event loop until the condition holds or a second has passed.
    bool waitFor(const std::function<bool()>& condition) {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return condition();
    }
};

TEST_F(AppSession, StartsPausesResumesAndEnds) {
    QSignalSpy started(app.get(), &App::session_started);
    QSignalSpy stopped(app.get(), &App::session_stopped);
    app->acquire_connection(0);
    app->acquire_connection(0);
    EXPECT_EQ(started.count(), 1);
    world.now += 10s;
    app->record_session_ping({30, 40, 50, 5, 41}, nullptr);
    app->record_session_ping({20, 45, 60, 7, 44}, nullptr);
    app->record_session_ping({25, 45, 0, 7, 44}, nullptr); // no maximum: ignored
    app->release_connection();
    EXPECT_EQ(app->session_duration(), 10);
    test::capture()->clear();
    app->release_connection();
    EXPECT_TRUE(test::capture()->contains(Log::Debug, "App 9: no more active connections"));
    world.now += 5s;
    EXPECT_EQ(app->session_duration(), 10); // paused

    app->acquire_connection(0);
    EXPECT_EQ(started.count(), 2);
    EXPECT_TRUE(test::capture()->contains(Log::Debug, "[App session] resume: App 9 (#9)"));
    world.now += 3s;
    EXPECT_EQ(app->session_duration(), 13);
    app->release_connection();
    app->release_connection(); // without a matching acquire
    EXPECT_EQ(app->active_connections(), 0);
    EXPECT_TRUE(waitFor([&] { return stopped.count() == 1; }));
    ASSERT_EQ(world.lastSessions.size(), 1u);
    const AppSessionStats& stats = world.lastSessions[0];
    EXPECT_EQ(stats.duration, 13);
    EXPECT_EQ(stats.min_ping, 20);
    EXPECT_EQ(stats.max_ping, 60);
    EXPECT_EQ(stats.ping_count, 2u);
    EXPECT_EQ(stats.ping_sum, 85);
    EXPECT_EQ(stats.jitter_sum, 12);
    EXPECT_EQ(app->session_duration(), 0);
}

TEST_F(AppSession, DisableEndsTheSessionAtOnce) {
    QSignalSpy stopped(app.get(), &App::session_stopped);
    app->acquire_connection(0);
    world.now += 4s;
    app->disable();
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(app->active_connections(), 1);
    EXPECT_TRUE(world.lastSessions.empty()); // no sample, no statistics
    // The open connection keeps a new session from starting until the count is back to 0.
    app->switch_to_dynamic_fs_continent(4);
    app->enable();
    app->acquire_connection(0);
    EXPECT_EQ(app->session_start_point().second, false);
}

TEST(App, QualityPorts) {
    World world;
    AppDefinition d = definition(3);
    d.measure_quality = true;
    d.info_ports = {{1, {{27015, 27030}}}};
    auto app = makeApp(world, d);
    EXPECT_TRUE(app->matches_quality_rule(4, 27020));
    EXPECT_FALSE(app->matches_quality_rule(2, 27020));
    d.measure_quality = false;
    test::capture()->clear();
    EXPECT_FALSE(makeApp(world, d)->matches_quality_rule(4, 27020));
    EXPECT_TRUE(test::capture()->take().empty());
}

} // namespace
} // namespace tarnova
