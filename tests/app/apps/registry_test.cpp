// The registry against a real storage.db: loading, stored preferences with their checks and signals, the
// settings written as they change, the older table layout, and the game handlers the factory makes.

#include "apps/apps_registry.h"
#include "apps/games/overwatch.h"
#include "apps/recent_apps.h"
#include "core/disk_storage.h"

#include "../core/log_capture.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnova {
namespace {

struct Network {
    std::map<int32_t, FinalServerInfo> servers;
    void add(int32_t id, uint8_t continent, const std::string& group = "g") {
        servers[id] = FinalServerInfo{
            id, QString("Server %1").arg(id), "alias" + std::to_string(id), group, "DE", continent, false};
    }
    std::optional<FinalServerInfo> byId(int32_t id) const {
        auto found = servers.find(id);
        return found == servers.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<FinalServerInfo> byAlias(const std::string& alias) const {
        for (const auto& [id, server] : servers) {
            if (server.alias == alias) {
                return server;
            }
        }
        return std::nullopt;
    }
};

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        openStorage();
        network.add(1, 4, "eu-group");
        network.add(2, 8);
        network.add(3, 1);
    }
    void TearDown() override {
        registry.reset();
        storage.reset();
    }
    void openStorage() {
        storage = std::make_unique<DiskStorage>();
        QString error;
        ASSERT_TRUE(storage->open(QDir(dir.path()), error)) << error.toStdString();
    }

    AppsRegistryContext context() {
        AppsRegistryContext c;
        c.storage = storage.get();
        c.findFinalServer = [this](int32_t id) { return network.byId(id); };
        c.findFinalServerByAlias = [this](const std::string& alias) { return network.byAlias(alias); };
        c.findFinalServerByDisplayName = [this](const std::string& name) -> std::optional<FinalServerInfo> {
            for (const auto& [id, server] : network.servers) {
                if (server.name.toStdString() == name) {
                    return server;
                }
            }
            return std::nullopt;
        };
        c.showError = [this](const QString&, const QString& text) { errors.push_back(text.toStdString()); };
        return c;
    }

    static AppDefinition definition(int32_t id, const std::string& name = "") {
        AppDefinition d;
        d.id = libtarnova::AppID(id);
        d.name = QString::fromStdString(name.empty() ? "App " + std::to_string(id) : name);
        d.traits.is_game = true;
        d.traits.uses_tcp = d.traits.uses_udp = true;
        d.allowed_fs_ids = {1, 2};
        d.proxy_rules = "default { tcp_bridges: 1; udp_bridges: 1; } proxify { file: game.exe; }";
        return d;
    }

    // Loads a fresh registry over the data, reading the stored preferences first as the session does.
    void load(const RegistryInitialData& data, AppsRegistryContext c = {}) {
        registry.reset();
        AppFactory factory;
        factory.datacenters = data.datacenters;
        auto env = std::make_shared<AppEnvironment>();
        env->findFinalServer = [this](int32_t id) { return network.byId(id); };
        factory.environment = env;
        for (const auto& d : data.apps) {
            AppRulesEntry entry;
            try {
                if (!d.proxy_rules.isEmpty()) {
                    entry.rules = parseAppRules(d.id.value, d.proxy_rules, data.datacenters, data.ip_groups);
                }
            } catch (const std::exception&) {
                entry.failed = true;
            }
            factory.rules[d.id] = std::move(entry);
        }
        if (!c.storage) {
            c = context();
        }
        registry = std::make_unique<AppsRegistry>(std::move(c));
        spies();
        registry->load_applications(factory, data, AppsRegistry::read_user_preferences(*storage));
    }
    void spies() {
        regionNotFound = std::make_unique<QSignalSpy>(registry.get(), &AppsRegistry::app_region_not_found);
        csNotFound = std::make_unique<QSignalSpy>(registry.get(), &AppsRegistry::app_community_server_not_found);
        asia = std::make_unique<QSignalSpy>(registry.get(), &AppsRegistry::app_asia_automatic_fs_continent);
    }
    int rowCount(int32_t id = -1) {
        QSqlQuery query(storage->database);
        query.exec(id < 0 ? QStringLiteral("SELECT COUNT(*) FROM apps")
                          : QStringLiteral("SELECT COUNT(*) FROM apps WHERE id=%1").arg(id));
        query.next();
        return query.value(0).toInt();
    }
    void store(int32_t id, const char* key, const QVariant& value) { registry->save_property(id, key, value); }

