#include "discovery/scanners.h"

#include "core/log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <filesystem>

namespace tarnova {

namespace fs = std::filesystem;

std::optional<QJsonObject> parse_epic_manifest(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        logDebugFormat(boost::format("Failed to parse Epic Games manifest file %1%") %
                       error.errorString().toStdString());
        return std::nullopt;
    }
    QJsonObject object = document.object();
    for (const char* key : {"DisplayName", "InstallLocation", "LaunchExecutable", "AppName"}) {
        if (!object.contains(QLatin1String(key))) {
            logDebug("Invalid Epic Games manifest, missing required fields");
            return std::nullopt;
        }
    }
    return object;
}

void EpicGamesScanner::scan() {
    logInfo("[EpicGamesScanner] Scanning for Epic Games installations...");
    platform::RegistryKey key(registry_);
    if (!key.open(1, L"Software\\Epic Games\\EOS", false, 3)) {
        return;
    }
    std::wstring folderText;
    if (!key.readString(L"ModSdkMetadataDir", folderText)) {
        return;
    }
    const fs::path folder(narrow(folderText));
    std::error_code existsError;
    if (!fs::exists(folder, existsError) || existsError) {
        return;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".item") {
            continue;
        }
        const QString file = QString::fromStdString(entry.path().string());
        QFile manifestFile(file);
        if (!manifestFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
            logDebugFormat(boost::format("Could not open file for reading: %1%") % entry.path().string());
            continue;
        }
        const auto manifest = parse_epic_manifest(manifestFile.readAll());
        if (!manifest) {
            logDebugFormat(boost::format("Failed to parse manifest file: %1%") % entry.path().string());
            continue;
        }
        // The manifest's paths are Windows paths (or, written on this machine, native ones): append_path
        // picks the rule by the install location.
        const std::wstring executable =
            append_path(manifest->value(QStringLiteral("InstallLocation")).toString().toStdWString(),
                        manifest->value(QStringLiteral("LaunchExecutable")).toString().toStdWString());
        scanner_helper::NormalizedPath keyPath(executable);
        if (found_apps.contains(keyPath)) {
            continue;
        }
        scanner_helper::DiscoveredApp app;
        app.name = manifest->value(QStringLiteral("DisplayName")).toString().toStdString();
        app.type = ScannerKind::Epic;
        // The app name comes from a file: encoded, so it cannot add a query or change the launcher's action.
        app.uri = "com.epicgames.launcher://apps/" +
                  percent_encode(manifest->value(QStringLiteral("AppName")).toString().toStdString()) +
                  "?action=launch";
        app.path = keyPath;
        found_apps.emplace(std::move(keyPath), std::move(app));
    }
    if (isLogEnabled()) {
        for (const auto& [path, app] : found_apps) {
            logInfo("[EpicGamesScanner] Found epic games - " + to_string(app));
        }
    }
    if (found_apps.empty()) {
        logInfo("[EpicGamesScanner] No Epic Games installations found.");
    }
}

std::optional<scanner_helper::DiscoveredApp>
EpicGamesScanner::find(const scanner_helper::NormalizedPath& pattern) const {
    for (const auto& [key, app] : found_apps) {
        if (glob_suffix_match(key, pattern) || sibling_file_match(key, pattern)) {
            return app;
        }
    }
    return std::nullopt;
}

} // namespace tarnova
