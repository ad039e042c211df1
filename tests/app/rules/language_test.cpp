// The rule language as a whole: texts in, records out, and every refusal with its exact message.

#include "rules/proxy_rules.h"
#include "rules/rule_tree.h"

#include <libtarnova/ip_group.h>

#include <gtest/gtest.h>

#include <QString>

#include <chrono>

namespace tarnova {
namespace {

std::shared_ptr<Datacenter> makeDatacenter(int32_t id) {
    auto datacenter = std::make_shared<Datacenter>();
    datacenter->id = id;
    return datacenter;
}

uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}

std::shared_ptr<libtarnova::IpGroup> makeGroup(uint32_t id) {
    auto group = std::make_shared<libtarnova::IpGroup>();
    group->id = libtarnova::IpGroupID(id);
    return group;
}

struct Tables {
    std::shared_ptr<Datacenters> datacenters = std::make_shared<Datacenters>();
    std::shared_ptr<IpGroupTable> groups = std::make_shared<IpGroupTable>();
};

ProxyRules compile(const std::string& text, const Tables& tables = {}) {
    return parse_proxy_rules(QString::fromStdString(text), tables.datacenters, tables.groups);
}

// The one record of a text; its list stays alive until the test program ends, so the reference may outlive
// the expression that compiled it.
const ProxyRule& only(const ProxyRules& rules) {
    static std::vector<ProxyRules> kept;
    kept.push_back(rules);
    EXPECT_EQ(rules->size(), 1u);
    static const ProxyRule none;
    return rules->empty() ? none : *rules->front();
}

std::string errorOf(const std::string& text,
                    std::shared_ptr<const Datacenters> datacenters = std::make_shared<Datacenters>()) {
    try {
        parse_proxy_rules(QString::fromStdString(text), std::move(datacenters), std::make_shared<IpGroupTable>());
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

std::vector<std::string> fileTexts(const ProxyRule& rule) {
    std::vector<std::string> out;
    for (const auto& file : rule.files) {
        out.push_back(file.text());
    }
    return out;
}

TEST(RuleLanguage, RefusalsCarryTheirExactMessage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // tokens that no node takes
        {"!", "Cannot parse token: !"},
        {"pass 80 {}", "Cannot parse token: 80"},
        {"pass {} ; pass {}", "Cannot parse token: ;"},
        {"pass { [off] }", "Cannot parse token: ["},
        {"pass tcp pass {}", "Cannot parse token: pass"},
        {"[cdn dns] pass {}", "Cannot parse token: dns"},
        {"[foo] pass {}", "Cannot parse token: foo"},
        {"pass tcp { remote_port: 80 }", "Cannot parse token: }"},
        {"pass { { } }", "Cannot parse token: {"},
        {"pass { file a.exe; }", "Cannot parse token: a"},
        // headers
        {"pass tcp udp {}", "Protocol has been already defined"},
        {"pass tcp tcp {}", "Protocol has been already defined"},
        {"drop ipv4 ipv6 {}", "IP version has been already defined"},
        {"proxify via 2 tcp via 1 udp {}", "Number of bridges has been already defined"},
        {"proxify via 2 ssh {}", "Unknown bridge protocol: ssh"},
        {"proxify via 300 tcp {}", "Cannot convert to 8-bit unsigned"},
        {"proxify 2 tcp {}", "Cannot parse token: 2"},
        {"redirect to x;", "Source domain name is not defined"},
        {"redirect a.b to ;", "Destination domain name is not defined"},
        {"redirect a\nto b;", "Destination domain name is not defined"},
        // values
        {"pass { remote_port: 70000; }", "Cannot convert port to 16-bit unsigned"},
        {"pass { remote_port: 80 except 81; }", "Cannot parse token: except"},
        {"pass { remote_port: 80,; }", "Cannot parse token: ;"},
        {"pass { remote_port: 1-2 except (3 4); }", "Cannot parse token: 4"},
        {"default { tcp_bridges: 2 3; }", "Number of bridge has been already defined"},
        {"default { tcp_bridges: 256; }", "Cannot convert to 8-bit unsigned"},
        {"default { tcp_connection_routes: tcp; }", "Number of bridges has not been defined"},
        {"default { tcp_connection_routes: 2 icmp; }", "Unknown protocol"},
        {"default { tcp_connection_routes: 2 3; }", "Number of bridges has been already defined"},
        {"default { semi_auto_fs: yes; }", "Invalid boolean value: yes"},
        {"pass { duration: 30; }", "Cannot parse token: 30"},
        {"pass { duration: 4294967296s; }", "Cannot convert to 32-bit unsigned"},
        {"pass { ip_group: abc; }", "Bad ip_group ID: abc"},
        {"pass { ip_group: 4294967296; }", "Bad ip_group ID: 4294967296"},
        {"pass { remote_dc: x; }", "Bad datacenter ID: x"},
        {"pass { remote_ip: 10.0.0.0/33; }", "Bad IP-range: 10.0.0.0/33"},
        {"pass { remote_ip: 10.0.0.1-10.0.0.9; }", "Cannot parse token: -"},
        {"pass { file: $a; }", "Variable `$a` is undefined"},
        {"define { a: ; } pass { file: $a; }", "Variable `$a` is undefined"},
        {"pass { ip_group: $g; }", "Variable `$g` is undefined"},
        {"define { a: x: y; }", "Cannot parse token: :"},
        // export checks
        {"default { tcp_bridges: 1; tcp_bridges: 2; }", "Allow only one default value for number of TCP bridges"},
        {"default { udp_bridges: 1; udp_bridges: 2; }", "Allow only one default value for number of UDP bridges"},
        {"default { tcp_connection_routes: 1 tcp; tcp_connection_routes: 1 udp; }",
         "TCP connection routes has been already defined"},
        {"default { udp_connection_routes: 1 tcp; udp_connection_routes: 1 udp; }",
         "UDP connection routes has been already defined"},
        {"default { udp_connection_routes: ; }", "No connection routes defined"},
        {"default { udp_connection_routes: 2; }", "No connection routes defined"},
        {"pass { duration: ; }", "No duration to export"},
        {"[cdn] [cdn] redirect a.b to c.d;", "The rule already has attribute `cdn`"},
        {"[dns][dns] redirect a.b to 1.2.3.4;", "The rule already has attribute `dns`"},
        {"[launcher][launcher enabled] pass {}", "The rule already has attribute `launcher`"},
        {"logconnection { }", "Rule logconnection must have duration"},
        {"pass { file: a*b*c; }", "Multiple asterisk (*) is not supported: a*b*c"},
        // an empty file name would match every process
        {"pass { file: ; }", "Empty file name"},
        {"pass { file: a,,b; }", "Empty file name"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(errorOf(text), message) << text;
    }
    EXPECT_EQ(errorOf("pass { remote_dc: 5; }", nullptr), "Datacenterts is undefined");
    EXPECT_EQ(errorOf("pass { remote_dc: all; }", nullptr), "(no error)");
}

TEST(RuleLanguage, EmptyTextsAndCaseGiveTheSameRecords) {
    EXPECT_TRUE(compile("")->empty());
    EXPECT_TRUE(compile("// only a comment\n   \r\n// another")->empty());

    const ProxyRule& upper = only(compile("PROXIFY TCP { FILE: Game_X64.EXE; }"));
    EXPECT_EQ(upper.kind, ProxyRuleKind::Proxify);
    EXPECT_TRUE(upper.hasProtocol);
    EXPECT_EQ(upper.protocol, 6);
    EXPECT_EQ(fileTexts(upper), std::vector<std::string>{"game_x64.exe"});
}

TEST(RuleLanguage, CompleteTextGivesEveryRuleInOrder) {
    const std::string text = "// games of this app\n"
                             "define { exes: game.exe, launcher.exe; }\n"
                             "[launcher enabled]\n"
                             "proxify tcp ipv4 via 2 tcp and 1 udp {\n"
                             "file: $exes;\n"
                             "remote_port: 27015-27030 except (27020, 27021), 443;\n"
                             "}\n"
                             "pass udp { remote_port: 53; }\n"
                             "redirect *.a.b to c.d;\n"
                             "default { semi_auto_fs: true; tcp_bridges: 1; }\n";
    ProxyRules rules = compile(text);
    ASSERT_EQ(rules->size(), 5u);
    const ProxyRule& define = *(*rules)[0];
    EXPECT_EQ(define.kind, ProxyRuleKind::Define);
    EXPECT_TRUE(define.files.empty());
    EXPECT_FALSE(define.defaults);

    const ProxyRule& proxify = *(*rules)[1];
    EXPECT_EQ(proxify.kind, ProxyRuleKind::Proxify);
    EXPECT_TRUE(proxify.launcher);
    EXPECT_TRUE(proxify.launcherEnabled);
    EXPECT_TRUE(proxify.hasProtocol);
    EXPECT_EQ(proxify.protocol, 6);
    EXPECT_TRUE(proxify.allowIPv4);
    EXPECT_FALSE(proxify.allowIPv6);
    EXPECT_EQ(proxify.bridges, (BridgeCounts{BridgeCounts::Tcp | BridgeCounts::Udp, 2, 1, 0}));
    EXPECT_EQ(fileTexts(proxify), (std::vector<std::string>{"game.exe", "launcher.exe"}));
    EXPECT_EQ(proxify.remotePorts, (std::vector<PortRangeValue>{{27015, 27030, {27020, 27021}}, {443, 443, {}}}));
    EXPECT_FALSE(proxify.localPorts);

    const ProxyRule& pass = *(*rules)[2];
    EXPECT_EQ(pass.kind, ProxyRuleKind::Pass);
    EXPECT_EQ(pass.protocol, 17);
    EXPECT_FALSE(pass.launcher);

    const ProxyRule& redirect = *(*rules)[3];
    EXPECT_EQ(redirect.kind, ProxyRuleKind::Redirect);
    ASSERT_TRUE(redirect.redirect);
    EXPECT_EQ(redirect.redirect->source, "*.a.b");
    EXPECT_EQ(redirect.redirect->destination, "c.d");

    const ProxyRule& defaults = *(*rules)[4];
    EXPECT_EQ(defaults.kind, ProxyRuleKind::Default);
    ASSERT_TRUE(defaults.defaults);
    EXPECT_EQ(defaults.defaults->present, RuleDefaults::TcpBridgesGiven);
    EXPECT_EQ(defaults.defaults->tcpBridges, 1);
    EXPECT_EQ(defaults.defaults->semiAutoFs, true);
}

TEST(RuleLanguage, FreshRecordHasTheDefaults) {
    const ProxyRule& rule = only(compile("pass }"));
    EXPECT_EQ(rule.kind, ProxyRuleKind::Pass);
    EXPECT_TRUE(rule.allowIPv4 && rule.allowIPv6);
    EXPECT_FALSE(rule.hasProtocol || rule.allDatacenters || rule.allIpGroups || rule.matchesNothing);
    EXPECT_FALSE(rule.off || rule.cdn || rule.dns || rule.launcher || rule.launcherEnabled);
    EXPECT_EQ(rule.bridges, BridgeCounts{});
    EXPECT_TRUE(rule.files.empty() && rule.remotePorts.empty() && rule.remoteDatacenters.empty() &&
                rule.ipGroups.empty());
    EXPECT_FALSE(rule.domainNames || rule.remoteIpRanges || rule.localPorts || rule.duration || rule.dsName ||
                 rule.dsAlias || rule.defaults || rule.redirect || rule.errors || rule.unknownIds);
}

TEST(RuleLanguage, HeadersAndAttributes) {
    ProxyRules rules = compile("pass udp ipv6 { remote_port: 53; } pass tcp {} [cdn] [dns] proxify {} "
                               "proxify via 2 {} proxify udp via 1 udp and 2 tcp {} proxify via 1 udp tcp {} "
                               "[off] [off] drop { } [launcher]");
    ASSERT_EQ(rules->size(), 8u);
    const ProxyRule& v6 = *(*rules)[0];
    EXPECT_EQ(v6.protocol, 17);
    EXPECT_TRUE(v6.hasProtocol);
    EXPECT_FALSE(v6.allowIPv4);
    EXPECT_TRUE(v6.allowIPv6);
    EXPECT_EQ(v6.remotePorts, (std::vector<PortRangeValue>{{53, 53, {}}}));
    EXPECT_EQ((*rules)[1]->protocol, 6);

    EXPECT_TRUE((*rules)[2]->cdn && (*rules)[2]->dns);
    EXPECT_EQ((*rules)[3]->bridges.protocols, 0);
    EXPECT_EQ((*rules)[4]->bridges, (BridgeCounts{BridgeCounts::Tcp | BridgeCounts::Udp, 2, 1, 0}));
    EXPECT_EQ((*rules)[4]->protocol, 17);
    EXPECT_EQ((*rules)[5]->bridges, (BridgeCounts{BridgeCounts::Udp, 0, 1, 0}));
    EXPECT_EQ((*rules)[5]->protocol, 6);
    EXPECT_TRUE((*rules)[6]->off);
    EXPECT_EQ((*rules)[6]->kind, ProxyRuleKind::Drop);
    // An attribute that no rule word followed keeps its own record, of a kind every reader drops.
    EXPECT_TRUE((*rules)[7]->launcher);
    EXPECT_EQ((*rules)[7]->kind, ProxyRuleKind::Unknown);
}

TEST(RuleLanguage, StringListsAndVariables) {
    struct Case {
        std::string body;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"file: a.exe, b.exe;", {"a.exe", "b.exe"}},
        {"file: my\\ game.exe;", {"my game.exe"}},
        {"file: my game.exe;", {"mygame.exe"}},
        {"file: c:\\games\\x.exe;", {"c: games x.exe"}},
        {"file: *.exe;", {"*.exe"}},
        {"file: a.exe; file: b.exe;", {"b.exe"}},
        {"file: pre$v;", {"x", "y"}},
        {"file: $v.exe;", {"x", "y.exe"}},
        {"file: $w;", {"x", "y", "z"}},
        {"file: $s;", {"p q"}},
    };
    const std::string defines = "define { v: x; } define { v: y; } define { w: $v, z; } define { s: p\\ q; } ";
    for (const auto& c : cases) {
        ProxyRules rules = compile(defines + "pass { " + c.body + " }");
        EXPECT_EQ(fileTexts(*rules->back()), c.files) << c.body;
    }
    // A colon is not required: what comes before it joins the first value.
    EXPECT_EQ(fileTexts(*compile("define { a x: y; } pass { file: $a; }")->back()), std::vector<std::string>{"xy"});

    // A string list ends only at ";": the brace joins the name and the rule stays open.
    EXPECT_EQ(fileTexts(only(compile("pass { file: a.exe }"))), std::vector<std::string>{"a.exe}"});

    const ProxyRule& names = only(compile("pass { domain_name: a.com, *.b.com; domain_name: c.org; name: ds1, ds2; "
                                          "alias: al; }"));
    ASSERT_TRUE(names.domainNames);
    EXPECT_EQ(*names.domainNames, (std::vector<std::string>{"a.com", "*.b.com", "c.org"}));
    EXPECT_EQ(*names.dsName, "ds1");
    EXPECT_EQ(*names.dsAlias, "al");
}

TEST(RuleLanguage, PortRanges) {
    const ProxyRule& rule = only(compile("pass { remote_port: 80, 1000-2000 except (1500, 1501), from 60000, "
                                         "to 1024, 5-9 except 7; local_port: 4000; }"));
    EXPECT_EQ(rule.remotePorts,
              (std::vector<PortRangeValue>{
                  {80, 80, {}}, {1000, 2000, {1500, 1501}}, {60000, 65535, {}}, {0, 1024, {}}, {5, 9, {7}}}));
    ASSERT_TRUE(rule.localPorts);
    EXPECT_EQ(*rule.localPorts, (std::vector<PortRangeValue>{{4000, 4000, {}}}));
    EXPECT_TRUE(ports_contain(rule.remotePorts, 1499));
    EXPECT_FALSE(ports_contain(rule.remotePorts, 1500));
    EXPECT_FALSE(rule.remotePorts[4].contains(7));
    EXPECT_TRUE(rule.remotePorts[4].contains(8));
    EXPECT_FALSE(ports_contain(rule.remotePorts, 59999));
}

TEST(RuleLanguage, DefaultBlockValues) {
    const ProxyRule& rule = only(compile("default { semi_auto_fs: true; semi_auto_fs: ; udp_bridges: 2; "
                                         "icmp_bridges: 3; icmp_bridges: 4; tcp_connection_routes: 2 tcp, 1 udp; "
                                         "udp_connection_routes: 3 udp; }"));
    ASSERT_TRUE(rule.defaults);
    const RuleDefaults& d = *rule.defaults;
    EXPECT_EQ(d.present, RuleDefaults::UdpBridgesGiven | RuleDefaults::TcpConnectionRoutesGiven |
                             RuleDefaults::UdpConnectionRoutesGiven);
    EXPECT_EQ(d.udpBridges, 2);
    EXPECT_EQ(d.icmpBridges, 4);
    EXPECT_EQ(d.semiAutoFs, false);
    EXPECT_EQ(d.tcpConnectionTcpRoutes, 2);
    EXPECT_EQ(d.tcpConnectionUdpRoutes, 1);
    EXPECT_EQ(d.udpConnectionTcpRoutes, 0);
    EXPECT_EQ(d.udpConnectionUdpRoutes, 3);

    // Naming a protocol twice keeps the later count; the earlier one waits for a protocol word.
    const ProxyRule& twice = only(compile("default { tcp_connection_routes: 2 tcp 5 tcp; }"));
    EXPECT_EQ(twice.defaults->tcpConnectionTcpRoutes, 5);
    EXPECT_EQ(errorOf("default { tcp_connection_routes: 2 tcp 5 tcp 1; }"),
              "Number of bridges has been already defined");
}

TEST(RuleLanguage, DurationsAndLogRules) {
    EXPECT_EQ(only(compile("logconnection { duration: 90s; }")).duration, 90);
    EXPECT_EQ(only(compile("logconnection tcp { duration: 2h; }")).duration, 7200);
    EXPECT_EQ(only(compile("logconnection { duration: 1m 15m; }")).duration, 900);
    EXPECT_EQ(only(compile("logconnection { duration: 4294967295h; }")).duration, int64_t{4294967295} * 3600);
    EXPECT_EQ(only(compile("logconnection { duration: 5s; }")).kind, ProxyRuleKind::LogConnection);
    EXPECT_EQ(only(compile("logerror { }")).kind, ProxyRuleKind::LogError);
    EXPECT_EQ(only(compile("forceregion udp { }")).kind, ProxyRuleKind::ForceRegion);
}

TEST(RuleLanguage, RedirectNames) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"redirect *.a.b to c.d;", "*.a.b", "c.d"}, {"redirect a b to c;", "ab", "c"},
        {"redirect toy.com to x;", "toy.com", "x"}, {"redirect a.to to b to c;", "a.to", "bc"},
        {"redirect a\n to b;", "a", "b"},           {"redirect a.b\tto 1.2.3.4;", "a.b", "1.2.3.4"},
    };
    for (const auto& [text, source, destination] : cases) {
        const ProxyRule& rule = only(compile(text));
        ASSERT_TRUE(rule.redirect) << text;
        EXPECT_EQ(rule.redirect->source, source) << text;
        EXPECT_EQ(rule.redirect->destination, destination) << text;
    }
    const ProxyRule& dns = only(compile("[dns] redirect a.com to 1.2.3.4;"));
    EXPECT_TRUE(dns.dns);
    EXPECT_EQ(dns.kind, ProxyRuleKind::Redirect);
}

