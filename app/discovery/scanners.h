#pragma once

// The three sources of installed games: Steam libraries, Epic Games launcher manifests, and the uninstall and
// compatibility records of the registry (on this machine: the desktop entries of installed applications).

#include "discovery/scanner_helper.h"

#include "platform/registry/registry.h"

#include <QByteArray>
#include <QJsonObject>

#include <memory>
#include <optional>
#include <string>

namespace tarnova {

class SteamScanner : public BaseScanner<std::string> {
public:
    explicit SteamScanner(std::shared_ptr<platform::RegistryBackend> registry = platform::systemRegistry())
        : registry_(std::move(registry)) {}
    void scan() override;
    ScannerKind kind() const override { return ScannerKind::Steam; }
    std::optional<scanner_helper::DiscoveredApp> find(const std::string& steam_id) const override;

private:
    std::shared_ptr<platform::RegistryBackend> registry_;
};

class EpicGamesScanner : public BaseScanner<scanner_helper::NormalizedPath, scanner_helper::NormalizedPathHash> {
public:
    explicit EpicGamesScanner(std::shared_ptr<platform::RegistryBackend> registry = platform::systemRegistry())
        : registry_(std::move(registry)) {}
    void scan() override;
    ScannerKind kind() const override { return ScannerKind::Epic; }
    std::optional<scanner_helper::DiscoveredApp> find(const scanner_helper::NormalizedPath& pattern) const override;

private:
    std::shared_ptr<platform::RegistryBackend> registry_;
};

// The manifest's object when it is JSON holding "DisplayName", "InstallLocation", "LaunchExecutable" and
// "AppName"; nothing otherwise.
std::optional<QJsonObject> parse_epic_manifest(const QByteArray& bytes);

class GenericScanner : public BaseScanner<scanner_helper::NormalizedPath, scanner_helper::NormalizedPathHash> {
public:
    explicit GenericScanner(std::shared_ptr<platform::RegistryBackend> registry = platform::systemRegistry())
        : registry_(std::move(registry)) {}
    void scan() override;
    ScannerKind kind() const override { return ScannerKind::Generic; }
    std::optional<scanner_helper::DiscoveredApp> find(const scanner_helper::NormalizedPath& pattern) const override;

    Table scan_uninstaller_registry() const;
    Table scan_telemetry_registry() const;

private:
    std::shared_ptr<platform::RegistryBackend> registry_;
};

// The compatibility store's paths that are system files, installers and helpers rather than games.
bool is_excluded_executable(std::wstring_view path);
// An executable by Windows' rule (extension exactly ".exe"), or, for a path of this machine, an existing
// regular file that may be executed.
bool is_executable_path(std::wstring_view path);

} // namespace tarnova