    QTemporaryDir dir;
    Network network;
    std::unique_ptr<DiskStorage> storage;
    std::unique_ptr<AppsRegistry> registry;
    std::vector<std::string> errors;
    std::unique_ptr<QSignalSpy> regionNotFound, csNotFound, asia;
};

TEST_F(Registry, SettingsSurviveTheRegistry) {
    RegistryInitialData data;
    data.apps = {definition(10), definition(11)};
    load(data);
    App* app = registry->get_app(libtarnova::AppID(10));
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(registry->get_app(libtarnova::AppID(99)), nullptr);
    EXPECT_FALSE(app->is_enabled());

    app->switch_to_dynamic_fs_continent(4);
    app->enable();
    app->set_tcp_connection_routes(2, 1);
    app->set_prefer_local_bridges(true);
    app->set_download_from_cdn(false);
    App* other = registry->get_app(libtarnova::AppID(11));
    other->switch_to_static_fs(1);
    // automatic_fs, its continent, enabled, both TCP-connection routes, prefer_local_bridges, the CDN flag
    EXPECT_EQ(rowCount(10), 7);
    load(data);

    app = registry->get_app(libtarnova::AppID(10));
    EXPECT_TRUE(app->is_enabled());
    EXPECT_TRUE(app->automatic_fs());
    EXPECT_EQ(app->automatic_fs_continent(), 4);
    EXPECT_EQ(app->tcp_routes_for_tcp_connection(), 2);
    EXPECT_EQ(app->udp_routes_for_tcp_connection(), 1);
    EXPECT_TRUE(app->prefer_local_bridges());
    EXPECT_FALSE(app->download_from_cdn());
    other = registry->get_app(libtarnova::AppID(11));
    EXPECT_EQ(other->get_static_fs_id(), 1);
    EXPECT_FALSE(other->is_enabled());

    // A reset forgets everything stored for the app.
    app->reset();
    EXPECT_EQ(rowCount(10), 0);
    EXPECT_GT(rowCount(11), 0);
    load(data);
    EXPECT_FALSE(registry->get_app(libtarnova::AppID(10))->is_enabled());
}

TEST_F(Registry, LoadingStopsWhenTheSessionEnds) {
    RegistryInitialData data;
    data.apps = {definition(10), definition(11), definition(12)};
    CommunityServer cs;
    cs.id = libtarnova::CommunityServerID(1);
    cs.original_app_id = libtarnova::AppID(10);
    data.community_servers = {cs};
    int asked = 0;
    AppsRegistryContext c = context();
    c.loadingInterrupted = [&asked] { return ++asked > 2; };
    test::capture()->clear();
    load(data, c);
    EXPECT_TRUE(test::capture()->contains(Log::Debug, "[AppsRegistry] Loading apps interrupted"));
    EXPECT_NE(registry->get_app(libtarnova::AppID(11)), nullptr);
    EXPECT_EQ(registry->get_app(libtarnova::AppID(12)), nullptr);
    EXPECT_FALSE(registry->get_community_server(libtarnova::CommunityServerID(1)));

    // An empty application list still ends the one-time continent detection.
    storage->state.oceania_migration_done.write(false);
    load(RegistryInitialData{});
    EXPECT_TRUE(registry->apps().empty());
    EXPECT_TRUE(storage->state.oceania_migration_done.read().toBool());
}

