#include "discovery/app_scanner.h"

#include "core/log.h"

namespace tarnova {

DiscoveredApps reconcile_discovered_apps(const std::vector<GamesMappingEntry>& mapping, const SteamScanner& steam,
                                         const EpicGamesScanner& epic, const GenericScanner& generic) {
    DiscoveredApps result;
    for (const auto& entry : mapping) {
        std::optional<scanner_helper::DiscoveredApp> found;
        if (entry.steam_id) {
            found = steam.find(*entry.steam_id);
        }
        if (!found && entry.epic_path) {
            found = epic.find(*entry.epic_path);
        }
        if (!found) {
            for (const auto& pattern : entry.other_paths) {
                if ((found = generic.find(pattern))) {
                    break;
                }
            }
        }
        if (found) {
            found->id = entry.app_id;
            result.push_back(std::move(*found));
        }
    }
    if (isLogEnabled()) {
        for (const auto& app : result) {
            logInfoFormat(boost::format("[AppScanner] Refined app - %1%") % to_string(app));
        }
    }
    if (result.empty()) {
        logInfo("[AppScanner] No installed games discovered after reconciliation.");
    }
    return result;
}

void scan_installed_apps(const std::function<void(DiscoveredApps&&)>& on_result, const DiscoverySources& sources) {
    const auto mapping = sources.games_mapping ? load_games_mapping(*sources.games_mapping) : load_games_mapping();
    if (mapping.empty()) {
        return;
    }
    SteamScanner steam(sources.registry);
    EpicGamesScanner epic(sources.registry);
    GenericScanner generic(sources.registry);
    for (IScanner* scanner : std::initializer_list<IScanner*>{&steam, &epic, &generic}) {
        try {
            scanner->scan();
            on_result(reconcile_discovered_apps(mapping, steam, epic, generic));
        } catch (const std::exception& e) {
            logErrorFormat(boost::format("[AppScanner] Error during scanning with ID #%1%: %2%") %
                           int(scanner->kind()) % e.what());
        } catch (...) {
            logErrorFormat(boost::format("[AppScanner] Unknown exception during scanning with ID #%1%") %
                           int(scanner->kind()));
        }
    }
}

InstalledApp to_installed_app(const scanner_helper::DiscoveredApp& app) {
    InstalledApp out;
    out.id = app.id;
    out.name = app.name;
    out.type = int(app.type);
    out.uri = app.uri;
    if (app.path) {
        out.path = app.path->utf8();
    }
    out.steam_id = app.steam_id;
    return out;
}

} // namespace tarnova
