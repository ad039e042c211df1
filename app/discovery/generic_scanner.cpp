#include "discovery/scanners.h"

#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cwctype>

namespace tarnova {

namespace {

struct UninstallRegistryRoot {
    int root; // 0 HKEY_LOCAL_MACHINE, 1 HKEY_CURRENT_USER
    const wchar_t* path;
};

constexpr std::array<UninstallRegistryRoot, 4> kUninstallRoots{{
    {0, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {0, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {1, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {1, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

constexpr const wchar_t* kCompatibilityStore =
    L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Store";

scanner_helper::DiscoveredApp makeRecord(std::string name, const scanner_helper::NormalizedPath& key) {
    scanner_helper::DiscoveredApp app;
    app.name = std::move(name);
    app.type = ScannerKind::Generic;
    app.uri = to_file_uri(key);
    app.path = key;
    return app;
}

} // namespace

bool is_excluded_executable(std::wstring_view path) {
    static const std::array<std::wstring, 12> fragments{
        L"\\windows\\",  L"\\system32\\", L"\\syswow64\\", L"temp\\",     L"setup.exe",    L"uninstall.exe",
        L"unins000.exe", L"install.exe",  L"vcredist",     L"dxwebsetup", L"crashhandler", L"eac_launcher"};
    std::wstring lower(path);
    for (auto& c : lower) {
        c = wchar_t(std::towlower(wint_t(c)));
    }
    for (const auto& fragment : fragments) {
        if (lower.find(fragment) != std::wstring::npos) {
            return true;
        }
    }
    return false;
}

bool is_executable_path(std::wstring_view path) {
    if (!is_native_path(path)) {
        return path_extension(path) == L".exe";
    }
    // Programs of this machine carry no extension: what makes one is a regular file one may execute.
    const std::string native = narrow(path);
    struct stat info {};
    return stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(native.c_str(), X_OK) == 0;
}

GenericScanner::Table GenericScanner::scan_uninstaller_registry() const {
    logInfo("[GenericScanner] Scanning uninstaller registry keys...");
    Table table;
    for (const auto& root : kUninstallRoots) {
        platform::RegistryKey key(registry_);
        if (!key.open(root.root, root.path, false, 3)) {
            continue;
        }
        const auto info = key.queryInfo();
        if (!info) {
            continue;
        }
        for (uint32_t index = 0; index < info->first; ++index) {
            const auto subKeyName = key.subKeyName(index, info->second + 1);
            if (!subKeyName) {
                continue;
            }
            platform::RegistryKey entry(registry_);
            if (!entry.open(root.root, std::wstring(root.path) + L"\\" + *subKeyName, false, 3)) {
                continue;
            }
            std::wstring displayName;
            if (!entry.readString(L"DisplayName", displayName)) {
                continue;
            }
            std::optional<std::wstring> executable;
            std::wstring icon;
            if (entry.readString(L"DisplayIcon", icon)) {
                std::wstring candidate = icon.substr(0, icon.find(L','));
                if (is_executable_path(candidate)) {
                    executable = std::move(candidate);
                }
            }
            std::wstring location;
            if (!executable && entry.readString(L"InstallLocation", location)) {
                std::wstring candidate = append_path(location, displayName + L".exe");
                if (path_exists(candidate)) {
                    executable = std::move(candidate);
                }
            }
            if (!executable) {
                continue;
            }
            scanner_helper::NormalizedPath keyPath(*executable);
            if (!table.contains(keyPath)) {
                auto record = makeRecord(narrow(displayName), keyPath);
                table.emplace(std::move(keyPath), std::move(record));
            }
        }
    }
    logInfo("[GenericScanner] Finished scanning uninstaller registry keys.");
    return table;
}

GenericScanner::Table GenericScanner::scan_telemetry_registry() const {
    logInfo("[GenericScanner] Scanning telemetry registry keys...");
    Table table;
    platform::RegistryKey key(registry_);
    if (!key.open(1, kCompatibilityStore, false, 3)) {
        return table;
    }
    for (const auto& name : key.valueNames()) {
        if (path_extension(name) != L".exe" || !path_exists(name) || is_excluded_executable(name)) {
            continue;
        }
        scanner_helper::NormalizedPath keyPath(name);
        if (table.contains(keyPath)) {
            continue;
        }
        std::wstring fileName =
            name.substr(name.find_last_of(L"\\/") == std::wstring::npos ? 0 : name.find_last_of(L"\\/") + 1);
        fileName.resize(fileName.size() - 4);
        auto record = makeRecord(narrow(fileName), keyPath);
        table.emplace(std::move(keyPath), std::move(record));
    }
    logInfo("[GenericScanner] Finished scanning telemetry registry keys.");
    return table;
}

void GenericScanner::scan() {
    Table uninstall;
    Table telemetry;
    try {
        uninstall = scan_uninstaller_registry();
    } catch (const std::exception& e) {
        logErrorFormat(boost::format("[GenericScanner] Error scanning uninstaller registry: %1%") % e.what());
    } catch (...) {
        logError("[GenericScanner] Unknown exception scanning uninstaller registry");
    }
    try {
        telemetry = scan_telemetry_registry();
    } catch (const std::exception& e) {
        logErrorFormat(boost::format("[GenericScanner] Error scanning telemetry registry: %1%") % e.what());
    } catch (...) {
        logError("[GenericScanner] Unknown exception scanning telemetry registry");
    }
    found_apps.reserve(found_apps.size() + uninstall.size() + telemetry.size());
    for (auto* source : {&uninstall, &telemetry}) {
        for (auto& [key, app] : *source) {
            if (!found_apps.contains(key)) {
                found_apps.emplace(key, std::move(app));
            }
        }
    }
    if (isLogEnabled()) {
        for (const auto& [key, app] : found_apps) {
            logInfo("[GenericScanner] Found generic games - " + to_string(app));
        }
    }
    if (found_apps.empty()) {
        logInfo("[GenericScanner] No generic games installations found.");
    }
}

std::optional<scanner_helper::DiscoveredApp> GenericScanner::find(const scanner_helper::NormalizedPath& pattern) const {
    for (const auto& [key, app] : found_apps) {
        if (glob_suffix_match(key, pattern)) {
            return app;
        }
    }
    return std::nullopt;
}

} // namespace tarnova