TEST_F(Registry, DiscoveredApps) {
    RegistryInitialData data;
    data.apps = {definition(10), definition(11)};
    load(data);
    auto found = registry->set_discovered_apps(
        {{11, "Game", 1, "steam://rungameid/1", {}, "1"}, {99, "?", 1, {}, {}, {}}, {11, "Game again", 2, {}, {}, {}}});
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0], registry->get_app(libtarnova::AppID(11)));
    EXPECT_TRUE(registry->get_app(libtarnova::AppID(11))->is_installed());
    EXPECT_EQ(registry->get_app(libtarnova::AppID(11))->discovered_app()->name, "Game again");
    EXPECT_FALSE(registry->get_app(libtarnova::AppID(10))->is_installed());
    EXPECT_TRUE(registry->set_discovered_apps({}).isEmpty());
    EXPECT_FALSE(registry->get_app(libtarnova::AppID(11))->is_installed());
}

TEST_F(Registry, SavingUpdatesOneRowPerKey) {
    RegistryInitialData data;
    load(data);
    store(5, "overlay", true);
    store(5, "overlay", true);
    store(5, "overlay", false);
    store(5, "tcp_connection__tcp_routes", 3);
    store(5, "icmp_bridges", 2);
    store(5, "use_dynamic_fs", true);
    EXPECT_EQ(rowCount(5), 4);
    const AppPreferencesMap map = AppsRegistry::read_user_preferences(*storage);
    ASSERT_EQ(map.size(), 1u);
    const AppPreferences& p = map.at(libtarnova::AppID(5));
    EXPECT_FALSE(p.overlay);
    EXPECT_EQ(p.tcp_connection__tcp_routes, 3);
    EXPECT_TRUE(p.automatic_fs);
    ASSERT_EQ(p.dynamic_properties.size(), 1u);
    EXPECT_EQ(p.dynamic_properties[0].first, "icmp_bridges");
    EXPECT_EQ(p.dynamic_properties[0].second.toInt(), 2);
}

TEST_F(Registry, OlderTableLayoutIsReplaced) {
    {
        QSqlQuery query(storage->database);
        ASSERT_TRUE(query.exec("CREATE TABLE apps (id INTEGER, enabled INTEGER, tcp_bridges INTEGER, udp_bridges "
                               "INTEGER, use_dynamic_fs INTEGER, fs_group TEXT, fs_alias TEXT, prefer_local_bridges "
                               "INTEGER, download_from_tarnova_cdn INTEGER, proxify_launcher INTEGER, ds_id INTEGER, "
                               "use_this_ds INTEGER)"));
        ASSERT_TRUE(query.exec("INSERT INTO apps VALUES (10, 1, 2, 2, 1, 'g', 'a', 1, 1, 0, 0, 0)"));
    }
    RegistryInitialData data;
    data.apps = {definition(10)};
    load(data);
    App* app = registry->get_app(libtarnova::AppID(10));
    EXPECT_FALSE(app->is_enabled());
    EXPECT_EQ(rowCount(), 0);
    app->switch_to_dynamic_fs_continent(1);
    EXPECT_EQ(rowCount(10), 2);
}

TEST_F(Registry, UnreadableStoredSettingsKeepTheDefaults) {
    RegistryInitialData data;
    data.apps = {definition(10), definition(11)};
    load(data);
    store(10, "automatic_fs", true);
    store(10, "enabled", true);
    store(10, "tcp_connection__tcp_routes", "many");
    store(11, "automatic_fs", true);
    store(11, "enabled", true);
    test::capture()->clear();
    load(data);
    EXPECT_TRUE(test::capture()->contains(
        Log::Error,
        "[AppsRegistry] Stored settings of app #10 do not parse (tcp_connection__tcp_routes = \"many\"), the app "
        "keeps its defaults"));
    EXPECT_FALSE(registry->get_app(libtarnova::AppID(10))->is_enabled());
    EXPECT_TRUE(registry->get_app(libtarnova::AppID(11))->is_enabled());
    EXPECT_EQ(rowCount(10), 3); // nothing was removed or rewritten
}

