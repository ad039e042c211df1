#include "../core/log_capture.h"

#include "discovery/games_mapping.h"
#include "discovery/scanner_helper.h"

#include <gtest/gtest.h>

using namespace tarnova;
using scanner_helper::NormalizedPath;

TEST(PathMatching, GlobSuffixTable) {
    struct Case {
        const wchar_t* path;
        const wchar_t* suffix;
        bool match;
    };
    const Case cases[] = {
        {L"c:\\games\\game\\bin\\run.exe", L"GAME\\Bin/Run.exe", true},
        {L"d:\\games\\foo\\foo.exe", L"foo\\foo.exe", true},
        {L"d:\\games\\foo\\foo.exe", L"bar\\foo.exe", false},
        {L"c:\\x\\foobar\\run.exe", L"foo*\\*.exe", true},
        {L"c:\\x\\fo\\run.exe", L"foo*\\*.exe", false},
        {L"c:\\x\\ab", L"a*b", true}, // the star may match nothing
        {L"c:\\x\\a", L"a*a", false}, // prefix and tail may not overlap
        {L"c:\\x\\y\\z.exe", L"c:\\x\\y\\z.exe", true},
        {L"y\\z.exe", L"x\\y\\z.exe", false}, // a suffix longer than the path
        {L"c:\\x\\y\\\\z.exe", L"y/z.exe", true},
        {L"c:\\x\\y\\z.exe", L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_suffix_match(NormalizedPath(c.path), NormalizedPath(c.suffix)), c.match)
            << narrow(c.path) << " ~ " << narrow(c.suffix);
    }
    test::capture()->clear();
    EXPECT_FALSE(glob_suffix_match(NormalizedPath(L"c:\\abc.exe"), NormalizedPath(L"a*b*c.exe")));
    EXPECT_TRUE(
        test::capture()->contains(Log::Error, "Multiple '*' characters are not supported in suffix: a*b*c.exe"));
}

TEST(PathMatching, NormalizedPathsCompareByComponents) {
    EXPECT_EQ(NormalizedPath(L"C:/Games//X"), NormalizedPath(L"c:\\games\\x"));
    const scanner_helper::NormalizedPathHash hash;
    EXPECT_EQ(hash(NormalizedPath(L"C:/Games//X")), hash(NormalizedPath(L"c:\\games\\x")));
    EXPECT_EQ(NormalizedPath(L"A/B.exe").text(), L"a\\b.exe");
    EXPECT_EQ(NormalizedPath(L"/Home/Ü").original(), L"/Home/Ü");
}

TEST(PathMatching, WindowsAppendTable) {
    const std::tuple<const wchar_t*, const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\Games\\Example", L"Bin/Game.exe", L"C:\\Games\\Example\\Bin/Game.exe"},
        {L"C:\\Games\\Example\\", L"Game.exe", L"C:\\Games\\Example\\Game.exe"},
        {L"C:\\Games", L"D:\\Other\\Game.exe", L"D:\\Other\\Game.exe"},
        {L"C:\\Games", L"\\Root\\Game.exe", L"C:\\Root\\Game.exe"},
        {L"C:", L"Game.exe", L"C:Game.exe"},
        {L"", L"Game.exe", L"Game.exe"},
        {L"C:\\Games", L"", L"C:\\Games\\"},
    };
    for (const auto& [base, relative, joined] : cases) {
        EXPECT_EQ(windows_path_append(base, relative), joined) << narrow(base) << " + " << narrow(relative);
    }
    EXPECT_EQ(append_path(L"/opt/games", L"bin/game"), L"/opt/games/bin/game");
}

TEST(PathMatching, TextFormAndUris) {
    scanner_helper::DiscoveredApp app;
    app.name = "Example Game";
    EXPECT_EQ(to_string(app),
              "DiscoveredApp { id: 0, name: Example Game, type: 0, uri: N/A, path: N/A, steam_id: N/A}");
    EXPECT_EQ(to_file_uri(NormalizedPath(L"C:\\Games\\My Game#1\\Game.exe")),
              "file:///c:/games/my%20game%231/game.exe");
    EXPECT_EQ(to_file_uri(NormalizedPath(L"/home/Ünïcode/My Game?")), "file:///home/%C3%9Cn%C3%AFcode/My%20Game%3F");
}

TEST(GamesMapping, DocumentShapes) {
    test::capture()->clear();
    EXPECT_TRUE(load_games_mapping(R"({"app_id": 1})").empty());
    EXPECT_TRUE(load_games_mapping("[]").empty());
    EXPECT_EQ(test::capture()->take().size(), 2u);
    EXPECT_TRUE(load_games_mapping("[{").empty());
    const auto lines = test::capture()->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].second.starts_with("Failed to parse internal games_mapping: "));
    EXPECT_FALSE(load_games_mapping().empty()); // the built-in document parses
}

TEST(GamesMapping, EntriesAndValueTypes) {
    test::capture()->clear();
    const auto entries = load_games_mapping(R"([
        {"app_id": 5, "steam_id": 730},
        {"app_id": 5, "steam_id": "999"},
        {"steam_id": 1}, {"app_id": "7"}, {"app_id": 5.5}, 3,
        {"app_id": 0},
        {"app_id": 8, "steam_id": true, "other_paths": ["A/B.exe", 3, null, "c\\*.exe"], "epic_path": null},
        {"app_id": 9, "epic_path": "", "other_paths": "x.exe", "steam_id": 1.5}
    ])");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].app_id, 5);
    EXPECT_EQ(entries[0].steam_id, "730");
    EXPECT_TRUE(
        test::capture()->contains(Log::Warning, "Duplicate app_id 5 found in games_mapping, skipping duplicate entry"));
    EXPECT_EQ(test::capture()->take().size(), 1u);
    EXPECT_EQ(entries[1].app_id, 0);
    EXPECT_FALSE(entries[1].steam_id || entries[1].epic_path || !entries[1].other_paths.empty());
    EXPECT_EQ(entries[2].steam_id, "");
    EXPECT_FALSE(entries[2].epic_path);
    ASSERT_EQ(entries[2].other_paths.size(), 2u);
    EXPECT_EQ(entries[2].other_paths[0].text(), L"a\\b.exe");
    EXPECT_EQ(entries[2].other_paths[1].text(), L"c\\*.exe");
    ASSERT_TRUE(entries[3].epic_path);
    EXPECT_TRUE(entries[3].epic_path->empty());
    EXPECT_TRUE(entries[3].other_paths.empty());
    EXPECT_EQ(entries[3].steam_id, "0");
}
