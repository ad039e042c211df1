// The scanners and the discovery task against fixture trees: a Steam folder with two libraries, Epic Games
// manifests, and registry records, all reached through a registry store or a private HOME.

#include "../core/log_capture.h"

#include "discovery/app_scanner.h"
#include "discovery/installed_apps_discovery.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tarnova;
using platform::RegistryRoot;
using platform::RegistryStore;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tarnova_discovery_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::copy(DISCOVERY_FIXTURES, root, fs::copy_options::recursive);
        // The library list names folders by absolute path: it is written for this copy.
        const fs::path list = root / "steam/config/libraryfolders.vdf";
        std::string text = slurp(list);
        for (size_t at; (at = text.find("@ROOT@")) != std::string::npos;) {
            text.replace(at, 6, root.string());
        }
        std::ofstream(list, std::ios::trunc) << text;
        fs::create_directories(root / "epic/Saved.item");
        registry = std::make_shared<RegistryStore>();
        registry->writeString(RegistryRoot::CurrentUser, L"Software\\Valve\\Steam", L"SteamPath",
                              widen(root.string() + "/steam"));
        test::capture()->clear();
    }
    void TearDown() override { fs::remove_all(root); }

    void useEpic() {
        registry->writeString(RegistryRoot::CurrentUser, L"SOFTWARE\\Epic Games\\EOS", L"ModSdkMetadataDir",
                              widen((root / "epic").string()));
    }
    // An executable file of this machine at `relative` below the fixture root.
    fs::path makeProgram(const std::string& relative) {
        const fs::path file = root / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\n";
        chmod(file.c_str(), 0755);
        return file;
    }
    DiscoverySources sources() {
        DiscoverySources s;
        s.registry = registry;
        s.games_mapping = QByteArray::fromStdString(slurp(root / "games_mapping.json"));
        return s;
    }

    fs::path root;
    std::shared_ptr<RegistryStore> registry;
};

} // namespace

TEST_F(Discovery, SteamFindsEveryLibraryOnceAndSkipsWhatIsNoGame) {
    SteamScanner steam(registry);
    steam.scan();
    EXPECT_EQ(steam.table().size(), 2u); // 730 from the first library, 570 from old_appmanifest_ in the second
    const auto cs = steam.find("730");
    ASSERT_TRUE(cs);
    EXPECT_EQ(cs->name, "Counter-Strike 2");
    EXPECT_EQ(cs->uri, "steam://rungameid/730");
    EXPECT_EQ(cs->steam_id, "730");
    EXPECT_FALSE(cs->path);
    EXPECT_EQ(cs->id, 0);
    EXPECT_TRUE(steam.find("570"));
    EXPECT_FALSE(steam.find("0730"));
    EXPECT_FALSE(steam.find("228980"));
    EXPECT_FALSE(steam.find("440"));
    EXPECT_FALSE(steam.find("441"));
    EXPECT_TRUE(test::capture()->contains(
        Log::Info, "[SteamScanner] Found steam games - DiscoveredApp { id: 0, name: Counter-Strike 2, type: 1, uri: "
                   "steam://rungameid/730, path: N/A, steam_id: 730}"));
}

TEST_F(Discovery, SteamLibraryListFailures) {
    fs::remove(root / "steam/config/libraryfolders.vdf");
    SteamScanner missing(registry);
    missing.scan();
    EXPECT_TRUE(missing.table().empty());
    EXPECT_TRUE(test::capture()->contains(Log::Debug, "Steam library file missing: " +
                                                          (root / "steam/config/libraryfolders.vdf").string()));

    std::ofstream(root / "steam/config/libraryfolders.vdf") << "\"libraryfolders\" {";
    SteamScanner malformed(registry);
    malformed.scan();
    EXPECT_TRUE(malformed.table().empty());
    EXPECT_TRUE(test::capture()->contains(Log::Error, "[SteamScanner] Failed to parse Steam library VDF: " +
                                                          std::make_error_code(std::errc::protocol_error).message()));
    EXPECT_FALSE(test::capture()->contains(Log::Info, "[SteamScanner] No steam games installations found."));
}

TEST_F(Discovery, SteamMalformedManifestStopsTheScanWithWhatWasFound) {
    std::ofstream(root / "library2/steamapps/appmanifest_1.acf") << "\"AppState\" { \"appid\" ";
    SteamScanner steam(registry);
    EXPECT_THROW(steam.scan(), std::runtime_error);
    EXPECT_FALSE(test::capture()->contains(Log::Info, "[SteamScanner] No steam games installations found."));
}