TEST_F(Registry, StoredPreferencesAreChecked) {
    RegistryInitialData data;
    AppDefinition regions = definition(20);
    regions.regions.push_back({7, "Europe", 4, {1}, {}});
    data.apps = {definition(10), definition(11), definition(12), definition(13),
                 regions,        definition(14), definition(15)};
    data.apps[5].allowed_fs_ids.clear();
    load(data);
    store(10, "community_server_id", 5);
    store(10, "community_server_name", "Gone CS");
    store(11, "automatic_fs", true);
    store(11, "automatic_fs_continent", "oc");
    store(12, "automatic_fs", true);
    store(12, "automatic_fs_continent", "OC");
    store(12, "tcp_connection__tcp_routes", 6);
    store(12, "tcp_connection__udp_routes", 1);
    store(12, "udp_connection__tcp_routes", 3);
    store(12, "udp_connection__udp_routes", 3);
    store(13, "enabled", true);
    store(13, "fs_alias", "alias404");
    store(13, "fs_name", "Old server");
    store(13, "fs_country", "FR");
    store(20, "automatic_fs", true);
    store(20, "automatic_fs_region_id", 8);
    store(20, "automatic_fs_region_name", "Mars");
    store(14, "enabled", true);
    store(14, "overlay", true);
    store(14, "automatic_fs", true);
    store(15, "enabled", true);
    store(15, "fs_alias", "alias3"); // known, but not allowed for the app
    store(15, "tcp_connection__udp_routes", 2);
    test::capture()->clear();
    load(data);

    ASSERT_EQ(csNotFound->count(), 1);
    EXPECT_EQ(csNotFound->at(0).at(1).value<std::string>(), "Gone CS");
    EXPECT_EQ(registry->get_app(libtarnova::AppID(10))->route_selection_method(), RouteSelectionMethod::Undefined);

    EXPECT_TRUE(test::capture()->contains(Log::Error, "[App #11] Cannot parse FS continent alias \"oc\""));
    EXPECT_EQ(registry->get_app(libtarnova::AppID(11))->automatic_fs_continent(), 0);
    EXPECT_TRUE(registry->get_app(libtarnova::AppID(11))->automatic_fs());

    App* clamped = registry->get_app(libtarnova::AppID(12));
    EXPECT_TRUE(test::capture()->contains(Log::Debug, "[App #12] Use automatic FS continent OC"));
    EXPECT_EQ(clamped->automatic_fs_continent(), 32);
    EXPECT_EQ(clamped->tcp_routes_for_tcp_connection(), 4);
    EXPECT_EQ(clamped->udp_routes_for_tcp_connection(), 0);
    EXPECT_EQ(clamped->tcp_routes_for_udp_connection(), 1);
    EXPECT_EQ(clamped->udp_routes_for_udp_connection(), 3);

    EXPECT_TRUE(test::capture()->contains(Log::Warning, "No FS \"alias404\" for app #13"));
    EXPECT_FALSE(registry->get_app(libtarnova::AppID(13))->is_enabled());
    EXPECT_TRUE(test::capture()->contains(Log::Debug, "App is enabled: 13 (App 13)"));

    EXPECT_TRUE(test::capture()->contains(Log::Error, "Trying to set an unknown region: 8"));

    // No allowed final server: only the flags.
    App* bare = registry->get_app(libtarnova::AppID(14));
    EXPECT_TRUE(bare->overlay());
    EXPECT_FALSE(bare->automatic_fs());
    EXPECT_FALSE(bare->is_enabled());

    App* notAllowed = registry->get_app(libtarnova::AppID(15));
    EXPECT_EQ(notAllowed->route_selection_method(), RouteSelectionMethod::Undefined);
    EXPECT_EQ(notAllowed->tcp_routes_for_tcp_connection(), 1); // raised to 1 with the stored 2 UDP routes
    EXPECT_EQ(notAllowed->udp_routes_for_tcp_connection(), 2);

    ASSERT_EQ(regionNotFound->count(), 3);
    std::set<std::tuple<App*, std::string, std::string>> reported;
    for (const auto& args : *regionNotFound) {
        reported.emplace(args.at(0).value<App*>(), args.at(1).value<std::string>(), args.at(2).value<std::string>());
    }
    EXPECT_TRUE(reported.contains({registry->get_app(libtarnova::AppID(13)), "Old server", "FR"}));
    EXPECT_TRUE(reported.contains({registry->get_app(libtarnova::AppID(20)), "Mars", ""}));
    EXPECT_TRUE(reported.contains({notAllowed, "Server 3", "DE"}));
}

