#include "discovery/games_mapping.h"

#include "core/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tarnova {

namespace {

// App ids of the service's catalogue and where each game is found. Patterns name the trailing components of
// an executable's path; letter case and slash direction do not matter.
constexpr char kGamesMapping[] = R"json([
  {"app_id": 100, "steam_id": 730, "other_paths": ["Counter-Strike Global Offensive/game/bin/win64/cs2.exe"]},
  {"app_id": 101, "steam_id": 570, "other_paths": ["dota 2 beta/game/bin/win64/dota2.exe"]},
  {"app_id": 102, "epic_path": "FortniteGame/Binaries/Win64/FortniteClient-Win64-Shipping.exe"},
  {"app_id": 103, "steam_id": 1172470, "epic_path": "Apex/r5apex.exe", "other_paths": ["Apex/r5apex.exe"]},
  {"app_id": 104, "other_paths": ["Riot Games/VALORANT/live/VALORANT.exe"]},
  {"app_id": 105, "other_paths": ["World of Warcraft/_retail_/Wow.exe"]},
  {"app_id": 106, "steam_id": 2357570, "other_paths": ["Overwatch/_retail_/Overwatch.exe"]},
  {"app_id": 107, "epic_path": "RocketLeague/Binaries/Win64/RocketLeague.exe", "steam_id": 252950}
])json";

int32_t wholeNumber(const QJsonValue& value, int32_t fallback) {
    if (!value.isDouble()) {
        return fallback;
    }
    const double d = value.toDouble();
    if (std::trunc(d) != d || d < double(std::numeric_limits<int32_t>::min()) ||
        d > double(std::numeric_limits<int32_t>::max())) {
        return fallback;
    }
    return int32_t(d);
}

scanner_helper::NormalizedPath toPath(const QString& text) {
    return scanner_helper::NormalizedPath::fromUtf8(text.toStdString());
}

} // namespace

const QByteArray& builtin_games_mapping() {
    static const QByteArray text = QByteArray::fromRawData(kGamesMapping, sizeof(kGamesMapping) - 1);
    return text;
}

std::vector<GamesMappingEntry> load_games_mapping() {
    return load_games_mapping(builtin_games_mapping());
}

std::vector<GamesMappingEntry> load_games_mapping(const QByteArray& document) {
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError) {
        logError("Failed to parse internal games_mapping: " + error.errorString().toStdString());
        return {};
    }
    const QJsonArray array = json.array();
    if (!json.isArray() || array.isEmpty()) {
        logError("games_mapping has invalid format: expected an array");
        return {};
    }
    std::vector<GamesMappingEntry> entries;
    std::unordered_set<int32_t> taken;
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        const int32_t app_id = wholeNumber(object.value(QStringLiteral("app_id")), -1);
        if (app_id == -1) {
            continue;
        }
        if (!taken.insert(app_id).second) {
            logWarning("Duplicate app_id " + std::to_string(app_id) +
                       " found in games_mapping, skipping duplicate entry");
            continue;
        }
        GamesMappingEntry entry;
        entry.app_id = app_id;
        const QJsonValue steam = object.value(QStringLiteral("steam_id"));
        if (object.contains(QStringLiteral("steam_id")) && !steam.isNull()) {
            entry.steam_id = steam.isDouble() ? std::to_string(wholeNumber(steam, 0)) : steam.toString().toStdString();
        }
        const QJsonValue epic = object.value(QStringLiteral("epic_path"));
        if (object.contains(QStringLiteral("epic_path")) && !epic.isNull()) {
            entry.epic_path = toPath(epic.toString());
        }
        const QJsonValue others = object.value(QStringLiteral("other_paths"));
        if (others.isArray()) {
            for (const QJsonValue& path : others.toArray()) {
                if (path.isString()) {
                    entry.other_paths.push_back(toPath(path.toString()));
                }
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace tarnova