TEST_F(Discovery, SteamPathOutsideLatin1StaysUtf8) {
    const fs::path home = root / "Пользователь";
    fs::create_directories(home);
    fs::rename(root / "steam", home / "steam");
    registry->writeString(RegistryRoot::CurrentUser, L"Software\\Valve\\Steam", L"SteamPath",
                          widen((home / "steam").string()));
    std::string list = slurp(home / "steam/config/libraryfolders.vdf");
    list.replace(list.find(root.string() + "/steam"), root.string().size() + 6, (home / "steam").string());
    std::ofstream(home / "steam/config/libraryfolders.vdf", std::ios::trunc) << list;
    SteamScanner steam(registry);
    steam.scan();
    EXPECT_TRUE(steam.find("730"));
}

TEST_F(Discovery, SteamRootOfAPrivateHomeLaidOutLikeTheLinuxClient) {
    const fs::path home = root / "home";
    fs::create_directories(home / ".local/share");
    fs::create_directories(home / ".steam");
    fs::rename(root / "steam", home / ".local/share/Steam");
    fs::create_directory_symlink(home / ".local/share/Steam", home / ".steam/steam");
    std::string list = slurp(home / ".local/share/Steam/config/libraryfolders.vdf");
    list.replace(list.find(root.string() + "/steam"), root.string().size() + 6, (home / ".local/share/Steam").string());
    std::ofstream(home / ".local/share/Steam/config/libraryfolders.vdf", std::ios::trunc) << list;

    auto machine =
        std::make_shared<platform::LinuxRegistry>(platform::LinuxRegistry::Environment{home.string(), "", "", ""});
    EXPECT_EQ(machine->steamRoot(), fs::canonical(home / ".local/share/Steam").string());
    SteamScanner steam(machine);
    steam.scan();
    EXPECT_TRUE(steam.find("730"));
    EXPECT_TRUE(steam.find("570"));
    // Epic Games has no record on this machine.
    EpicGamesScanner epic(machine);
    epic.scan();
    EXPECT_TRUE(epic.table().empty());
}

TEST_F(Discovery, EpicManifests) {
    useEpic();
    EpicGamesScanner epic(registry);
    epic.scan();
    ASSERT_EQ(epic.table().size(), 2u);
    const auto fortnite = epic.find(scanner_helper::NormalizedPath(L"Win64\\FortniteClient-Win64-Shipping.EXE"));
    ASSERT_TRUE(fortnite);
    EXPECT_EQ(
        fortnite->path->utf8(),
        "c:\\program files\\epic games\\fortnite\\fortnitegame\\binaries\\win64\\fortniteclient-win64-shipping.exe");
    EXPECT_EQ(fortnite->uri, "com.epicgames.launcher://apps/Fortnite?action=launch");
    EXPECT_EQ(fortnite->type, ScannerKind::Epic);
    // An app name from a file cannot add to the launch URI's query.
    const auto rocket = epic.find(scanner_helper::NormalizedPath(L"binaries/win64/rocket*.exe"));
    ASSERT_TRUE(rocket);
    EXPECT_EQ(rocket->uri, "com.epicgames.launcher://apps/Sugar%26action%3Duninstall%3Fx?action=launch");
    EXPECT_FALSE(epic.find(scanner_helper::NormalizedPath(L"bin\\launcher.exe")));

    auto& log = *test::capture();
    EXPECT_TRUE(log.contains(Log::Debug, "Failed to parse manifest file: " + (root / "epic/Broken.item").string()));
    EXPECT_TRUE(log.contains(Log::Debug, "Invalid Epic Games manifest, missing required fields"));
    EXPECT_TRUE(log.contains(Log::Debug, "Could not open file for reading: " + (root / "epic/Saved.item").string()));
}

TEST_F(Discovery, EpicWithoutKeyOrFolderLogsOnlyTheStart) {
    EpicGamesScanner noKey(registry);
    noKey.scan();
    registry->writeString(RegistryRoot::CurrentUser, L"Software\\Epic Games\\EOS", L"ModSdkMetadataDir",
                          widen((root / "absent").string()));
    EpicGamesScanner noFolder(registry);
    noFolder.scan();
    const auto lines = test::capture()->take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, "[EpicGamesScanner] Scanning for Epic Games installations...");
    EXPECT_EQ(lines[1].second, "[EpicGamesScanner] Scanning for Epic Games installations...");
}

