// The road from a completed sign-in to a running session with its apps, and from an app switched on to the
// packet side's decision for that app's flows: the initial data comes from the local test service, the packet
// side is a small proxy of the test's own that keeps the judge the application object hands it.

#include "application_fixture.h"

#include "account/login_controller.h"
#include "application/proxy_control.h"
#include "apps/app.h"
#include "apps/apps_registry.h"
#include "apps/recent_apps.h"
#include "capture/flow_judge.h"
#include "dns/domain_name_server.h"
#include "dns/name_records.h"
#include "interception/packet_redirection_method.h"
#include "netifaces/connectivity_probe.h"
#include "platform/data_protection/data_protection.h"
#include "routes/network_map.h"

#include "shaper/shaper_host.h"
#include "shaper/traffic_shaper.h"
#include <libtarnova/api.h>
#include <libtarnova/network_map.h>

using namespace application_test;
using tarnova::AppStatus;
using tarnova_test_service::TestWebService;

namespace {

using boost::asio::ip::make_address;

constexpr const char* kGameRules = "proxify udp { file: game.exe; remote_ip: 185.0.0.0/8; }\n"
                                   "proxify udp { file: game.exe; domain_name: eu.game.example; }\n";

// Keeps the judge of its epoch, as the packet side would take it.
class JudgeKeepingProxy : public tarnova::ProxyControl {
public:
    explicit JudgeKeepingProxy(std::shared_ptr<tarnova::FlowJudge> judge) : judge(std::move(judge)) {}
    bool start(tarnova::DivertDriver) override { return true; }
    void stop() override {
        QTimer::singleShot(0, this, [this]() { emit stopped(); });
    }
    void stopForDestruction() override {}

    std::shared_ptr<tarnova::FlowJudge> judge;
};

class NetworkMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        logCapture()->clear();
        for (std::size_t i = 0; i <= tarnova::ErrorInterface::kMaxQueuedDialogs; ++i) {
            tarnova::ErrorInterface::instance()->dismissed();
        }
        // The interface model's connectivity probes stay on this machine.
        tarnova::ConnectivityProbe::setTargets({"127.0.0.1", "::1", 9});
        tarnova::resetPacketRedirectionDetection();
        auto& probes = tarnova::redirectionProbes();
        probes.network_admin_rights = [] { return true; };
        probes.tap_device = [] { return true; };
        probes.netfilter_socket = [] { return true; };
        probes.reboot_pending = [] { return false; };

