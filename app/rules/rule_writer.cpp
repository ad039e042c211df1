#include "rules/rule_writer.h"

#include <libtarnova/ip_group.h>

#include <arpa/inet.h>

#include <algorithm>

namespace tarnova {

namespace {

// A name as the rule reads it back. Two slashes are kept apart by a line end, since "//" would start a
// comment and line ends reach no rule. In a string list a space is escaped (an unescaped one is dropped); a
// redirect keeps the text of its escapes as written, so its names go out unchanged.
std::string name(const std::string& text, bool escapeSpaces = true) {
    std::string out;
    for (char c : text) {
        if (c == ' ' && escapeSpaces) {
            out += "\\ ";
            continue;
        }
        if (c == '/' && !out.empty() && out.back() == '/') {
            out += '\n';
        }
        out += c;
    }
    return out;
}

std::string names(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out += (i == 0 ? "" : ", ") + name(texts[i]);
    }
    return out;
}

std::string ports(const std::vector<PortRangeValue>& ranges) {
    std::string out;
    for (const auto& range : ranges) {
        if (!out.empty()) {
            out += ", ";
        }
        if (range.from == range.to && range.except.empty()) {
            out += std::to_string(range.from);
            continue;
        }
        out += std::to_string(range.from) + "-" + std::to_string(range.to);
        if (!range.except.empty()) {
            out += " except (";
            for (std::size_t i = 0; i < range.except.size(); ++i) {
                out += (i == 0 ? "" : ", ") + std::to_string(range.except[i]);
            }
            out += ")";
        }
    }
    return out;
}

std::string prefix(const RuleIpPrefix& prefix) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(prefix.version == 4 ? AF_INET : AF_INET6, prefix.address.data(), text, sizeof text);
    return std::string(text) + "/" + std::to_string(prefix.bitLength);
}

// The id of a "... #<id> not found" note.
std::string noteId(const std::string& note, const char* kind) {
    if (note.rfind(kind, 0) != 0) {
        return {};
    }
    const auto hash = note.find('#');
    const auto space = note.find(' ', hash);
    return hash == std::string::npos ? std::string() : note.substr(hash + 1, space - hash - 1);
}

std::string ids(const std::vector<std::string>& known, bool all, const ProxyRule& rule, const char* kind) {
    std::vector<std::string> parts;
    if (all) {
        parts.emplace_back("all");
    }
    parts.insert(parts.end(), known.begin(), known.end());
    if (rule.unknownIds) {
        for (const auto& note : *rule.unknownIds) {
            if (auto id = noteId(note, kind); !id.empty()) {
                parts.push_back(id);
            }
        }
    }
    std::string out;
    for (const auto& part : parts) {
        out += (out.empty() ? "" : ", ") + part;
    }
    return out;
}

const char* ruleWord(ProxyRuleKind kind) {
    switch (kind) {
    case ProxyRuleKind::Default:
        return "default";
    case ProxyRuleKind::Define:
        return "define";
    case ProxyRuleKind::Proxify:
        return "proxify";
    case ProxyRuleKind::Drop:
        return "drop";
    case ProxyRuleKind::Pass:
        return "pass";
    case ProxyRuleKind::Redirect:
        return "redirect";
    case ProxyRuleKind::LogConnection:
        return "logconnection";
    case ProxyRuleKind::LogError:
        return "logerror";
    case ProxyRuleKind::ForceRegion:
        return "forceregion";
    case ProxyRuleKind::Unknown:
        break;
    }
    return nullptr;
}

} // namespace