TEST_F(Discovery, EpicSiblingOfANativeInstallation) {
    const fs::path game = makeProgram("native/Game/Bin/Launcher");
    fs::create_directories(root / "epic2");
    std::ofstream(root / "epic2/g.item") << R"({"DisplayName": "G", "InstallLocation": ")"
                                         << (root / "native/Game").string()
                                         << R"(", "LaunchExecutable": "Bin/Launcher", "AppName": "G"})";
    registry->writeString(RegistryRoot::CurrentUser, L"Software\\Epic Games\\EOS", L"ModSdkMetadataDir",
                          widen((root / "epic2").string()));
    EpicGamesScanner epic(registry);
    epic.scan();
    const scanner_helper::NormalizedPath sibling(L"game/bin/Game.exe");
    EXPECT_FALSE(epic.find(sibling));
    std::ofstream(root / "native/Game/Bin/GAME.exe") << "x";
    EXPECT_TRUE(epic.find(sibling));
    EXPECT_EQ(epic.find(sibling)->path->original(), widen(game.string()));
}

TEST_F(Discovery, GenericRecordsAndTheirPrecedence) {
    const fs::path program = makeProgram("games/MyGame/bin/game");
    const fs::path exe = makeProgram("games/Foo/Foo.exe");
    const fs::path located = makeProgram("games/Located/Located.exe");
    const std::wstring u = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    registry->writeString(RegistryRoot::LocalMachine, u + L"a", L"DisplayName", L"My Game");
    registry->writeString(RegistryRoot::LocalMachine, u + L"a", L"DisplayIcon", widen(program.string()) + L",0");
    registry->writeString(RegistryRoot::CurrentUser, u + L"b", L"DisplayName", L"Same game as user");
    registry->writeString(RegistryRoot::CurrentUser, u + L"b", L"DisplayIcon", widen(program.string()));
    registry->writeString(RegistryRoot::LocalMachine, u + L"c", L"DisplayIcon", L"C:\\NoName\\x.exe");
    registry->writeString(RegistryRoot::LocalMachine, u + L"d", L"DisplayName", L"Windows game");
    registry->writeString(RegistryRoot::LocalMachine, u + L"d", L"DisplayIcon", L"C:\\Games\\Example\\Game.exe,0");
    registry->writeString(RegistryRoot::LocalMachine, u + L"e", L"DisplayName", L"Located");
    registry->writeString(RegistryRoot::LocalMachine, u + L"e", L"DisplayIcon", L"\"C:\\q\\q.exe\",0");
    registry->writeString(RegistryRoot::LocalMachine, u + L"e", L"InstallLocation",
                          widen((root / "games/Located").string()));
    const std::wstring store =
        L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant\\Store";
    registry->writeString(RegistryRoot::CurrentUser, store, widen(exe.string()), L"");
    registry->writeString(RegistryRoot::CurrentUser, store, widen(located.string()), L"");
    registry->writeString(RegistryRoot::CurrentUser, store, widen((root / "games/Foo/Setup.exe").string()), L"");
    registry->writeString(RegistryRoot::CurrentUser, store, widen((root / "games/Gone.exe").string()), L"");

    GenericScanner generic(registry);
    generic.scan();
    EXPECT_EQ(generic.table().size(), 4u);
    const auto mine = generic.find(scanner_helper::NormalizedPath(L"mygame/bin/game"));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->name, "My Game"); // the machine-wide record wins over the user's
    EXPECT_EQ(mine->uri, "file://" + program.string());
    const auto windows = generic.find(scanner_helper::NormalizedPath(L"example\\game.exe"));
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->uri, "file:///c:/games/example/game.exe");
    EXPECT_EQ(generic.find(scanner_helper::NormalizedPath(L"located/located.exe"))->name, "Located");
    EXPECT_EQ(generic.find(scanner_helper::NormalizedPath(L"foo/foo.exe"))->name, "Foo");
    EXPECT_FALSE(generic.find(scanner_helper::NormalizedPath(L"bar/foo.exe")));
}

TEST_F(Discovery, GenericWithNothingToRead) {
    GenericScanner generic(registry);
    generic.scan();
    std::vector<std::string> texts;
    for (const auto& [level, text] : test::capture()->take()) {
        texts.push_back(text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"[GenericScanner] Scanning uninstaller registry keys...",
                                               "[GenericScanner] Finished scanning uninstaller registry keys.",
                                               "[GenericScanner] Scanning telemetry registry keys...",
                                               "[GenericScanner] No generic games installations found."}));
}