        tarnova_test::InitialDataBuilder data;
        data.add_city(1, "Frankfurt", "DE");
        data.add_datacenter(10, 1, {{"10.0.0.0", 8}});
        data.add_final(101);
        data.add_app(1, {101}).set_proxy_rules(kGameRules);
        data.add_app(2, {101}).set_proxy_rules("proxify { file: broken.exe; remote_port: 99999999; }\n");
        data.add_app(3, {101});
        data.add_bridge(1);
        data.add_fs_to_bridge(101, 1, 10);
        service.set_initial_data(data.serialize());
        accounts.set_account_reply(account_test::kEmail, account_test::accountReply());
        run = std::make_unique<AppRun>(
            std::vector<std::string>{"--skip-update", "--ws", "localhost:" + std::to_string(service.port())});
        ASSERT_TRUE(run->opened);
        QSignalSpy started(run->app.get(), &TarnovaApp::started);
        run->init();
        ASSERT_TRUE(waitFor([&] { return started.count() == 1; }, 10000));
        run->app->setProxyFactory([this]() {
            auto proxy = std::make_shared<JudgeKeepingProxy>(run->app->flowJudge());
            proxies.push_back(proxy);
            return proxy;
        });
        protection = std::make_shared<tarnova::platform::DataProtection>(
            QDir(run->folderPath()).filePath("protection.key").toStdString(),
            tarnova::platform::DataProtection::Binding{1000, "m-1"});
    }

    void TearDown() override {
        controller.reset();
        run.reset();
        tarnova::resetPacketRedirectionDetection();
    }

    // Signs in and returns the session's initial data, as the user interface receives it.
    QSharedPointer<tarnova::InitialData> signIn() {
        controller = std::make_unique<tarnova::LoginController>();
        controller->setDataProtection(protection);
        QSignalSpy succeeded(controller.get(), &tarnova::LoginController::loginSuccessful);
        EXPECT_TRUE(controller->startLogin(account_test::kEmail, account_test::kPassword, true));
        if (!waitFor([&] { return succeeded.count() == 1; }, 30000)) {
            return {};
        }
        return succeeded.first().at(0).value<QSharedPointer<tarnova::InitialData>>();
    }

    // Signs in and starts the network map until the apps are loaded.
    bool startSession() {
        auto data = signIn();
        if (!data) {
            return false;
        }
        QSignalSpy loaded(run->app.get(), &TarnovaApp::appsLoaded);
        if (!run->app->startNetworkMap(data)) {
            return false;
        }
        return waitFor([&] { return loaded.count() == 1; }, 10000);
    }

    tarnova::App* sessionApp(int32_t id) const { return run->app->appsRegistry()->get_app(libtarnova::AppID(id)); }

    // The judge's rule for a UDP flow of the process to the address; null when none decides it.
    static std::shared_ptr<const tarnova::InterceptionRule> ruleFor(tarnova::FlowJudge& judge, const wchar_t* process,
                                                                    const char* remote) {
        tarnova::ProxyConnOwner owner;
        owner.pid = 4242;
        owner.name = process;
        std::vector<const tarnova::InterceptedApp*> apps;
        judge.apps_of(owner, apps);
        const tarnova::ConnectionInfo key(17, 50000, 27015, make_address("10.1.0.2"), make_address(remote));
        for (const auto* candidate : apps) {
            if (auto rule = judge.matching_rule(*candidate, key, owner)) {
                return rule;
            }
        }
        return nullptr;
    }

    TestWebService service{account_test::accountScenario()};
    tarnova_test_service::AccountService accounts{service, account_test::accountScenario()};
    std::unique_ptr<AppRun> run;
    std::shared_ptr<tarnova::platform::DataProtection> protection;
    std::unique_ptr<tarnova::LoginController> controller;
    std::vector<std::shared_ptr<JudgeKeepingProxy>> proxies;
};