TEST_F(Registry, AsiaAppsAreFoundOnceAndMigrated) {
    RegistryInitialData data;
    data.apps = {definition(10), definition(11), definition(12)};
    load(data);
    for (int32_t id : {10, 11}) {
        store(id, "automatic_fs", true);
        store(id, "automatic_fs_continent", "AS");
        store(id, "enabled", true);
    }
    storage->state.oceania_migration_done.write(false);
    load(data);
    EXPECT_EQ(asia->count(), 1);
    EXPECT_EQ(registry->asia_continent_apps().size(), 2u);
    EXPECT_TRUE(storage->state.oceania_migration_done.read().toBool());

    int pings = 0;
    AppsRegistryContext c = context();
    c.schedulePingForOptimization = [&pings] { ++pings; };
    storage->state.oceania_migration_done.write(false);
    load(data, c);
    registry->migrate_apps_asia_to_oceania();
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(registry->get_app(libtarnova::AppID(10))->automatic_fs_continent(), 32);
    registry->migrate_apps_asia_to_oceania();
    EXPECT_EQ(pings, 1);
    load(data);
    EXPECT_EQ(asia->count(), 0); // detection happens on the first load only
    EXPECT_EQ(registry->get_app(libtarnova::AppID(11))->automatic_fs_continent(), 32);
}

TEST_F(Registry, FactoryCommunityServersAndToolApps) {
    RegistryInitialData data;
    data.apps = {definition(33), definition(790), definition(1217), definition(40, "Chrome"), definition(41)};
    data.apps[4].proxy_rules = "pass tcp udp {}";
    CommunityServer cs;
    cs.id = libtarnova::CommunityServerID(500);
    cs.original_app_id = libtarnova::AppID(40);
    cs.name = "Friends";
    cs.allowed_fs_ids = {3};
    cs.proxy_rules = "proxify { file: friends.exe; }";
    CommunityServer orphan = cs;
    orphan.id = libtarnova::CommunityServerID(501);
    orphan.original_app_id = libtarnova::AppID(999);
    data.community_servers = {cs, orphan};
    AppsRegistryContext c = context();
    c.proxifyTools = "Server 3";
    load(data, c);

    EXPECT_NE(dynamic_cast<Overwatch*>(registry->get_app(libtarnova::AppID(33))), nullptr);
    EXPECT_NE(dynamic_cast<Overwatch2*>(registry->get_app(libtarnova::AppID(790))), nullptr);
    EXPECT_NE(dynamic_cast<Overwatch2*>(registry->get_app(libtarnova::AppID(1217))), nullptr);
    EXPECT_EQ(dynamic_cast<Overwatch*>(registry->get_app(libtarnova::AppID(40))), nullptr);
    EXPECT_EQ(registry->get_app(libtarnova::AppID(41)), nullptr);
    EXPECT_EQ(errors, std::vector<std::string>{"Cannot construct application #41 (App 41)"});

    auto server = registry->get_community_server(libtarnova::CommunityServerID(500));
    ASSERT_TRUE(server);
    App* chrome = registry->get_app(libtarnova::AppID(40));
    EXPECT_EQ(server->owner_app, chrome);
    EXPECT_TRUE(chrome->file_templates().contains("friends.exe"));
    EXPECT_FALSE(registry->get_community_server(libtarnova::CommunityServerID(501)));

    for (int32_t key = 10000; key < 10006; ++key) {
        App* tool = registry->get_app(libtarnova::AppID(key));
        ASSERT_NE(tool, nullptr) << key;
        EXPECT_TRUE(tool->is_enabled());
        EXPECT_EQ(tool->get_static_fs_id(), 3);
        EXPECT_EQ(tool->rules()->size(), 1u);
    }
    EXPECT_TRUE(registry->get_app(libtarnova::AppID(10000))->file_templates().contains("iperf.exe"));
}

