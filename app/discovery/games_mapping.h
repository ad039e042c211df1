#pragma once

// The games mapping: for each supported app id, how the game shows up in Steam, in Epic Games installations
// and among other executables.

#include "discovery/scanner_helper.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

namespace tarnova {

struct GamesMappingEntry {
    int32_t app_id = 0;
    std::optional<std::string> steam_id;
    std::optional<scanner_helper::NormalizedPath> epic_path;
    std::vector<scanner_helper::NormalizedPath> other_paths;
};

// The built-in document; empty on any failure, which is logged. Never throws for bad content.
std::vector<GamesMappingEntry> load_games_mapping();
// The same for a given document.
std::vector<GamesMappingEntry> load_games_mapping(const QByteArray& document);

// The built-in JSON text.
const QByteArray& builtin_games_mapping();

} // namespace tarnova