TEST_F(NetworkMapTest, SignInToRunningLoadsTheSessionAppsAndLeavesOutAppsWhoseRulesFail) {
    TarnovaApp& app = *run->app;
    QSignalSpy afterLogin(&app, &TarnovaApp::startNetworkMapAfterLogin);
    auto data = signIn();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->apps.size(), 3);
    QSignalSpy loaded(&app, &TarnovaApp::appsLoaded);
    ASSERT_TRUE(app.startNetworkMap(data));
    EXPECT_FALSE(app.startNetworkMap(data)) << "one network-map start per session";
    EXPECT_TRUE(app.networkMapTaskRunning());
    ASSERT_TRUE(waitFor([&] { return loaded.count() == 1 && !app.networkMapTaskRunning(); }, 10000));
    EXPECT_EQ(afterLogin.count(), 1);
    EXPECT_EQ(app.status(), AppStatus::network_map);
    ASSERT_NE(app.findCity(1), nullptr) << "the cities are the session's now";
    EXPECT_EQ(app.findCity(1)->name, "Frankfurt");
    EXPECT_TRUE(data->cities.empty());

    ASSERT_NE(app.appsRegistry(), nullptr);
    EXPECT_NE(sessionApp(1), nullptr);
    EXPECT_EQ(sessionApp(2), nullptr) << "rules that do not compile leave the app out";
    EXPECT_NE(sessionApp(3), nullptr) << "an app without rules is made without them";
    EXPECT_EQ(linesWith("Error parsing app #2 rules: ").size(), 1u);
    EXPECT_EQ(sessionApp(1)->category(), "Game") << "the initial data's record made the app";

    app.onInitialNetworkMapDone(true);
    EXPECT_EQ(app.status(), AppStatus::running);
    const std::vector<std::string> expected = {"App status: login", "App status: loading_apps",
                                               "App status: network_map", "App status: running"};
    EXPECT_EQ(linesWith("App status: "), expected);

    // Switching a recent app on moves it to the front of the switched-on ones.
    ASSERT_NE(app.recentApps(), nullptr);
    app.recentApps()->add(*sessionApp(3), false);
    app.recentApps()->add(*sessionApp(1), false);
    auto recent = [&app]() {
        std::vector<std::pair<int32_t, bool>> listed;
        app.recentApps()->for_each([&](tarnova::App& a) {
            listed.emplace_back(a.id().value, a.is_enabled());
            return true;
        });
        return listed;
    };
    EXPECT_EQ(recent(), (std::vector<std::pair<int32_t, bool>>{{3, false}, {1, false}}));
    sessionApp(1)->switch_to_static_fs(101);
    sessionApp(1)->enable();
    EXPECT_EQ(recent(), (std::vector<std::pair<int32_t, bool>>{{1, true}, {3, false}}));
    sessionApp(1)->disable();
    EXPECT_EQ(recent(), (std::vector<std::pair<int32_t, bool>>{{1, false}, {3, false}}));

    // The sign-out releases the session's apps and starts the next client base.
    QSignalSpy restarted(&app, &TarnovaApp::restarted);
    app.logout(false);
    ASSERT_TRUE(waitFor([&] { return restarted.count() == 1; }, 10000));
    EXPECT_EQ(app.appsRegistry(), nullptr);
    EXPECT_EQ(app.recentApps(), nullptr);
    EXPECT_EQ(app.findCity(1), nullptr);
}

// The session's own view of the relay network comes from the servers the sign-in delivered and asks the
// session's core library; the sign-out releases it, and a copy kept elsewhere answers nothing any more.
TEST_F(NetworkMapTest, TheSessionsNetworkMapLivesFromTheNetworkMapStartToTheSignOut) {
    TarnovaApp& app = *run->app;
    EXPECT_EQ(app.networkMap(), nullptr);
    auto data = signIn();
    ASSERT_TRUE(data);
    ASSERT_TRUE(app.startNetworkMap(data));
    const std::shared_ptr<tarnova::NetworkMap> map = app.networkMap();
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(app.startNetworkMap(data));
    EXPECT_EQ(app.networkMap(), map) << "one map per session";

    const auto bridge = map->find_bridge_server(libtarnova::BridgeServerID(1));
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->name, "bs-1");
    EXPECT_EQ(bridge->addresses.front().to_string(), "127.0.0.1");
    ASSERT_NE(map->find_final_server_by_name("f101"), nullptr);
    EXPECT_EQ(map->find_final_server_by_name("f101")->id, 101);
    EXPECT_EQ(map->find_ping_from_bs_to_fs(libtarnova::BridgeServerID(1), libtarnova::FinalServerID(101)),
              libtarnova::Ping{10});

    QSignalSpy restarted(&app, &TarnovaApp::restarted);
    app.logout(false);
    ASSERT_TRUE(waitFor([&] { return restarted.count() == 1; }, 10000));
    EXPECT_EQ(app.networkMap(), nullptr);
    EXPECT_EQ(map->find_ping_from_bs_to_fs(libtarnova::BridgeServerID(1), libtarnova::FinalServerID(101)),
              std::nullopt);
    EXPECT_NE(map->find_bridge_server(libtarnova::BridgeServerID(1)), nullptr);

    // The next session gets a map of its own.
    auto next = signIn();
    ASSERT_TRUE(next);
    ASSERT_TRUE(app.startNetworkMap(next));
    EXPECT_NE(app.networkMap(), nullptr);
    EXPECT_NE(app.networkMap(), map);
}

