#include "interception/proxify_verdict.h"

#include "local_server_fixture.h"

#include <libtarnova/ip_group.h>

#include <gtest/gtest.h>

namespace tarnova::test {
namespace {

using boost::asio::ip::make_address;

std::shared_ptr<InterceptionRule> makeRule(uint8_t kind, std::function<void(InterceptionRule&)> change = {}) {
    auto r = std::make_shared<InterceptionRule>();
    r->kind = kind;
    if (change) {
        change(*r);
    }
    return r;
}

std::shared_ptr<FakeApp> makeApp(int32_t id, std::vector<std::wstring> names, InterceptionRuleList rules) {
    auto app = std::make_shared<FakeApp>();
    app->app_id = id;
    app->names = std::move(names);
    app->rules = std::make_shared<InterceptionRuleList>(std::move(rules));
    return app;
}

ConnectionInfo flow(uint8_t protocol, const char* remote, uint16_t remote_port = 443, uint16_t local_port = 50000) {
    const auto r = make_address(remote);
    return ConnectionInfo(protocol, local_port, remote_port, r.is_v4() ? make_address("10.0.0.2") : make_address("::1"),
                          r);
}

ProxyConnOwner process(const wchar_t* name) {
    ProxyConnOwner o;
    o.pid = 321;
    o.name = name;
    return o;
}

struct Verdict {
    uint8_t kind;
    const InterceptedApp* app = nullptr;
    std::shared_ptr<const InterceptionRule> rule;
    bool special = false;
};

Verdict decide(const ProxifyVerdict& v, const ConnectionInfo& key, const wchar_t* name) {
    Verdict out{};
    out.kind = v.connection_verdict(key, process(name), out.app, out.rule, out.special);
    return out;
}

std::shared_ptr<libtarnova::IpGroup> group(uint32_t low, uint32_t high) {
    auto g = std::make_shared<libtarnova::IpGroup>();
    g->min_address = low;
    g->max_address = high;
    g->subnets.push_back({0xFFFFFF00u, {low & 0xFFFFFF00u}});
    return g;
}

uint32_t v4(const char* text) {
    return make_address(text).to_v4().to_uint();
}

TEST(ProxifyVerdict, SpecialRangesAndUnknownProcesses) {
    const auto app = makeApp(1, {L"game.exe"}, {makeRule(rule_proxify)});
    ProxifyVerdict verdict(false);
    const std::vector<const InterceptedApp*> apps{app.get()};
    verdict.cache.recache_app_file_names(&apps);

    for (const char* special : {"10.0.0.5", "::ffff:10.0.0.5", "192.168.1.20", "fe80::1"}) {
        const Verdict v = decide(verdict, flow(6, special), L"game.exe");
        EXPECT_EQ(v.kind, rule_pass) << special;
        EXPECT_TRUE(v.special) << special;
        EXPECT_EQ(v.app, nullptr);
    }
    const Verdict stranger = decide(verdict, flow(6, "203.1.1.1"), L"browser.exe");
    EXPECT_EQ(stranger.kind, rule_pass);
    EXPECT_FALSE(stranger.special);
    EXPECT_EQ(stranger.app, nullptr);
    EXPECT_FALSE(stranger.rule);

    const Verdict game = decide(verdict, flow(6, "203.1.1.1"), L"game.exe");
    EXPECT_EQ(game.kind, rule_proxify);
    EXPECT_EQ(game.app, app.get());
    EXPECT_EQ(game.rule, app->rules->front());

    ProxifyVerdict wider(true);
    wider.cache.recache_app_file_names(&apps);
    EXPECT_EQ(decide(wider, flow(6, "192.168.1.20"), L"game.exe").kind, rule_proxify);
    EXPECT_TRUE(capture()->contains(Log::Debug, "[Proxy] Do not ignore 192.168.0.0/16"));
}

TEST(ProxifyVerdict, AppsAndRulesDecideInOrder) {
    capture()->clear();
    auto logging_only = makeApp(1, {L"shared.exe"}, {makeRule(rule_log_conn)});
    auto dropper = makeApp(2, {L"shared.exe"}, {makeRule(rule_drop)});
    auto watcher = makeApp(3, {L"watch.exe"}, {makeRule(rule_proxify)});
    watcher->watched = [](const auto& a, uint8_t protocol) { return protocol == 17 && a == make_address("203.9.9.9"); };
    auto no_ipv6 = makeApp(4, {L"v4only.exe"}, {makeRule(rule_proxify)});
    no_ipv6->ipv6 = false;
    ProxifyVerdict verdict(false);
    const std::vector<const InterceptedApp*> apps{logging_only.get(), dropper.get(), watcher.get(), no_ipv6.get()};
    verdict.cache.recache_app_file_names(&apps);

    const Verdict shared = decide(verdict, flow(6, "203.1.1.1"), L"shared.exe");
    EXPECT_EQ(shared.kind, rule_drop);
    EXPECT_EQ(shared.app, dropper.get()) << "an app whose first matching rule only logs is passed over";

    const Verdict watched = decide(verdict, flow(17, "203.9.9.9"), L"watch.exe");
    EXPECT_EQ(watched.kind, rule_drop);
    EXPECT_EQ(watched.app, nullptr) << "a watched destination is dropped without app and rule";
    EXPECT_TRUE(capture()->contains(Log::Debug, "[Proxy] Dropped outbound connection of \"watch.exe\" (PID: 321)"));
    EXPECT_EQ(decide(verdict, flow(6, "203.9.9.9"), L"watch.exe").kind, rule_proxify);

    const Verdict v6 = decide(verdict, flow(6, "2a00:1450::1"), L"v4only.exe");
    EXPECT_EQ(v6.kind, rule_pass);
    EXPECT_EQ(v6.app, no_ipv6.get()) << "the rule decided, so app and rule are set";
    size_t warnings = 0;
    for (const auto& [level, text] : capture()->take()) {
        warnings += level == Log::Warning && text == "[Proxy] Connection [TCP] ::1:50000 -> 2a00:1450::1:443 of "
                                                     "v4only.exe (pid 321) won't be proxified because FS cannot "
                                                     "proxify IPv6";
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(decide(verdict, flow(6, "::ffff:203.1.1.1"), L"v4only.exe").kind, rule_proxify)
        << "a mapped IPv4 destination is not IPv6";
}

TEST(ProxifyVerdict, RuleConditions) {
    auto dc = std::make_shared<InterceptionDatacenter>();
    dc->lowest = v4("203.0.0.0");
    dc->highest = v4("203.0.0.255");
    dc->masks = {{0xFFFFFFFFu, 0}};
    auto dc_masked = std::make_shared<InterceptionDatacenter>();
    dc_masked->lowest = v4("204.0.0.0");
    dc_masked->highest = v4("204.0.255.255");
    dc_masked->masks = {{0xFFFFFF00u, v4("204.0.7.0")}, {0xFFFFFFFFu, v4("204.0.9.9")}};
    auto prefixes = std::make_shared<IpPrefixSet>();
    prefixes->add("198.51.0.0/16", 0, false);
    prefixes->add("2001:db9::/32", 0, false);
    auto domains = std::make_shared<DomainAddresses>();
    domains->ipv4.insert(v4("185.5.5.5"));
    const auto groups =
        std::vector<std::shared_ptr<const libtarnova::IpGroup>>{group(v4("185.7.7.0"), v4("185.7.7.255"))};

    struct Case {
        const char* name;
        std::shared_ptr<InterceptionRule> rule;
        ConnectionInfo key;
        bool matches;
    };
    auto local_ports = std::make_shared<std::vector<PortRange>>(std::vector<PortRange>{{27000, 27100, {27015}}});
    const std::vector<Case> cases = {
        {"excepted local port", makeRule(rule_proxify, [&](auto& r) { r.local_ports = local_ports; }),
         flow(17, "185.1.1.1", 3074, 27015), false},
        {"next local port", makeRule(rule_proxify, [&](auto& r) { r.local_ports = local_ports; }),
         flow(17, "185.1.1.1", 3074, 27016), true},
        {"remote port range",
         makeRule(rule_proxify,
                  [](auto& r) {
                      r.remote_ports = {{3074, 3075, {}}};
                  }),
         flow(17, "185.1.1.1", 3076), false},
        {"log_err never matches", makeRule(rule_log_err), flow(6, "185.1.1.1"), false},
        {"protocol",
         makeRule(rule_proxify,
                  [](auto& r) {
                      r.flags |= InterceptionRule::flag_protocol;
                      r.protocol = 17;
                  }),
         flow(6, "185.1.1.1"), false},
        {"IPv4 only", makeRule(rule_proxify, [](auto& r) { r.flags = InterceptionRule::flag_ipv4; }),
         flow(6, "2a00::1"), false},
        {"launcher rule without the setting",
         makeRule(rule_proxify, [](auto& r) { r.attributes = InterceptionRule::attribute_launcher; }),
         flow(6, "185.1.1.1"), false},
        {"remote prefix", makeRule(rule_proxify, [&](auto& r) { r.remote_ip = prefixes; }), flow(6, "198.51.3.3"),
         true},
        {"outside remote prefix", makeRule(rule_proxify, [&](auto& r) { r.remote_ip = prefixes; }),
         flow(6, "198.52.3.3"), false},
        {"IPv6 remote prefix", makeRule(rule_proxify, [&](auto& r) { r.remote_ip = prefixes; }), flow(6, "2001:db9::5"),
         true},
        {"domain address",
         makeRule(rule_proxify,
                  [](auto& r) {
                      r.domain_names =
                          std::make_shared<std::vector<std::string>>(std::vector<std::string>{"game.example"});
                  }),
         flow(6, "185.5.5.5"), true},
        {"other domain address",
         makeRule(rule_proxify,
                  [](auto& r) {
                      r.domain_names =
                          std::make_shared<std::vector<std::string>>(std::vector<std::string>{"game.example"});
                  }),
         flow(6, "185.5.5.6"), false},
        {"file template", makeRule(rule_proxify, [](auto& r) { r.files = {FileNameTemplate(L"other*")}; }),
         flow(6, "185.1.1.1"), false},
        {"listed ip group", makeRule(rule_proxify, [&](auto& r) { r.ip_groups = groups; }), flow(6, "185.7.7.9"), true},
        {"outside the ip group", makeRule(rule_proxify, [&](auto& r) { r.ip_groups = groups; }), flow(6, "185.7.8.9"),
         false},
        {"all ip groups", makeRule(rule_proxify, [](auto& r) { r.flags |= InterceptionRule::flag_all_ip_groups; }),
         flow(6, "185.7.7.1"), true},
        {"IPv6 skips the ip groups", makeRule(rule_proxify, [&](auto& r) { r.ip_groups = groups; }), flow(6, "2a00::1"),
         true},
        {"whole data centre span", makeRule(rule_proxify, [&](auto& r) { r.datacenters = {dc}; }),
         flow(6, "203.0.0.77"), true},
        {"outside the span", makeRule(rule_proxify, [&](auto& r) { r.datacenters = {dc}; }), flow(6, "203.0.1.1"),
         false},
        {"masked pair", makeRule(rule_proxify, [&](auto& r) { r.datacenters = {dc_masked}; }), flow(6, "204.0.7.200"),
         true},
        {"exact pair", makeRule(rule_proxify, [&](auto& r) { r.datacenters = {dc_masked}; }), flow(6, "204.0.9.9"),
         true},
        {"no pair", makeRule(rule_proxify, [&](auto& r) { r.datacenters = {dc_masked}; }), flow(6, "204.0.9.10"),
         false},
        {"the app's own data centres",
         makeRule(rule_proxify, [](auto& r) { r.flags |= InterceptionRule::flag_all_datacenters; }),
         flow(6, "204.0.7.1"), true},
    };
    for (const Case& c : cases) {
        FakeApp app;
        app.domains["game.example"] = domains;
        app.dcs = {dc_masked};
        app.rules = std::make_shared<InterceptionRuleList>(InterceptionRuleList{c.rule});
        EXPECT_EQ(find_matching_rule(app, c.key, L"game.exe", groups) != nullptr, c.matches) << c.name;
    }
    // The launcher rule matches once the app proxifies its launcher; the community server's list is the app's.
    FakeApp launcher;
    launcher.launcher = true;
    launcher.rules = std::make_shared<InterceptionRuleList>(InterceptionRuleList{
        makeRule(rule_proxify, [](auto& r) { r.attributes = InterceptionRule::attribute_launcher; })});
    EXPECT_TRUE(find_matching_rule(launcher, flow(6, "185.1.1.1"), L"game.exe", groups));
    launcher.rules.reset();
    EXPECT_FALSE(find_matching_rule(launcher, flow(6, "185.1.1.1"), L"game.exe", groups));
}

TEST(AppFileNameCache, ExactNamesTemplatesAndBadPatterns) {
    capture()->clear();
    auto a = makeApp(1, {L"game.exe", L"game*.exe"}, {});
    auto b = makeApp(2, {L"game.exe", L"*"}, {});
    auto c = makeApp(3, {L"a*b*c", L"launcher*"}, {});
    std::vector<std::string> shown;
    AppFileNameCache cache;
    cache.show_error = [&](const std::string& title, const std::string& text) { shown.push_back(title + ": " + text); };
    const std::vector<const InterceptedApp*> apps{a.get(), b.get(), c.get()};
    cache.recache_app_file_names(&apps);

    AppList found;
    ASSERT_TRUE(cache.find_apps_by_file_name(L"game.exe", found));
    EXPECT_EQ(found, (AppList{a.get(), b.get()})) << "exact names only, in registry order";
    ASSERT_TRUE(cache.find_apps_by_file_name(L"game_dx12.exe", found));
    EXPECT_EQ(found, (AppList{a.get(), b.get()})) << "longest template first";
    ASSERT_TRUE(cache.find_apps_by_file_name(L"launcher.exe", found));
    EXPECT_EQ(found, (AppList{c.get(), b.get()}));
    ASSERT_TRUE(cache.find_apps_by_file_name(L"anything", found));
    EXPECT_EQ(found, (AppList{b.get()}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Error: [WinpkFilterThread] error: Multiple asterisk (*) is not supported: a*b*c");

    AppFileNameCache empty;
    empty.recache_app_file_names(nullptr);
    EXPECT_FALSE(empty.find_apps_by_file_name(L"game.exe", found));
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(capture()->contains(Log::Warning, "[Proxy] Apps registry is unavailable"));
}

} // namespace
} // namespace tarnova::test