TEST(RuleLanguage, UnknownWordsAndKeysAreRecordedNotFatal) {
    ProxyRules rules = compile("foo { anything: at all; } pass { colour: red; remote_port: 1; }");
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[0]->kind, ProxyRuleKind::Unknown);
    EXPECT_EQ(*(*rules)[0]->errors, std::vector<std::string>{"Unknown rule: foo"});
    EXPECT_EQ(*(*rules)[1]->errors, std::vector<std::string>{"Unknown key: colour"});
    EXPECT_EQ((*rules)[1]->remotePorts.size(), 1u);
}

TEST(RuleLanguage, CommentsAndLinesMeanNothingToTheRules) {
    ProxyRules rules = compile("pass tcp { // x } {\n remote_port:\n80; }pass udp {}");
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[0]->remotePorts, (std::vector<PortRangeValue>{{80, 80, {}}}));
    EXPECT_EQ((*rules)[1]->protocol, 17);
}

TEST(RuleLanguage, RemoteAddresses) {
    ProxyRules rules = compile("define { more: 192.168.0.0/16; } "
                               "pass { remote_ip: 1.1.1.1; remote_ip: 10.0.0.0/8, 1.2.3.4, 2001:db8::/32, $more; }");
    const ProxyRule& rule = *rules->back();
    ASSERT_TRUE(rule.remoteIpRanges);
    EXPECT_EQ(rule.remoteIpRanges->prefixes().size(), 4u);
    EXPECT_FALSE(rule.remoteIpRanges->containsIpv4(ipv4(1, 1, 1, 1)));
    EXPECT_TRUE(rule.remoteIpRanges->containsIpv4(ipv4(10, 200, 3, 4)));
    EXPECT_TRUE(rule.remoteIpRanges->containsIpv4(ipv4(1, 2, 3, 4)));
    EXPECT_TRUE(rule.remoteIpRanges->containsIpv4(ipv4(192, 168, 7, 7)));
    EXPECT_FALSE(rule.remoteIpRanges->containsIpv4(ipv4(1, 2, 3, 5)));
    std::array<uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(rule.remoteIpRanges->containsIpv6(v6));
    v6[3] = 0xb9;
    EXPECT_FALSE(rule.remoteIpRanges->containsIpv6(v6));
}