// An enabled app on a static final server asks the session's network map for routes after the first measurement:
// without client pings to the bridges the core library offers none and the user is told; once a bridge answered,
// the server has routes again.
TEST_F(NetworkMapTest, AppsAskTheSessionsNetworkMapWhetherTheirServerHasRoutes) {
    TarnovaApp& app = *run->app;
    ASSERT_TRUE(startSession());
    tarnova::App* game = sessionApp(1);
    game->switch_to_static_fs(101);
    ASSERT_TRUE(game->set_udp_connection_routes(1, 1));
    game->enable();
    QSignalSpy unavailable(tarnova::ErrorInterface::instance(), &tarnova::ErrorInterface::displayFsUnavailable);
    EXPECT_TRUE(game->static_fs_has_no_routes());
    app.onInitialNetworkMapDone(true);
    ASSERT_EQ(unavailable.count(), 1);
    EXPECT_EQ(unavailable.at(0).at(0).toInt(), 1);
    EXPECT_FALSE(linesWith("Cannot get best initial routes: ").empty());

    auto api = app.clientBase()->api();
    app.clientBase()->run_in_io_thread([api] {
        auto map = api->get_nullable_network_map();
        map->bridges.at(libtarnova::BridgeServerID(1))->interface_pings[libtarnova::NetworkInterfaceID(0)] = {
            libtarnova::Ping{15}, std::nullopt};
    });
    EXPECT_FALSE(game->static_fs_has_no_routes());
    const auto routes = app.networkMap()->get_best_initial_routes_for_app(*game, libtarnova::FinalServerID(101),
                                                                          libtarnova::Port(50000));
    ASSERT_EQ(routes.size(), 1u);
    ASSERT_EQ(routes.begin()->second.size(), 1u) << "two asked for, one bridge to offer";
    EXPECT_EQ(routes.begin()->second[0].bridges.at(0)->id.value, 1);
    game->disable();
}

// Optimising an app makes the packet side relay its flows: the judge of the proxy epoch knows the registry's
// apps, reads their switches live and matches the names the session's DNS server learnt.
TEST_F(NetworkMapTest, TheProxyEpochJudgesFlowsByTheSessionApps) {
    TarnovaApp& app = *run->app;
    ASSERT_TRUE(startSession());
    ASSERT_TRUE(app.startProxy());
    ASSERT_EQ(proxies.size(), 1u);
    ASSERT_TRUE(proxies[0]->judge);
    tarnova::FlowJudge& judge = *proxies[0]->judge;

    EXPECT_EQ(ruleFor(judge, L"game.exe", "185.1.1.1"), nullptr) << "an app that is off relays nothing";
    sessionApp(1)->switch_to_static_fs(101);
    sessionApp(1)->enable();
    auto rule = ruleFor(judge, L"game.exe", "185.1.1.1");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->kind, tarnova::rule_proxify);
    EXPECT_EQ(ruleFor(judge, L"game.exe", "186.1.1.1"), nullptr) << "outside the rule's addresses";
    EXPECT_EQ(ruleFor(judge, L"browser.exe", "185.1.1.1"), nullptr) << "a process of no app";

    // A name the DNS server has learnt addresses for, also after the proxy started.
    EXPECT_EQ(ruleFor(judge, L"game.exe", "93.184.216.34"), nullptr);
    auto record = app.domainNameServer()->find_domain("eu.game.example");
    ASSERT_TRUE(record);
    record->add_ipv4({93, 184, 216, 34});
    rule = ruleFor(judge, L"game.exe", "93.184.216.34");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->kind, tarnova::rule_proxify);

    sessionApp(1)->disable();
    EXPECT_EQ(ruleFor(judge, L"game.exe", "185.1.1.1"), nullptr);

    app.stopProxy(false);
    ASSERT_TRUE(waitFor([&] { return app.proxy() == nullptr; }, 5000));
    EXPECT_EQ(app.flowJudge(), nullptr) << "the judge belongs to its epoch";
}

