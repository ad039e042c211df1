#pragma once

// The installed-game discovery: the three scanners run one after the other, and after each the games mapping
// is looked up in what they found, so that results appear progressively.

#include "apps/app_types.h"
#include "discovery/games_mapping.h"
#include "discovery/scanners.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnova {

using DiscoveredApps = std::vector<scanner_helper::DiscoveredApp>;

// Where a discovery looks: the registry (this machine's by default) and the games mapping (the built-in one
// unless a document is given).
struct DiscoverySources {
    std::shared_ptr<platform::RegistryBackend> registry = platform::systemRegistry();
    std::optional<QByteArray> games_mapping;
};

// Runs the whole discovery on the calling thread; calls `on_result` at most three times with the complete list
// found so far.
void scan_installed_apps(const std::function<void(DiscoveredApps&&)>& on_result, const DiscoverySources& sources = {});

DiscoveredApps reconcile_discovered_apps(const std::vector<GamesMappingEntry>& mapping, const SteamScanner& steam,
                                         const EpicGamesScanner& epic, const GenericScanner& generic);

// What an app keeps of a found game.
InstalledApp to_installed_app(const scanner_helper::DiscoveredApp& app);

} // namespace tarnova
