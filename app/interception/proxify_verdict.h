#pragma once

// The decision for each new intercepted flow: relay it (proxify), refuse it (drop) or leave it alone (pass),
// from the owner's executable name, the app that name belongs to and the app's compiled rules. The packet side
// builds one when it is constructed (app cache, special-purpose ranges, ip groups) and changes nothing of it
// while its threads run, so the verdict reads it without locks from any number of threads.

#include "interception/connection_info.h"
#include "interception/file_name_template.h"
#include "interception/intercepted_app.h"
#include "interception/ip_prefix_set.h"
#include "interception/proxy_conn_owner.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace libtarnova {
class IpGroup;
} // namespace libtarnova

namespace tarnova {

using AppList = std::vector<const InterceptedApp*>;

// Apps by the executable names they declare: exact names in a hash map, names with an asterisk as templates,
// longest first.
class AppFileNameCache {
public:
    // Rebuilds from the apps in registry order; a null list (no registry) logs a Warning and changes nothing.
    // A null app ends the rebuild there.
    void recache_app_file_names(const std::vector<const InterceptedApp*>* apps);
    void cache_app_file_name(const InterceptedApp* app, const std::wstring& name);
    // Exact names first; templates only when the exact name has no app. True when `apps` is not empty.
    bool find_apps_by_file_name(const std::wstring& name, AppList& apps) const;

    // Shows the user an error (title, text); the application object installs it.
    std::function<void(const std::string& title, const std::string& text)> show_error;

    std::unordered_map<std::wstring, std::shared_ptr<AppList>> apps_by_file_name;
    std::vector<std::pair<FileNameTemplate, std::shared_ptr<AppList>>> apps_by_template;
};

class ProxifyVerdict {
public:
    // `dont_ignore_19216800` keeps 192.168.0.0/16 out of the special-purpose ranges.
    explicit ProxifyVerdict(bool dont_ignore_19216800);

    // 2 proxify, 3 drop, 4 pass. App and rule are set only for a verdict that came from a rule; `special` only
    // when the destination is special-purpose.
    uint8_t connection_verdict(const ConnectionInfo& key, const ProxyConnOwner& owner, const InterceptedApp*& app,
                               std::shared_ptr<const InterceptionRule>& rule, bool& special) const;
    bool find_apps_by_file_name(const std::wstring& name, AppList& apps) const {
        return cache.find_apps_by_file_name(name, apps);
    }

    IpPrefixSet special_ranges;
    AppFileNameCache cache;
    // Every ip group of the signed-in account's network data.
    std::vector<std::shared_ptr<const libtarnova::IpGroup>> ip_groups;
    // Whether the app's final server can carry IPv6; the packet side may install its own answer.
    std::function<bool(const InterceptedApp&)> can_proxify_ipv6 = [](const InterceptedApp& a) {
        return a.can_proxify_ipv6();
    };
};

// The first rule of the app (its community server's rules when one is selected) that matches the flow.
std::shared_ptr<const InterceptionRule>
find_matching_rule(const InterceptedApp& app, const ConnectionInfo& key, const std::wstring& file_name,
                   const std::vector<std::shared_ptr<const libtarnova::IpGroup>>& all_ip_groups);

} // namespace tarnova
