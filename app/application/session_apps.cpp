#include "application/session_apps.h"

#include "capture/system_flow_judge.h"
#include "core/disk_storage.h"
#include "core/log.h"
#include "interception/registered_app.h"

#include <libtarnova/ip_group.h>
#include <libtarnova/servers.h>

#include <boost/format.hpp>

namespace tarnova {

std::shared_ptr<AppsData> prepareAppsData(DiskStorage* storage, const InitialData& data) {
    auto prepared = std::make_shared<AppsData>();
    if (storage != nullptr) {
        prepared->preferences = AppsRegistry::read_user_preferences(*storage);
    }
    std::shared_ptr<const Datacenters> datacenters =
        data.datacenters ? data.datacenters : std::make_shared<const Datacenters>();
    std::shared_ptr<const IpGroupTable> ipGroups =
        data.ipGroups ? data.ipGroups : std::make_shared<const IpGroupTable>();
    for (const AppDefinition& app : data.apps) {
        AppRulesEntry& entry = prepared->rules[app.id];
        if (app.proxy_rules.isEmpty()) {
            continue;
        }
        try {
            entry.rules = parseAppRules(app.id.value, app.proxy_rules, datacenters, ipGroups);
            entry.failed = false;
        } catch (const std::exception& e) {
            logErrorFormat(boost::format("Error parsing app #%1% rules: %2%") % app.id.value % e.what());
            entry.rules.reset();
            entry.failed = true;
        }
    }
    return prepared;
}

RegistryInitialData registryInputOf(const InitialData& data) {
    RegistryInitialData input;
    input.apps.assign(data.apps.begin(), data.apps.end());
    if (data.datacenters) {
        input.datacenters = data.datacenters;
    }
    if (data.ipGroups) {
        input.ip_groups = data.ipGroups;
    }
    for (const auto& server : data.communityServers) {
        if (!server) {
            continue;
        }
        CommunityServer record;
        record.id = server->id;
        record.original_app_id = server->original_app_id;
        record.name = server->name;
        for (const auto& fs : server->allowed_fs) {
            if (fs) {
                record.allowed_fs_ids.push_back(fs->id.value);
            }
        }
        for (const auto& dc : server->datacenters) {
            if (dc) {
                record.datacenter_ids.push_back(static_cast<uint32_t>(dc->id.value));
            }
        }
        record.proxy_rules = server->proxy_rules;
        input.community_servers.push_back(std::move(record));
    }
    return input;
}

namespace {

// The verdict with the registry's views it points into, kept alive together.
struct RegistryVerdict {
    explicit RegistryVerdict(bool ignore192168) : verdict(!ignore192168) {}
    std::vector<std::unique_ptr<RegisteredApp>> views;
    ProxifyVerdict verdict;
};

} // namespace

std::shared_ptr<FlowJudge> makeRegistryFlowJudge(const AppsRegistry& registry,
                                                 std::shared_ptr<const IpGroupMap> ipGroups, bool ignore192168) {
    auto holder = std::make_shared<RegistryVerdict>(ignore192168);
    // The registry's map has no order of its own: ids ascending give every run the same one.
    std::vector<std::pair<libtarnova::AppID, App*>> apps(registry.apps().begin(), registry.apps().end());
    std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
    std::vector<const InterceptedApp*> views;
    for (const auto& [id, app] : apps) {
        if (app == nullptr) {
            continue;
        }
        holder->views.push_back(std::make_unique<RegisteredApp>(*app));
        views.push_back(holder->views.back().get());
    }
    holder->verdict.cache.recache_app_file_names(&views);
    if (ipGroups) {
        for (const auto& [id, group] : *ipGroups) {
            if (group) {
                holder->verdict.ip_groups.push_back(group);
            }
        }
    }
    return std::make_shared<SystemFlowJudge>(std::shared_ptr<const ProxifyVerdict>(holder, &holder->verdict));
}

} // namespace tarnova