TEST(Overwatch, DestinationServers) {
    const QString rules = "pass udp { remote_port: 53; }\n"
                          "forceregion { name: Europe; alias: eu; remote_ip: 10.1.0.0/16; }\n"
                          "proxify udp {}\n"
                          "forceregion { name: America; alias: us; remote_ip: 10.2.0.0/16, 10.9.0.0/16; }\n"
                          "forceregion { name: Asia; alias: as; remote_ip: 10.3.0.0/16, 10.9.9.0/24; }\n";
    AppDefinition d;
    d.id = libtarnova::AppID(33);
    std::vector<std::pair<std::string, QVariant>> saved;
    auto env = std::make_shared<AppEnvironment>();
    env->saveProperty = [&saved](int32_t, const char* name, const QVariant& value) { saved.emplace_back(name, value); };
    Overwatch game(d, nullptr,
                   parseAppRules(33, rules, std::make_shared<Datacenters>(), std::make_shared<IpGroupTable>()), env);
    EXPECT_FALSE(game.specific_ds_enabled());
    EXPECT_FALSE(game.watchesDestination(0x0A010101, 17));

    ASSERT_TRUE(game.select_specific_ds(1));
    EXPECT_TRUE(game.specific_ds_enabled());
    EXPECT_EQ(game.specific_ds_alias(), "us");
    EXPECT_TRUE(game.watchesDestination(0x0A010101, 17));  // Europe
    EXPECT_FALSE(game.watchesDestination(0x0A020101, 17)); // the chosen one
    EXPECT_FALSE(game.watchesDestination(0x0A010101, 6));  // not UDP
    EXPECT_TRUE(game.watchesDestination(0x0A090901, 17));  // held by Asia as well
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_EQ(game.ds_index_of("as"), 2u);

    test::capture()->clear();
    EXPECT_FALSE(game.select_specific_ds(3));
    EXPECT_TRUE(test::capture()->contains(Log::Error, "No destination server at index 3 for application 33"));
    EXPECT_TRUE(game.watchesDestination(0x0A010101, 17));

    // Voice calls pass only while a server is chosen.
    const std::string invite = "INVITE sip:x SIP/2.0\r\nCall-ID: v\r\n\r\n";
    EXPECT_EQ(game.filterOutbound({0x0A000001, 6250}, invite), UdpVerdict::Pass);
    game.reset();
    EXPECT_FALSE(game.specific_ds_enabled());
    EXPECT_EQ(game.specific_ds_alias(), "us");
    EXPECT_FALSE(game.watchesDestination(0x0A010101, 17));
    EXPECT_EQ(game.filterOutbound({0x0A000001, 6250}, invite), std::nullopt);

    // Stored values come back through the registry's signal; the blocked set waits for a selection.
    emit game.new_property_from_disk_created("use_specific_ds", "true");
    emit game.new_property_from_disk_created("Specific_ds_alias", "xx");
    EXPECT_TRUE(game.specific_ds_enabled());
    EXPECT_EQ(game.specific_ds_alias(), "us");
    EXPECT_FALSE(game.watchesDestination(0x0A010101, 17));
}

} // namespace
} // namespace tarnova

