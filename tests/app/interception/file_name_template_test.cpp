#include "interception/file_name_template.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarnova;

namespace {

TEST(FileNameTemplate, Matching) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* name;
        bool matches;
    };
    for (const Case& c : {
             Case{L"game*.exe", L"game.exe", true},
             Case{L"game*.exe", L"game_dx12.exe", true},
             Case{L"game*.exe", L"launcher.exe", false},
             Case{L"ab*ba", L"aba", true}, // prefix and suffix overlap
             Case{L"game.exe", L"game.exe", true},
             Case{L"game.exe", L"game.exe.old", true}, // no asterisk: a prefix test
             Case{L"game.exe", L"game.ex", false},
             Case{L"game*", L"Game.exe", false}, // case-sensitive
             Case{L"*", L"anything.exe", true},
             Case{L"*", L"", true},
             Case{L"*.exe", L"x.exe", true},
             Case{L"*.exe", L"x.exe2", false},
         }) {
        EXPECT_EQ(FileNameTemplate(std::wstring(c.pattern)).matches(c.name), c.matches)
            << narrowLowByte(c.pattern) << " / " << narrowLowByte(c.name);
    }
}

TEST(FileNameTemplate, CopiesKeepTheirOwnViews) {
    FileNameTemplate original(std::wstring(L"game*.exe"));
    FileNameTemplate copy = original;
    FileNameTemplate assigned;
    assigned = original;
    original = std::wstring(L"other*.bin");
    for (const FileNameTemplate* t : {&copy, &assigned}) {
        EXPECT_EQ(t->prefix, L"game");
        EXPECT_EQ(t->suffix, L".exe");
        EXPECT_GE(t->prefix.data(), t->text.data());
        EXPECT_LE(t->prefix.data() + t->prefix.size(), t->text.data() + t->text.size());
    }
    FileNameTemplate moved(std::move(copy));
    EXPECT_TRUE(moved.matches(L"game1.exe"));
    EXPECT_EQ(moved.prefix.data(), moved.text.data());
}

TEST(FileNameTemplate, MoreThanOneAsteriskIsRefused) {
    try {
        FileNameTemplate t(std::wstring(L"a*b*c"));
        FAIL() << "built";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Multiple asterisk (*) is not supported: a*b*c");
    }
}

} // namespace
