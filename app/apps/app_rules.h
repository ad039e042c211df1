#pragma once

// One app's compiled proxy rules and the settings taken from them.

#include "rules/proxy_rule.h"

#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnova {

struct AppDnsRedirection {
    std::string domain;   // a name or a template with a leading "*" label
    uint32_t address = 0; // IPv4, network byte order
    friend bool operator==(const AppDnsRedirection&, const AppDnsRedirection&) = default;
};

struct AppRules {
    ProxyRules rules;                     // what the packet side walks, in text order
    std::set<std::string> file_templates; // every executable name or pattern of any rule
    std::unordered_set<std::string> domain_names;
    std::unique_ptr<RuleDefaults> route_defaults;
    std::optional<bool> semi_auto_fs;
    bool has_log_connection_rules = false;
    bool launcher_supported = false;
    bool launcher_default = false;
    std::vector<AppDnsRedirection> dns_redirections;
};

struct AppRulesOptions {
    // The option verify-proxy-rules-from-ws: report what the compiler could not read.
    bool verify = false;
    // Shows an error to the user (title, text); the application object's error dialog.
    std::function<void(const QString&, const QString&)> showError;
};

// Compiles one app's rule text against the session's tables. Throws std::logic_error "Allow only one default
// rule" or "Multiple definitions of value: semi automatic FS", and lets every error of the compiler pass.
AppRules parseAppRules(int32_t appId, const QString& text, std::shared_ptr<const Datacenters> datacenters,
                       std::shared_ptr<const IpGroupTable> ipGroups, const AppRulesOptions& options = {});

} // namespace tarnova