TEST_F(NetworkMapTest, AProxyStartedBeforeTheAppsAreLoadedJudgesNoFlow) {
    TarnovaApp& app = *run->app;
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(app.startProxy());
    ASSERT_EQ(proxies.size(), 1u);
    EXPECT_EQ(proxies[0]->judge, nullptr);
}

// The choices of one session are stored; when the next session's data no longer has the chosen server, the
// user is told which one went, once.
TEST_F(NetworkMapTest, AStoredServerMissingFromTheNextSessionIsReportedAsRemoved) {
    TarnovaApp& app = *run->app;
    ASSERT_TRUE(startSession());
    sessionApp(1)->switch_to_static_fs(101);
    sessionApp(1)->enable();
    QSignalSpy restarted(&app, &TarnovaApp::restarted);
    app.logout(false);
    ASSERT_TRUE(waitFor([&] { return restarted.count() == 1; }, 10000));

    tarnova_test::InitialDataBuilder data;
    data.add_city(1, "Frankfurt", "DE");
    data.add_final(102);
    data.add_app(1, {102}).set_proxy_rules(kGameRules);
    data.add_bridge(1);
    data.add_fs_to_bridge(102, 1, 10);
    service.set_initial_data(data.serialize());
    QSignalSpy removed(tarnova::ErrorInterface::instance(), &tarnova::ErrorInterface::displayFsRemoved);
    ASSERT_TRUE(startSession());
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 1);
    EXPECT_EQ(removed.at(0).at(2).toString(), "Game");
    EXPECT_EQ(removed.at(0).at(3).toString(), "fs-101");
    EXPECT_EQ(removed.at(0).at(4).toString(), "DE");
    EXPECT_EQ(linesWith("Region 'fs-101' removed for app #1").size(), 1u);
    EXPECT_FALSE(sessionApp(1)->is_enabled());
}

// Each client base has a shaper of its own, announced before the base is; it reads the user's stored switch.
TEST_F(NetworkMapTest, EachClientBaseGetsATrafficShaperOfItsOwn) {
    TarnovaApp& app = *run->app;
    ASSERT_NE(app.shaperHost(), nullptr);
    const auto first = app.shaperHost()->current();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->is_enabled());
    run->storage->trafficShaper.is_enabled.write(true);

    std::vector<std::string> order;
    QObject::connect(&app, &TarnovaApp::trafficShaperLoaded, &app, [&] { order.push_back("shaper"); });
    QObject::connect(&app, &TarnovaApp::restarted, &app, [&] { order.push_back("restarted"); });
    ASSERT_TRUE(signIn());
    app.logout(false);
    ASSERT_TRUE(waitFor([&] { return !order.empty() && order.back() == "restarted"; }, 10000));
    EXPECT_EQ(order, (std::vector<std::string>{"shaper", "restarted"}));
    const auto second = app.shaperHost()->current();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->is_enabled()) << "the new shaper starts from the stored switch";
}

TEST_F(NetworkMapTest, QuitDuringTheNetworkMapStartEndsWithinTheBound) {
    TarnovaApp& app = *run->app;
    app.setQuitDeadline(10000);
    auto data = signIn();
    ASSERT_TRUE(data);
    ASSERT_TRUE(app.startNetworkMap(data));
    QTimer::singleShot(0, &app, [&app]() { app.requestQuit(false); });
    QElapsedTimer timer;
    timer.start();
    QApplication::exec();
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(app.quitRequested());
    EXPECT_EQ(app.appsRegistry(), nullptr);
    EXPECT_TRUE(linesWith("did not finish in time").empty());
}

} // namespace
