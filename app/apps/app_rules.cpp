#include "apps/app_rules.h"

#include "core/log.h"
#include "rules/proxy_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

namespace tarnova {

AppRules parseAppRules(int32_t appId, const QString& text, std::shared_ptr<const Datacenters> datacenters,
                       std::shared_ptr<const IpGroupTable> ipGroups, const AppRulesOptions& options) {
    AppRules result;
    std::string errors;
    const std::string app = "[App #" + std::to_string(appId) + "] ";
    auto report = [&](const std::string& fragment) {
        logError(app + "Rule was not parsed or parsed incompletely: " + fragment);
        errors += fragment + "\r\n";
    };

    result.rules = parse_proxy_rules(text, std::move(datacenters), std::move(ipGroups));
    for (const auto& rule : *result.rules) {
        switch (rule->kind) {
        case ProxyRuleKind::Default:
            if (rule->defaults) {
                if (result.route_defaults) {
                    throw std::logic_error("Allow only one default rule");
                }
                result.route_defaults = std::move(rule->defaults);
                if (result.route_defaults->semiAutoFs) {
                    if (result.semi_auto_fs) {
                        throw std::logic_error("Multiple definitions of value: semi automatic FS");
                    }
                    result.semi_auto_fs = *result.route_defaults->semiAutoFs;
                }
            }
            break;
        case ProxyRuleKind::Redirect:
            if (rule->dns && rule->redirect) {
                in_addr address{};
                if (::inet_pton(AF_INET, rule->redirect->destination.c_str(), &address) == 1) {
                    result.dns_redirections.push_back({rule->redirect->source, address.s_addr});
                    logDebug(app + "DNS redirection rule: " + rule->redirect->source + " -> " +
                             rule->redirect->destination);
                } else {
                    logError(app + "Cannot parse DNS redirection rule: " + rule->redirect->destination);
                }
            }
            break;
        case ProxyRuleKind::LogConnection:
            result.has_log_connection_rules = true;
            break;
        default:
            break;
        }
        if (options.verify) {
            if (rule->errors) {
                for (const auto& fragment : *rule->errors) {
                    report(fragment);
                }
            }
            // Ids the session's tables do not hold leave the rule matching nothing: worth a word too.
            if (rule->unknownIds) {
                for (const auto& note : *rule->unknownIds) {
                    report(note);
                }
            }
        }
        rule->errors.reset();
        if (rule->launcher) {
            result.launcher_supported = true;
            result.launcher_default = rule->launcherEnabled;
        }
        for (const auto& file : rule->files) {
            result.file_templates.insert(file.text());
        }
        if (rule->domainNames) {
            result.domain_names.insert(rule->domainNames->begin(), rule->domainNames->end());
        }
    }
    if (!errors.empty() && options.showError) {
        options.showError(QStringLiteral("Verify proxy rules from WS"),
                          QString::fromStdString("Error\r\nApp #" + std::to_string(appId) + "\r\n" + errors));
    }
    std::erase_if(*result.rules, [](const std::shared_ptr<ProxyRule>& rule) {
        return rule->kind == ProxyRuleKind::Default || rule->kind == ProxyRuleKind::Define ||
               rule->kind == ProxyRuleKind::Unknown || rule->off;
    });
    return result;
}

} // namespace tarnova
