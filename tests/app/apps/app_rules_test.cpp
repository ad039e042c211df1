// One app's rule text compiled into the rules the packet side walks and the settings taken from them.

#include "apps/app_rules.h"

#include <gtest/gtest.h>

namespace tarnova {
namespace {

AppRules compile(const std::string& text, const AppRulesOptions& options = {}) {
    return parseAppRules(42, QString::fromStdString(text), std::make_shared<Datacenters>(),
                         std::make_shared<IpGroupTable>(), options);
}

std::string errorOf(const std::string& text) {
    try {
        compile(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(AppRules, SettingsTakenFromTheRules) {
    const AppRules rules = compile("define { x: a.exe; }\n"
                                   "default { semi_auto_fs: true; tcp_bridges: 2; }\n"
                                   "[launcher enabled] proxify tcp { file: $x, b*.exe; domain_name: *.a.com; }\n"
                                   "[off] pass { file: off.exe; domain_name: off.org; }\n"
                                   "[launcher] drop udp { file: a.exe; }\n"
                                   "[dns] redirect *.cdn.com to 10.1.2.3;\n"
                                   "[dns] redirect host.com to other.host;\n"
                                   "logconnection { duration: 5m; }\n"
                                   "frobnicate { }\n"
                                   "[cdn] redirect dl.game.com to mirror.net;\n"
                                   "[launcher]");
    ASSERT_TRUE(rules.route_defaults);
    EXPECT_EQ(rules.route_defaults->tcpBridges, 2);
    EXPECT_EQ(rules.semi_auto_fs, true);
    EXPECT_TRUE(rules.has_log_connection_rules);
    EXPECT_TRUE(rules.launcher_supported);
    EXPECT_FALSE(rules.launcher_default); // the last rule with the attribute says so
    EXPECT_EQ(rules.file_templates, (std::set<std::string>{"a.exe", "b*.exe", "off.exe"}));
    EXPECT_EQ(rules.domain_names, (std::unordered_set<std::string>{"*.a.com", "off.org"}));
    ASSERT_EQ(rules.dns_redirections.size(), 1u);
    EXPECT_EQ(rules.dns_redirections[0].domain, "*.cdn.com");
    const auto* bytes = reinterpret_cast<const uint8_t*>(&rules.dns_redirections[0].address);
    EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 4)), (std::vector<uint8_t>{10, 1, 2, 3}));

    std::vector<ProxyRuleKind> kinds;
    for (const auto& rule : *rules.rules) {
        kinds.push_back(rule->kind);
        EXPECT_FALSE(rule->off);
    }
    EXPECT_EQ(kinds, (std::vector<ProxyRuleKind>{ProxyRuleKind::Proxify, ProxyRuleKind::Drop, ProxyRuleKind::Redirect,
                                                 ProxyRuleKind::Redirect, ProxyRuleKind::LogConnection,
                                                 ProxyRuleKind::Redirect}));
}

TEST(AppRules, ConflictsAndCompilerErrorsFailTheApp) {
    EXPECT_EQ(errorOf("default { tcp_bridges: 1; } default { udp_bridges: 1; }"), "Allow only one default rule");
    EXPECT_EQ(errorOf("default { } default { semi_auto_fs: true; }"), "(no error)");
    EXPECT_EQ(errorOf("pass tcp udp {}"), "Protocol has been already defined");
}

TEST(AppRules, VerificationShowsWhatWasNotRead) {
    std::vector<std::pair<QString, QString>> shown;
    AppRulesOptions options{true,
                            [&shown](const QString& title, const QString& text) { shown.emplace_back(title, text); }};
    compile("foo { } pass { colour: red; remote_dc: 9; }", options);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Verify proxy rules from WS");
    EXPECT_EQ(shown[0].second, "Error\r\nApp #42\r\nUnknown rule: foo\r\nUnknown key: colour\r\nDatacenter #9 not "
                               "found\r\n");

    shown.clear();
    compile("foo { }", AppRulesOptions{false, options.showError});
    EXPECT_TRUE(shown.empty());
}

} // namespace
} // namespace tarnova
