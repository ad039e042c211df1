// Records written back as text compile to equal records.

#include "rules/proxy_rules.h"
#include "rules/rule_writer.h"

#include <gtest/gtest.h>

#include <QString>

namespace tarnova {
namespace {

template <typename T> bool samePointee(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
    return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
}

bool sameDefaults(const RuleDefaults& a, const RuleDefaults& b) {
    return a.present == b.present && a.tcpBridges == b.tcpBridges && a.udpBridges == b.udpBridges &&
           a.tcpConnectionTcpRoutes == b.tcpConnectionTcpRoutes &&
           a.tcpConnectionUdpRoutes == b.tcpConnectionUdpRoutes &&
           a.udpConnectionTcpRoutes == b.udpConnectionTcpRoutes &&
           a.udpConnectionUdpRoutes == b.udpConnectionUdpRoutes && a.icmpBridges == b.icmpBridges &&
           a.semiAutoFs == b.semiAutoFs;
}

// Every field, compared on its own.
void expectSame(const ProxyRule& a, const ProxyRule& b, const std::string& context) {
    SCOPED_TRACE(context);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.allowIPv4, b.allowIPv4);
    EXPECT_EQ(a.allowIPv6, b.allowIPv6);
    EXPECT_EQ(a.allDatacenters, b.allDatacenters);
    EXPECT_EQ(a.allIpGroups, b.allIpGroups);
    EXPECT_EQ(a.hasProtocol, b.hasProtocol);
    EXPECT_EQ(a.protocol, b.protocol);
    EXPECT_EQ(a.off, b.off);
    EXPECT_EQ(a.cdn, b.cdn);
    EXPECT_EQ(a.dns, b.dns);
    EXPECT_EQ(a.launcher, b.launcher);
    EXPECT_EQ(a.launcherEnabled, b.launcherEnabled);
    EXPECT_EQ(a.matchesNothing, b.matchesNothing);
    EXPECT_EQ(a.bridges, b.bridges);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        EXPECT_EQ(a.files[i].text(), b.files[i].text());
    }
    EXPECT_TRUE(samePointee(a.domainNames, b.domainNames));
    EXPECT_EQ(a.remoteIpRanges == nullptr, b.remoteIpRanges == nullptr);
    if (a.remoteIpRanges && b.remoteIpRanges) {
        EXPECT_EQ(a.remoteIpRanges->prefixes(), b.remoteIpRanges->prefixes());
    }
    EXPECT_EQ(a.remoteDatacenters, b.remoteDatacenters);
    EXPECT_EQ(a.ipGroups, b.ipGroups);
    EXPECT_EQ(a.remotePorts, b.remotePorts);
    EXPECT_TRUE(samePointee(a.localPorts, b.localPorts));
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_TRUE(samePointee(a.dsName, b.dsName));
    EXPECT_TRUE(samePointee(a.dsAlias, b.dsAlias));
    EXPECT_EQ(a.defaults == nullptr, b.defaults == nullptr);
    if (a.defaults && b.defaults) {
        EXPECT_TRUE(sameDefaults(*a.defaults, *b.defaults));
    }
    EXPECT_EQ(a.redirect == nullptr, b.redirect == nullptr);
    if (a.redirect && b.redirect) {
        EXPECT_EQ(a.redirect->source, b.redirect->source);
        EXPECT_EQ(a.redirect->destination, b.redirect->destination);
    }
    EXPECT_TRUE(samePointee(a.errors, b.errors));
    EXPECT_TRUE(samePointee(a.unknownIds, b.unknownIds));
}

ProxyRules compile(const std::string& text) {
    return parse_proxy_rules(QString::fromStdString(text), std::make_shared<Datacenters>(),
                             std::make_shared<IpGroupTable>());
}

TEST(RuleWriter, WrittenRecordsCompileToEqualRecords) {
    const std::string text =
        "define { exes: game.exe, my\\ launcher*.exe; }\n"
        "[launcher enabled] [off] proxify tcp ipv4 via 2 tcp and 1 udp and 0 icmp {\n"
        "  file: $exes; remote_port: 27015-27030 except (27020, 27021), 443, from 60000, to 10;\n"
        "  local_port: 5000; remote_ip: 10.0.0.0/8, 1.2.3.4, 2001:db8::/32; remote_dc: all, 5;\n"
        "  ip_groups: 7, 8; domain_name: a.com, *.b.com, ; name: ds\\ one; alias: al; colour: red;\n"
        "}\n"
        "pass udp ipv6 { remote_port: 53; remote_ip: ; }\n"
        "drop { file: a/ /b, x.exe}; }\n"
        "[dns] [cdn] redirect *.a.b to 10.1.2.3;\n"
        "redirect\nto to x;\n"
        "redirect a\\ b\\/ /to to\nto.com;\n"
        "logconnection tcp { duration: 2h; }\n"
        "logerror { } forceregion udp { }\n"
        "default { semi_auto_fs: false; tcp_bridges: 1; udp_bridges: 0; icmp_bridges: 4; "
        "tcp_connection_routes: 2 tcp; udp_connection_routes: 1 udp, 3 tcp; }\n"
        "frobnicate { x: y; }\n"
        "[launcher]";
    ProxyRules first = compile(text);
    const std::string written = write_proxy_rules(*first);
    ProxyRules second = compile(written);
    ASSERT_EQ(first->size(), second->size()) << written;
    for (std::size_t i = 0; i < first->size(); ++i) {
        expectSame(*(*first)[i], *(*second)[i], write_proxy_rule(*(*first)[i]));
    }
    EXPECT_EQ(write_proxy_rules(*second), written);
    EXPECT_EQ(write_proxy_rule(*(*first)[3]), "drop { file: a/\n/b, x.exe}; }");
    EXPECT_EQ(write_proxy_rule(*(*first)[2]), "pass udp ipv6 { remote_ip: ; remote_port: 53; }");
}

} // namespace
} // namespace tarnova