TEST(RuleLanguage, DatacentreAndIpGroupIdsResolveAgainstTheTables) {
    Tables tables;
    (*tables.datacenters)[libtarnova::DatacenterID(7)] = makeDatacenter(7);
    (*tables.groups)[libtarnova::IpGroupID(12)] = makeGroup(12);
    std::vector<std::string> logged;
    auto compileLogged = [&](const std::string& text) {
        std::u16string lowered = QString::fromStdString(text).toStdU16String();
        return compile_proxy_rules(lowered, tables.datacenters, tables.groups,
                                   [&logged](const std::string& line) { logged.push_back(line); });
    };

    ProxyRules rules = compileLogged("pass { remote_dc: 7, 7, 5; ip_group: 12, 13; } "
                                     "pass { ip_groups: ALL, 12; remote_dc: all, 9; } "
                                     "drop udp { remote_dc: 99; } "
                                     "drop udp { ip_group: 98; } "
                                     "pass { remote_dc: ; }");
    ASSERT_EQ(rules->size(), 5u);
    const ProxyRule& some = *(*rules)[0];
    EXPECT_EQ(some.remoteDatacenters.size(), 2u); // duplicates kept
    EXPECT_EQ(some.remoteDatacenters[0]->id, 7);
    ASSERT_EQ(some.ipGroups.size(), 1u);
    EXPECT_EQ(some.ipGroups[0]->id.value, 12u);
    EXPECT_FALSE(some.matchesNothing);
    EXPECT_EQ(*some.unknownIds, (std::vector<std::string>{"Datacenter #5 not found", "IpGroup #13 not found"}));

    const ProxyRule& all = *(*rules)[1];
    EXPECT_TRUE(all.allIpGroups);
    EXPECT_TRUE(all.ipGroups.empty());
    EXPECT_TRUE(all.allDatacenters);
    EXPECT_FALSE(all.matchesNothing);

    // A rule whose ids are all unknown must not turn into a rule for every destination.
    EXPECT_TRUE((*rules)[2]->matchesNothing);
    EXPECT_TRUE((*rules)[2]->remoteDatacenters.empty());
    EXPECT_TRUE((*rules)[3]->matchesNothing);
    EXPECT_FALSE((*rules)[4]->matchesNothing);

    EXPECT_EQ(logged,
              (std::vector<std::string>{"Datacenter #5 not found", "IpGroup #13 not found", "Datacenter #9 not found",
                                        "Datacenter #99 not found", "IpGroup #98 not found"}));
}