namespace tarnova {
namespace {

class Recent : public Registry {
protected:
    void SetUp() override {
        Registry::SetUp();
        RegistryInitialData data;
        data.apps = {definition(5), definition(33), definition(7), definition(8)};
        load(data);
        for (int32_t id : {5, 33}) {
            app(id)->switch_to_dynamic_fs_continent(4);
            app(id)->enable();
        }
        app(7)->switch_to_static_fs(1);
    }
    App* app(int32_t id) { return registry->get_app(libtarnova::AppID(id)); }
    std::string stored() { return storage->state.recent_apps.read().toString().toStdString(); }
};

TEST_F(Recent, ListsFollowUseAndState) {
    storage->state.recent_apps.write(QStringLiteral("33,,abc,999,7"));
    RecentApps recent(storage.get());
    QSignalSpy changed(&recent, &RecentApps::changed);
    recent.load(*registry);
    EXPECT_EQ(changed.count(), 1);
    std::vector<int32_t> order;
    recent.for_each([&order](App& a) {
        order.push_back(a.id().value);
        return true;
    });
    EXPECT_EQ(order, (std::vector<int32_t>{33, 5, 7})); // 5 is on and was never used: it joins the end of its list

    recent.touch(*app(33));
    EXPECT_EQ(changed.count(), 1); // already first: no signal, no save
    recent.touch(*app(8));
    EXPECT_EQ(stored(), "33,5,8,7");
    recent.touch(*app(5));
    EXPECT_EQ(stored(), "5,33,8,7");
    app(5)->disable();
    recent.update_app_state(*app(5));
    EXPECT_EQ(stored(), "33,5,8,7");
    EXPECT_TRUE(recent.remove(*app(8)));
    EXPECT_FALSE(recent.remove(*app(8)));
    EXPECT_EQ(stored(), "33,5,7");

    RecentAppsContext context;
    context.registry = [this] { return registry.get(); };
    context.isRunning = [] { return true; };
    context.networkMapCompleted = [] { return false; };
    std::vector<std::function<void(bool)>> waiting;
    context.pingForApp = [&waiting](App&, QObject*, std::function<void(bool)> handler) {
        waiting.push_back(std::move(handler));
    };
    RecentAppsController controller(&recent, context);
    const QJsonArray array = controller.recentApps();
    ASSERT_EQ(array.size(), 3);
    EXPECT_EQ(array[0].toObject()["icon"].toString(), "image://appicon/33");
    EXPECT_EQ(array[0].toObject()["routeSelection"].toString(), "auto");
    EXPECT_EQ(array[2].toObject()["routeSelection"].toString(), "manual");
    EXPECT_FALSE(array[1].toObject()["enabled"].toBool());
    EXPECT_FALSE(controller.getAppEnabled(8)); // not listed

    // Switching on waits for the network map, then enables whatever its result.
    EXPECT_TRUE(controller.setAppEnabled(5, true));
    EXPECT_FALSE(app(5)->is_enabled());
    ASSERT_EQ(waiting.size(), 1u);
    waiting[0](false);
    EXPECT_TRUE(app(5)->is_enabled());
    EXPECT_FALSE(controller.setAppEnabled(8, true));
    EXPECT_TRUE(controller.setAppEnabled(33, false));
    EXPECT_FALSE(app(33)->is_enabled());

    QSignalSpy refreshed(&controller, &RecentAppsController::recentAppsChanged);
    app(7)->switch_to_dynamic_fs_continent(1);
    EXPECT_EQ(refreshed.count(), 1);
}

} // namespace
} // namespace tarnova

namespace tarnova {
namespace {

TEST(AppFactory, MakesEachHandlerOnceWithItsRules) {
    AppFactory factory;
    factory.datacenters = std::make_shared<Datacenters>();
    AppDefinition d;
    d.id = libtarnova::AppID(33);
    factory.rules[d.id].rules =
        parseAppRules(33, "proxify { file: ow.exe; }", factory.datacenters, std::make_shared<IpGroupTable>());
    QObject parent;
    App* first = factory.make_app(d, &parent);
    App* second = factory.make_app(d, &parent);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->parent(), &parent);
    EXPECT_TRUE(first->rules());
    EXPECT_FALSE(second->rules()); // the rules went to the first
    EXPECT_NE(dynamic_cast<Overwatch*>(second), nullptr);

