#include "interception/proxify_verdict.h"

#include "core/log.h"

#include <libtarnova/ip_group.h>

#include <boost/format.hpp>

#include <algorithm>
#include <stdexcept>

namespace tarnova {

void AppFileNameCache::recache_app_file_names(const std::vector<const InterceptedApp*>* apps) {
    if (!apps) {
        logWarning("[Proxy] Apps registry is unavailable");
        return;
    }
    logDebug("[Proxy] Re-cache apps file names...");
    for (const InterceptedApp* app : *apps) {
        if (!app) {
            return;
        }
        for (const std::wstring& name : app->executable_names()) {
            cache_app_file_name(app, name);
        }
    }
    std::stable_sort(apps_by_template.begin(), apps_by_template.end(),
                     [](const auto& a, const auto& b) { return a.first.text.size() > b.first.text.size(); });
}

void AppFileNameCache::cache_app_file_name(const InterceptedApp* app, const std::wstring& name) {
    if (!name.empty() && name.find(L'*') != std::wstring::npos) {
        for (auto& [pattern, list] : apps_by_template) {
            if (pattern.text == name) {
                list->push_back(app);
                return;
            }
        }
        try {
            apps_by_template.emplace_back(FileNameTemplate(name), std::make_shared<AppList>(AppList{app}));
        } catch (const std::exception& e) {
            logError(std::string("[WinpkFilterThread] error: ") + e.what());
            if (show_error) {
                show_error("Error", std::string("[WinpkFilterThread] error: ") + e.what());
            }
        }
        return;
    }
    auto& list = apps_by_file_name[name];
    if (!list) {
        list = std::make_shared<AppList>();
    }
    list->push_back(app);
}

bool AppFileNameCache::find_apps_by_file_name(const std::wstring& name, AppList& apps) const {
    apps.clear();
    const auto found = apps_by_file_name.find(name);
    if (found != apps_by_file_name.end() && found->second && !found->second->empty()) {
        apps = *found->second;
        return true;
    }
    for (const auto& [pattern, list] : apps_by_template) {
        if (pattern.matches(name)) {
            apps.insert(apps.end(), list->begin(), list->end());
        }
    }
    return !apps.empty();
}

ProxifyVerdict::ProxifyVerdict(bool dont_ignore_19216800) {
    if (dont_ignore_19216800) {
        logDebug("[Proxy] Do not ignore 192.168.0.0/16");
    }
    special_ranges.addSpecialPurposeRanges(!dont_ignore_19216800);
}

uint8_t ProxifyVerdict::connection_verdict(const ConnectionInfo& key, const ProxyConnOwner& owner,
                                           const InterceptedApp*& app, std::shared_ptr<const InterceptionRule>& rule,
                                           bool& special) const {
    const boost::asio::ip::address match = key.matchAddress();
    if (special_ranges.find(match)) {
        special = true;
        return rule_pass;
    }
    special = false;
    AppList apps;
    if (!cache.find_apps_by_file_name(owner.name, apps)) {
        return rule_pass;
    }
    for (const InterceptedApp* candidate : apps) {
        if (candidate->watchesDestination(match, key.protocol)) {
            if (isLogEnabled()) {
                logDebugFormat(boost::format("[Proxy] Dropped outbound connection of \"%1%\" (PID: %2%)") %
                               narrowLowByte(owner.name) % owner.pid);
            }
            return rule_drop;
        }
        auto found = find_matching_rule(*candidate, key, owner.name, ip_groups);
        if (!found || (found->kind != rule_proxify && found->kind != rule_drop && found->kind != rule_pass)) {
            continue;
        }
        uint8_t kind = found->kind;
        if (kind == rule_proxify && match.is_v6() && !can_proxify_ipv6(*candidate)) {
            if (isLogEnabled()) {
                logWarningFormat(boost::format("[Proxy] Connection %1% of %2% won't be proxified because FS cannot "
                                               "proxify IPv6") %
                                 key.toString() % ownerToString(owner));
            }
            kind = rule_pass;
        }
        app = candidate;
        rule = std::move(found);
        return kind;
    }
    return rule_pass;
}

std::shared_ptr<const InterceptionRule>
find_matching_rule(const InterceptedApp& app, const ConnectionInfo& key, const std::wstring& file_name,
                   const std::vector<std::shared_ptr<const libtarnova::IpGroup>>& all_ip_groups) {
    const auto rules = app.active_rules();
    if (!rules) {
        return nullptr;
    }
    const boost::asio::ip::address match = key.matchAddress();
    const uint32_t a4 = match.is_v4() ? match.to_v4().to_uint() : 0;
    const bool is_v6 = match.is_v6();
    const bool key_v4 = key.remote_address.is_v4();

    for (const auto& rule : *rules) {
        if (!rule || rule->kind == rule_log_err || rule->matches_nothing) {
            continue;
        }
        if ((rule->flags & InterceptionRule::flag_protocol) && rule->protocol != key.protocol) {
            continue;
        }
        if (!(rule->flags & (key_v4 ? InterceptionRule::flag_ipv4 : InterceptionRule::flag_ipv6))) {
            continue;
        }
        if ((rule->attributes & InterceptionRule::attribute_launcher) && !app.proxify_launcher()) {
            continue;
        }
        if (rule->local_ports && !rule->local_ports->empty() && !portInRanges(*rule->local_ports, key.local_port)) {
            continue;
        }
        if (!portInRanges(rule->remote_ports, key.remote_port)) {
            continue;
        }
        if (rule->remote_ip && !rule->remote_ip->isEmpty() && (a4 != 0 || is_v6) && !rule->remote_ip->find(match)) {
            continue;
        }
        if (rule->domain_names && !rule->domain_names->empty()) {
            const bool any = std::any_of(rule->domain_names->begin(), rule->domain_names->end(), [&](const auto& name) {
                const auto addresses = app.get_domain_addresses(name);
                return addresses &&
                       ((a4 != 0 && addresses->containsIpv4(a4)) || (is_v6 && addresses->containsIpv6(match.to_v6())));
            });
            if (!any) {
                continue;
            }
        }
        if (!rule->files.empty() &&
            std::none_of(rule->files.begin(), rule->files.end(), [&](const auto& t) { return t.matches(file_name); })) {
            continue;
        }
        if (a4 == 0) {
            return rule;
        }
        const bool all_groups = rule->flags & InterceptionRule::flag_all_ip_groups;
        if (all_groups || !rule->ip_groups.empty()) {
            logDebug("[Proxy] Check IpGroup match");
            const auto& groups = all_groups ? all_ip_groups : rule->ip_groups;
            if (std::any_of(groups.begin(), groups.end(), [&](const auto& g) { return g && g->owns_ipv4(a4); })) {
                return rule;
            }
            continue;
        }
        const bool all_dcs = rule->flags & InterceptionRule::flag_all_datacenters;
        if (!all_dcs && rule->datacenters.empty()) {
            return rule;
        }
        bool contained = std::any_of(rule->datacenters.begin(), rule->datacenters.end(),
                                     [&](const auto& dc) { return dc && dc->contains(a4); });
        if (!contained && all_dcs) {
            for (const auto& dc : app.datacenters()) {
                const bool listed =
                    std::find(rule->datacenters.begin(), rule->datacenters.end(), dc) != rule->datacenters.end();
                if (dc && !listed && dc->contains(a4)) {
                    contained = true;
                    break;
                }
            }
        }
        if (contained) {
            return rule;
        }
    }
    return nullptr;
}

} // namespace tarnova
