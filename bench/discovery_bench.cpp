// Installed-game discovery over a generated Steam library of 5,000 app manifests (and as many Epic Games
// manifests): the whole task as the worker thread runs it, and the Steam scan alone.

#include "discovery/app_scanner.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tarnova;
namespace fs = std::filesystem;

namespace {

constexpr int kManifests = 5000;

struct Library {
    Library() {
        root = fs::temp_directory_path() / ("tarnova_discovery_bench_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "steam/config");
        fs::create_directories(root / "steam/steamapps");
        fs::create_directories(root / "epic");
        std::ofstream(root / "steam/config/libraryfolders.vdf")
            << "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" << (root / "steam").string() << "\"\n\t}\n}\n";
        std::string mapping = "[";
        for (int i = 0; i < kManifests; ++i) {
            const std::string id = std::to_string(100000 + i);
            std::ofstream(root / "steam/steamapps" / ("appmanifest_" + id + ".acf"))
                << "\"AppState\"\n{\n\t\"appid\"\t\t\"" << id << "\"\n\t\"name\"\t\t\"Game " << id
                << "\"\n\t\"installdir\"\t\t\"Game " << id << "\"\n\t\"SizeOnDisk\"\t\t\"123456789\"\n}\n";
            std::ofstream(root / "epic" / (id + ".item"))
                << R"({"DisplayName": "Epic )" << id << R"(", "InstallLocation": "C:\\Epic\\Game)" << id
                << R"(", "LaunchExecutable": "Bin/Game.exe", "AppName": "A)" << id << "\"}";
            mapping += (i ? "," : "") + std::string("{\"app_id\":") + std::to_string(i) +
                       (i % 2 ? ",\"steam_id\":" + id : ",\"epic_path\":\"game" + id + "/bin/game.exe\"") + "}";
        }
        mapping += "]";
        registry = std::make_shared<platform::RegistryStore>();
        registry->writeString(platform::RegistryRoot::CurrentUser, L"Software\\Valve\\Steam", L"SteamPath",
                              widen((root / "steam").string()));
        registry->writeString(platform::RegistryRoot::CurrentUser, L"Software\\Epic Games\\EOS", L"ModSdkMetadataDir",
                              widen((root / "epic").string()));
        sources.registry = registry;
        sources.games_mapping = QByteArray::fromStdString(mapping);
    }
    ~Library() { fs::remove_all(root); }
    fs::path root;
    std::shared_ptr<platform::RegistryStore> registry;
    DiscoverySources sources;
};

Library& library() {
    static Library instance;
    return instance;
}

void BM_DiscoveryOf5000Manifests(benchmark::State& state) {
    auto& lib = library();
    size_t found = 0;
    for (auto _ : state) {
        scan_installed_apps([&](DiscoveredApps&& apps) { found = apps.size(); }, lib.sources);
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_DiscoveryOf5000Manifests)->Unit(benchmark::kMillisecond);

void BM_SteamScanOf5000Manifests(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        SteamScanner steam(lib.registry);
        steam.scan();
        benchmark::DoNotOptimize(steam.table().size());
    }
}
BENCHMARK(BM_SteamScanOf5000Manifests)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