std::string write_proxy_rule(const ProxyRule& rule) {
    std::string out;
    if (rule.off) {
        out += "[off] ";
    }
    if (rule.cdn) {
        out += "[cdn] ";
    }
    if (rule.dns) {
        out += "[dns] ";
    }
    if (rule.launcher) {
        out += rule.launcherEnabled ? "[launcher enabled] " : "[launcher] ";
    }

    if (rule.kind == ProxyRuleKind::Unknown) {
        // Only the rule word survives of an unknown rule; a record without one was a lone attribute.
        if (rule.errors) {
            for (const auto& error : *rule.errors) {
                if (error.rfind("Unknown rule: ", 0) == 0) {
                    return error.substr(14) + " { }";
                }
            }
        }
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        return out.empty() ? "[]" : out;
    }

    if (rule.kind == ProxyRuleKind::Redirect) {
        // Only a "to" after a space, tab or carriage return separates the names, and line ends never reach the
        // rule: so a line end before each name keeps a name that begins with "to" whole, and the tab keeps a
        // source that ends with a backslash from escaping the separator.
        const RedirectTarget target = rule.redirect ? *rule.redirect : RedirectTarget{};
        return out + "redirect\n" + name(target.source, false) + "\tto\n" + name(target.destination, false) + ";";
    }

    out += ruleWord(rule.kind);
    if (rule.hasProtocol) {
        out += rule.protocol == 6 ? " tcp" : " udp";
    }
    if (rule.allowIPv4 != rule.allowIPv6) {
        out += rule.allowIPv4 ? " ipv4" : " ipv6";
    }
    if (rule.kind == ProxyRuleKind::Proxify) {
        const char* word = " via ";
        const std::pair<uint8_t, std::pair<const char*, uint8_t>> counts[] = {
            {BridgeCounts::Tcp, {"tcp", rule.bridges.tcp}},
            {BridgeCounts::Udp, {"udp", rule.bridges.udp}},
            {BridgeCounts::Icmp, {"icmp", rule.bridges.icmp}},
        };
        for (const auto& [bit, count] : counts) {
            if (rule.bridges.protocols & bit) {
                out += word + std::to_string(count.second) + " " + count.first;
                word = " and ";
            }
        }
    }

    std::vector<std::string> items;
    if (!rule.files.empty()) {
        std::vector<std::string> texts;
        for (const auto& file : rule.files) {
            texts.push_back(file.text());
        }
        items.push_back("file: " + names(texts));
    }
    if (rule.domainNames) {
        items.push_back("domain_name: " + names(*rule.domainNames));
    }
    if (rule.remoteIpRanges) {
        std::string ranges;
        for (const auto& p : rule.remoteIpRanges->prefixes()) {
            ranges += (ranges.empty() ? "" : ", ") + prefix(p);
        }
        items.push_back("remote_ip: " + ranges);
    }
    const bool namesDatacenters =
        rule.allDatacenters || !rule.remoteDatacenters.empty() ||
        (rule.unknownIds && std::any_of(rule.unknownIds->begin(), rule.unknownIds->end(),
                                        [](const std::string& note) { return note.rfind("Datacenter #", 0) == 0; }));
    if (namesDatacenters) {
        std::vector<std::string> known;
        for (const auto& datacenter : rule.remoteDatacenters) {
            known.push_back(std::to_string(static_cast<uint32_t>(datacenter->id)));
        }
        items.push_back("remote_dc: " + ids(known, rule.allDatacenters, rule, "Datacenter #"));
    }
    const bool namesGroups =
        rule.allIpGroups || !rule.ipGroups.empty() ||
        (rule.unknownIds && std::any_of(rule.unknownIds->begin(), rule.unknownIds->end(),
                                        [](const std::string& note) { return note.rfind("IpGroup #", 0) == 0; }));
    if (namesGroups) {
        std::vector<std::string> known;
        for (const auto& group : rule.ipGroups) {
            known.push_back(std::to_string(group->id.value));
        }
        items.push_back("ip_group: " + ids(known, rule.allIpGroups, rule, "IpGroup #"));
    }
    if (!rule.remotePorts.empty()) {
        items.push_back("remote_port: " + ports(rule.remotePorts));
    }
    if (rule.localPorts && !rule.localPorts->empty()) {
        items.push_back("local_port: " + ports(*rule.localPorts));
    }
    if (rule.duration) {
        items.push_back("duration: " + std::to_string(*rule.duration) + "s");
    }
    if (rule.dsName) {
        items.push_back("name: " + name(*rule.dsName));
    }
    if (rule.dsAlias) {
        items.push_back("alias: " + name(*rule.dsAlias));
    }
    if (rule.defaults) {
        const RuleDefaults& d = *rule.defaults;
        if (d.present & RuleDefaults::TcpBridgesGiven) {
            items.push_back("tcp_bridges: " + std::to_string(d.tcpBridges));
        }
        if (d.present & RuleDefaults::UdpBridgesGiven) {
            items.push_back("udp_bridges: " + std::to_string(d.udpBridges));
        }
        if (d.icmpBridges) {
            items.push_back("icmp_bridges: " + std::to_string(*d.icmpBridges));
        }
        if (d.present & RuleDefaults::TcpConnectionRoutesGiven) {
            items.push_back("tcp_connection_routes: " + std::to_string(d.tcpConnectionTcpRoutes) + " tcp, " +
                            std::to_string(d.tcpConnectionUdpRoutes) + " udp");
        }
        if (d.present & RuleDefaults::UdpConnectionRoutesGiven) {
            items.push_back("udp_connection_routes: " + std::to_string(d.udpConnectionTcpRoutes) + " tcp, " +
                            std::to_string(d.udpConnectionUdpRoutes) + " udp");
        }
        if (d.semiAutoFs) {
            items.push_back(std::string("semi_auto_fs: ") + (*d.semiAutoFs ? "true" : "false"));
        }
    }
    if (rule.errors) {
        for (const auto& error : *rule.errors) {
            if (error.rfind("Unknown key: ", 0) == 0) {
                items.push_back(error.substr(13) + ":");
            }
        }
    }

    out += " {";
    for (const auto& item : items) {
        out += " " + item + ";";
    }
    return out + " }";
}

std::string write_proxy_rules(const ProxyRuleList& rules) {
    std::string out;
    for (const auto& rule : rules) {
        out += write_proxy_rule(*rule) + "\n";
    }
    return out;
}

} // namespace tarnova
