#include "discovery/scanners.h"

#include "core/log.h"
#include "discovery/vdf_reader.h"

#include <filesystem>
#include <fstream>

namespace tarnova {

namespace fs = std::filesystem;

void SteamScanner::scan() {
    logInfo("[SteamScanner] Scanning for Steam games...");
    platform::RegistryKey key(registry_);
    if (!key.open(1, L"Software\\Valve\\Steam", false, 2)) {
        return;
    }
    std::wstring steamPathWide;
    if (!key.readString(L"SteamPath", steamPathWide)) {
        return;
    }
    // UTF-8 end to end: a user name outside Latin-1 must still name the same folder.
    const std::string steamPath = narrow(steamPathWide);
    if (steamPath.empty()) {
        return;
    }
    // The Steam folder is one of this machine's: joined natively.
    const fs::path libraryList = fs::path(steamPath) / "config" / "libraryfolders.vdf";
    std::error_code fsError;
    std::ifstream listStream;
    if (fs::is_regular_file(libraryList, fsError)) {
        listStream.open(libraryList);
    }
    if (!listStream.is_open()) {
        if (isLogEnabled()) {
            logDebug("Steam library file missing: " + libraryList.string());
        }
        return;
    }
    // Steam's files are the user's to write: they must not choose which files we open.
    VdfReadOptions options;
    options.unescape = true;
    options.skip_includes = true;
    std::error_code error;
    const VdfObject libraries = read_vdf_object(listStream, error, options);
    if (error) {
        logErrorFormat(boost::format("[SteamScanner] Failed to parse Steam library VDF: %1%") % error.message());
        return;
    }
    std::vector<fs::path> folders;
    for (const auto& [name, child] : libraries.children) {
        auto path = child->attributes.find("path");
        if (path != child->attributes.end() && !path->second.empty()) {
            folders.push_back(fs::path(path->second) / "steamapps");
        }
    }
    for (const auto& folder : folders) {
        std::error_code existsError;
        if (!fs::exists(folder, existsError) || existsError) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string file = entry.path().filename().string();
            if (file.find("appmanifest_") == std::string::npos || entry.path().extension() != ".acf") {
                continue;
            }
            std::ifstream manifestStream(entry.path());
            const VdfObject manifest = read_vdf_object(manifestStream, options);
            auto name = manifest.attributes.find("name");
            auto appid = manifest.attributes.find("appid");
            if (name == manifest.attributes.end() || appid == manifest.attributes.end()) {
                continue;
            }
            // Steamworks Common Redistributables: installed beside every game, a game of none.
            if (appid->second == "228980") {
                continue;
            }
            if (found_apps.contains(appid->second)) {
                continue;
            }
            scanner_helper::DiscoveredApp app;
            app.name = name->second;
            app.type = ScannerKind::Steam;
            app.uri = "steam://rungameid/" + percent_encode(appid->second);
            app.steam_id = appid->second;
            found_apps.emplace(appid->second, std::move(app));
        }
    }
    if (isLogEnabled()) {
        for (const auto& [id, app] : found_apps) {
            logInfo("[SteamScanner] Found steam games - " + to_string(app));
        }
    }
    if (found_apps.empty()) {
        logInfo("[SteamScanner] No steam games installations found.");
    }
}

std::optional<scanner_helper::DiscoveredApp> SteamScanner::find(const std::string& steam_id) const {
    auto found = found_apps.find(steam_id);
    if (found == found_apps.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace tarnova