TEST(RuleLanguage, BoundsOnSizeAndExpansion) {
    // Braces do not nest: a deep pile is refused at the second one, without recursion.
    EXPECT_EQ(errorOf("pass " + std::string(1'000'000, '{')), "Cannot parse token: {");
    EXPECT_EQ(errorOf(std::string(1'000'000, '[')), "Cannot parse token: [");

    // Each definition doubles the last one: forty lines would be a trillion values.
    std::string doubling = "define { a: x; }";
    for (int i = 0; i < 40; ++i) {
        doubling += " define { a: $a; }";
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf(doubling).rfind("Variables expand to too many values", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    const std::string tooLong(kMaxRuleTextLength + 1, ' ');
    EXPECT_EQ(errorOf(tooLong), "Rule text is too long: 4194305 characters, the limit is 4194304");
    EXPECT_EQ(errorOf(std::string(kMaxRuleTextLength, ' ')), "(no error)");
}

TEST(RuleRecord, KindNamesSumsAndNumbers) {
    const std::vector<std::pair<int8_t, std::string>> names = {
        {0, "default"},  {1, "define"},  {2, "proxify"}, {3, "drop"},    {4, "pass"},     {5, "redirect"},
        {6, "log_conn"}, {7, "log_err"}, {8, "unknown"}, {9, "unknown"}, {-1, "unknown"}, {100, "unknown"}};
    for (const auto& [kind, name] : names) {
        EXPECT_EQ(rule_kind_name(kind), name) << int(kind);
    }
    EXPECT_EQ(sum_bridge_counts({0, 5, 6, 7}), 0);
    EXPECT_EQ(sum_bridge_counts({BridgeCounts::Tcp | BridgeCounts::Udp, 200, 100, 9}), 44);
    EXPECT_EQ(sum_bridge_counts({BridgeCounts::Icmp | BridgeCounts::Udp, 200, 1, 2}), 3);

    EXPECT_EQ(parse_port("65535"), 65535);
    EXPECT_EQ(parse_uint8("255"), 255);
    EXPECT_EQ(parse_uint32("4294967295"), 4294967295u);
    const std::vector<std::pair<std::function<void()>, std::string>> failures = {
        {[] { parse_port("65536"); }, "Cannot convert port to 16-bit unsigned"},
        {[] { parse_port("-1"); }, "Cannot convert port to 16-bit unsigned"},
        {[] { parse_port(""); }, "Cannot convert port to 16-bit unsigned"},
        {[] { parse_uint8("256"); }, "Cannot convert to 8-bit unsigned"},
        {[] { parse_uint8("1x"); }, "Cannot convert to 8-bit unsigned"},
        {[] { parse_uint32("4294967296"); }, "Cannot convert to 32-bit unsigned"},
        {[] { parse_uint32("99999999999999999999999"); }, "Cannot convert to 32-bit unsigned"},
    };
    for (const auto& [call, message] : failures) {
        try {
            call();
            ADD_FAILURE() << "no error for " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(RuleRecord, FilePatterns) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"game*.exe", "game.exe", true}, {"game*.exe", "game_dx12.exe", true}, {"game*.exe", "launcher.exe", false},
        {"ab*ba", "aba", true},          {"game.exe", "game.exe", true},       {"game.exe", "game.exe.old", true},
        {"game.exe", "gam", false},      {"game*", "Game.exe", false},         {"*", "anything", true},
        {"*.exe", "x.dll", false},
    };
    for (const auto& [pattern, name, expected] : cases) {
        EXPECT_EQ(FilePattern(pattern).matches(name), expected) << pattern << " " << name;
    }
    FilePattern original("a*b");
    FilePattern copy = original;
    original = FilePattern("zzz");
    EXPECT_TRUE(copy.matches("axb"));
}

TEST(RuleRecord, AddressRangeTexts) {
    using R = RuleIpRanges::AddResult;
    RuleIpRanges ranges;
    const std::vector<std::pair<std::string, R>> cases = {
        {"10.0.0.0/8", R::Added},
        {"10.0.0.0/8", R::AlreadyPresent},
        {"10.9.9.9/8", R::AlreadyPresent},
        {"1.2.3.4", R::Added},
        {"1.2.3.4/32", R::AlreadyPresent},
        {"::1", R::Added},
        {"0.0.0.0/0", R::Added},
        {"1.2.3.4/", R::BadText},
        {"1.2.3.4//1", R::BadText},
        {"1.2.3.4/8/", R::BadText},
        {"/8", R::BadText},
        {"1.2.3.4/33", R::BadText},
        {"::/129", R::BadText},
        {"300.1.1.1", R::BadText},
        {"1.2.3", R::BadText},
        {"a.b.c.d", R::BadText},
        {"1.2.3.4/x", R::BadText},
        {std::string(1024, '1'), R::BadText},
    };
    for (const auto& [text, result] : cases) {
        EXPECT_EQ(ranges.add(text), result) << text;
    }
    EXPECT_EQ(ranges.prefixes().size(), 4u);
}

} // namespace
} // namespace tarnova