TEST(GenericExclusions, Table) {
    for (const wchar_t* path :
         {L"C:\\Users\\Someone\\AppData\\Local\\Temp\\x\\Setup.exe", L"C:\\Windows\\notepad.exe",
          L"D:\\Games\\Anticheat\\EAC_Launcher.exe", L"D:\\Tools\\MyInstall.exe", L"D:\\mytemp\\game.exe"}) {
        EXPECT_TRUE(is_excluded_executable(path)) << narrow(path);
    }
    EXPECT_FALSE(is_excluded_executable(L"D:\\Games\\Foo\\Foo.exe"));
    EXPECT_FALSE(is_excluded_executable(L"C:/Windows/notepad.exe"));
}

TEST_F(Discovery, ProgressiveResultsAndReconciliation) {
    useEpic();
    makeProgram("games/mygame/bin/game");
    registry->writeString(RegistryRoot::CurrentUser, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\mine",
                          L"DisplayName", L"Mine");
    registry->writeString(RegistryRoot::CurrentUser, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\mine",
                          L"DisplayIcon", widen((root / "games/mygame/bin/game").string()));
    std::vector<DiscoveredApps> lists;
    scan_installed_apps([&](DiscoveredApps&& apps) { lists.push_back(std::move(apps)); }, sources());
    ASSERT_EQ(lists.size(), 3u);
    auto ids = [](const DiscoveredApps& apps) {
        std::vector<std::pair<int32_t, ScannerKind>> out;
        for (const auto& app : apps) {
            out.emplace_back(app.id, app.type);
        }
        return out;
    };
    using K = ScannerKind;
    using Ids = std::vector<std::pair<int32_t, ScannerKind>>;
    EXPECT_EQ(ids(lists[0]), (Ids{{1, K::Steam}, {2, K::Steam}, {5, K::Steam}}));
    EXPECT_EQ(ids(lists[1]), (Ids{{1, K::Steam}, {2, K::Steam}, {3, K::Epic}, {5, K::Steam}, {6, K::Epic}}));
    EXPECT_EQ(ids(lists[2]),
              (Ids{{1, K::Steam}, {2, K::Steam}, {3, K::Epic}, {4, K::Generic}, {5, K::Steam}, {6, K::Epic}}));
    EXPECT_TRUE(test::capture()->contains(
        Log::Info, "[AppScanner] Refined app - DiscoveredApp { id: 5, name: Counter-Strike 2, type: 1, uri: "
                   "steam://rungameid/730, path: N/A, steam_id: 730}"));

    const InstalledApp installed = to_installed_app(lists[2][3]);
    EXPECT_EQ(installed.id, 4);
    EXPECT_EQ(installed.type, 0);
    EXPECT_EQ(installed.uri, "file://" + (root / "games/mygame/bin/game").string());
}

TEST_F(Discovery, AFailingScannerCostsOnlyItsOwnList) {
    std::ofstream(root / "library2/steamapps/appmanifest_1.acf") << "\"AppState\" {";
    std::vector<DiscoveredApps> lists;
    scan_installed_apps([&](DiscoveredApps&& apps) { lists.push_back(std::move(apps)); }, sources());
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(test::capture()->contains(
        Log::Error, "[AppScanner] Error during scanning with ID #1: object is not closed with '}'"));
}

TEST_F(Discovery, NoUsableMappingRunsNoScanner) {
    DiscoverySources s = sources();
    s.games_mapping = QByteArray(R"([{"steam_id": 730}])");
    int calls = 0;
    scan_installed_apps([&](DiscoveredApps&&) { ++calls; }, s);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(test::capture()->contains(Log::Info, "[SteamScanner] Scanning for Steam games..."));
}

TEST_F(Discovery, RunsOffTheCallingThreadAndRefusesASecondRun) {
    InstalledAppsDiscovery discovery(std::make_shared<const DiscoverySources>(sources()));
    std::vector<std::vector<InstalledApp>> lists;
    QObject::connect(&discovery, &InstalledAppsDiscovery::resultReady,
                     [&](const std::vector<InstalledApp>& apps) { lists.push_back(apps); });
    ASSERT_TRUE(discovery.start());
    EXPECT_FALSE(discovery.start());
    QSignalSpy finished(&discovery, &InstalledAppsDiscovery::finished);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists.back().front().id, 1);
    EXPECT_TRUE(discovery.start());
    ASSERT_TRUE(finished.wait(20000));
}