    factory.rules[libtarnova::AppID(34)].failed = true;
    d.id = libtarnova::AppID(34);
    EXPECT_EQ(factory.make_app(d, &parent), nullptr);
    d.id = libtarnova::AppID(35);
    EXPECT_EQ(factory.make_app(d, &parent), nullptr);
}

TEST_F(Registry, CommunityServerLoadingStopsAtADuplicate) {
    RegistryInitialData data;
    data.apps = {definition(10)};
    CommunityServer good;
    good.id = libtarnova::CommunityServerID(1);
    good.original_app_id = libtarnova::AppID(10);
    good.proxy_rules = "proxify { file: a.exe; }";
    CommunityServer broken = good;
    broken.id = libtarnova::CommunityServerID(2);
    broken.proxy_rules = "pass tcp udp {}";
    CommunityServer duplicate = good;
    CommunityServer after = good;
    after.id = libtarnova::CommunityServerID(3);
    data.community_servers = {good, broken, duplicate, after};
    test::capture()->clear();
    load(data);
    EXPECT_TRUE(registry->get_community_server(libtarnova::CommunityServerID(1)));
    EXPECT_FALSE(registry->get_community_server(libtarnova::CommunityServerID(2)));
    EXPECT_FALSE(registry->get_community_server(libtarnova::CommunityServerID(3)));
    EXPECT_TRUE(test::capture()->contains(
        Log::Error, "[AppsRegistry] Invalid community server 2 rules: Protocol has been already defined"));
    EXPECT_TRUE(test::capture()->contains(Log::Warning, "[AppsRegistry] Ignoring duplicate community server #1"));
    EXPECT_FALSE(test::capture()->contains(Log::Debug, "[AppsRegistry] Loading community servers done"));
}

TEST(App, OptimizedPingTakesTheFirstLowestTotal) {
    auto env = std::make_shared<AppEnvironment>();
    std::map<int32_t, FinalServerInfo> servers{{1, {1, "a", "a", "g", "DE", 4, false}},
                                               {2, {2, "b", "b", "g", "US", 1, false}},
                                               {3, {3, "c", "c", "g", "DE", 4, false}}};
    env->findFinalServer = [&servers](int32_t id) -> std::optional<FinalServerInfo> {
        auto found = servers.find(id);
        return found == servers.end() ? std::nullopt : std::optional(found->second);
    };
    std::map<int32_t, int> asked;
    env->bestPingForRule = [&asked](const RouteRequest&, int32_t fs) -> std::optional<int32_t> {
        ++asked[fs];
        if (fs == 3) {
            return std::nullopt; // no measured route
        }
        return fs == 1 ? 20 : 5;
    };
    AppDefinition d;
    d.id = libtarnova::AppID(6);
    d.allowed_fs_ids = {1, 2, 3};
    auto dc = std::make_shared<Datacenter>();
    dc->id = 4;
    dc->set_final_server_pings({{1, 10}, {2, 25}, {3, 1}, {3, 2}, {9, 0}});
    d.datacenters = {dc};
    App app(d, nullptr, std::nullopt, env);

    RouteRequest request = app.route_request_params(std::nullopt);
    EXPECT_EQ(request.datacenter_pings.size(), 1u);
    auto best = app.optimized_ping_params(request);
    ASSERT_TRUE(best);
    EXPECT_EQ(*best, (std::pair<int32_t, int32_t>{1, 30})); // 20 + 10 and 5 + 25 tie: the first met stays
    EXPECT_EQ(asked[3], 2);                                 // asked again for every pair that names it
    EXPECT_EQ(asked[1], 1);

    request.continent = 1;
    best = app.optimized_ping_params(request);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->first, 2);

    request.allowed_fs_ids.clear();
    EXPECT_FALSE(app.optimized_ping_params(request));
}

} // namespace
} // namespace tarnova
