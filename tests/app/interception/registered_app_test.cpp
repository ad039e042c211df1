// An app of the registry, compiled from its rule text, through the verdict and the bridge-pool arguments.

#include "interception/local_server.h"
#include "interception/proxify_verdict.h"
#include "interception/registered_app.h"

#include "apps/app.h"
#include "apps/app_rules.h"
#include "dns/name_records.h"

#include <gtest/gtest.h>

namespace tarnova {
namespace {

using boost::asio::ip::make_address;

struct Registry {
    Registry(const std::string& rules,
             std::function<std::shared_ptr<domain_name_server::SniffedRecord>(const std::string&)> findDomain = {}) {
        AppDefinition d;
        d.id = libtarnova::AppID(7);
        d.name = "Game";
        d.traits.is_game = true;
        d.traits.uses_tcp = true;
        d.traits.uses_udp = true;
        d.allowed_fs_ids = {1};
        d.proxy_rules = QString::fromStdString(rules);
        auto env = std::make_shared<AppEnvironment>();
        env->findFinalServer = [](int32_t id) -> std::optional<FinalServerInfo> {
            return FinalServerInfo{id, "fs", "alias", "group", "DE", 4, false};
        };
        env->findDomain = std::move(findDomain);
        auto dcs = std::make_shared<Datacenters>();
        app =
            std::make_unique<App>(d, dcs, parseAppRules(7, d.proxy_rules, dcs, std::make_shared<IpGroupTable>()), env);
        view = std::make_unique<RegisteredApp>(*app);
        const std::vector<const InterceptedApp*> apps{view.get()};
        verdict.cache.recache_app_file_names(&apps);
    }

    uint8_t decide(uint8_t protocol, const char* remote, uint16_t port, const wchar_t* process,
                   std::shared_ptr<const InterceptionRule>* rule = nullptr) {
        ProxyConnOwner owner;
        owner.pid = 10;
        owner.name = process;
        const InterceptedApp* found = nullptr;
        std::shared_ptr<const InterceptionRule> matched;
        bool special = false;
        const uint8_t kind = verdict.connection_verdict(
            ConnectionInfo(protocol, 50000, port, make_address("10.0.0.2"), make_address(remote)), owner, found,
            matched, special);
        if (rule) {
            *rule = matched;
        }
        return kind;
    }

    std::unique_ptr<App> app;
    std::unique_ptr<RegisteredApp> view;
    ProxifyVerdict verdict{false};
};

TEST(RegisteredApp, CompiledRulesDecideThroughTheVerdict) {
    Registry registry("proxify tcp via 2 tcp { file: game.exe, game_*.exe; remote_port: 27015-27030 except "
                      "(27020); remote_ip: 185.0.0.0/8; }\n"
                      "drop udp { file: game.exe; remote_port: 3478; }\n"
                      "pass { file: game.exe; }\n");
    const auto names = registry.view->executable_names();
    EXPECT_NE(std::find(names.begin(), names.end(), L"game_*.exe"), names.end());

    std::shared_ptr<const InterceptionRule> rule;
    EXPECT_EQ(registry.decide(6, "185.1.1.1", 27015, L"game.exe", &rule), rule_proxify);
    ASSERT_TRUE(rule);
    const RouteNumbers routes = registry.view->route_numbers_for(6, rule.get());
    EXPECT_EQ(routes.tcp, 2) << "the rule's bridge numbers";
    EXPECT_EQ(routes.udp, 0);
    EXPECT_EQ(registry.decide(6, "185.1.1.1", 27015, L"game_dx12.exe"), rule_proxify) << "found by template";
    EXPECT_EQ(registry.decide(6, "185.1.1.1", 27020, L"game.exe"), rule_pass) << "excepted port";
    EXPECT_EQ(registry.decide(6, "186.1.1.1", 27015, L"game.exe"), rule_pass) << "outside remote_ip";
    EXPECT_EQ(registry.decide(17, "185.1.1.1", 3478, L"game.exe", &rule), rule_drop);
    EXPECT_EQ(registry.decide(17, "185.1.1.1", 3478, L"game_dx12.exe", &rule), rule_pass);
    EXPECT_FALSE(rule) << "no rule of the app names that process";
}

// A rule that names a domain matches the addresses the DNS server learnt for it, also those learnt after the app
// was built.
TEST(RegisteredApp, DomainRulesMatchTheAddressesTheDnsServerLearnt) {
    auto record = std::make_shared<domain_name_server::SniffedRecord>();
    record->add_ipv4({185, 60, 0, 7});
    Registry registry("proxify udp { file: game.exe; domain_name: eu.game.example; }\n",
                      [record](const std::string& name) {
                          return name == "eu.game.example" ? record : nullptr;
                      });
    EXPECT_EQ(registry.decide(17, "185.60.0.7", 5000, L"game.exe"), rule_proxify);
    EXPECT_EQ(registry.decide(17, "185.60.0.8", 5000, L"game.exe"), rule_pass);
    record->add_ipv4({185, 60, 0, 8});
    EXPECT_EQ(registry.decide(17, "185.60.0.8", 5000, L"game.exe"), rule_proxify);
}

TEST(RegisteredApp, UserSettingsReachTheBridgePoolArguments) {
    Registry registry("proxify { file: game.exe; }\n");
    RegisteredApp& view = *registry.view;
    EXPECT_FALSE(view.is_enabled());
    registry.app->switch_to_static_fs(1);
    registry.app->enable();
    EXPECT_TRUE(view.is_enabled());
    ASSERT_TRUE(registry.app->set_tcp_connection_routes(1, 1));
    std::shared_ptr<const InterceptionRule> rule;
    ASSERT_EQ(registry.decide(6, "185.1.1.1", 443, L"game.exe", &rule), rule_proxify);
    const RouteNumbers routes = view.route_numbers_for(6, rule.get());
    EXPECT_EQ(routes.tcp, 1);
    EXPECT_EQ(routes.udp, 1);

    TARNOVA_HOST_ADDRESS destination{};
    destination.set_ipv4(0xB9010101);
    ProxyConnOwner owner;
    owner.pid = 10;
    owner.name = L"game.exe";
    const auto args = make_create_connection_args(view, rule.get(), true, destination, 443, owner);
    ASSERT_TRUE(args);
    ASSERT_EQ(args->final_server_choice.index(), 1u);
    EXPECT_EQ(std::get<1>(args->final_server_choice).value, 1);
    EXPECT_EQ(std::get<libtarnova::AppID>(args->application).value, 7);
    EXPECT_EQ(args->process_information->name, "game.exe");
    EXPECT_EQ(args->tcp_routes, 1);
}

} // namespace
} // namespace tarnova
