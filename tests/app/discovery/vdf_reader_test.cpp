#include "discovery/vdf_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace tarnova;

namespace {

VdfReadOptions unescaped() {
    VdfReadOptions options;
    options.unescape = true;
    return options;
}

std::string errorOf(std::string_view text, VdfReadOptions options = unescaped()) {
    try {
        read_vdf_object(text, options);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(VdfReader, ErrorTable) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"("a" { "k" "v )", "quote was opened but not closed."},
        {"a { k v}", "word wasnt properly ended"},
        {R"("a" { "k" "v" [$WIN32)", "conditional not closed"},
        {"\"a\" { \"k\" \"v\" }\n// trailing comment", "Unexpected eof"},
        {R"("a" { "k")", "key opened, but never closed"},
        {"\"a\" { \"k\" ", "key declared, but no value"},
        {"\"a\" { \"k\" // c\n }", "key declared, but no value"},
        {R"("k" "v")", "unexpected key without object"},
        {"}", "unexpected '}'"},
        {R"("a" { "b" { "k" "v" } )", "object is not closed with '}'"},
        {std::string_view("\"a\" { \"k\" \"v\" \0 }", 18), "object is not closed with '}'"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(errorOf(text), message) << text;
    }
}

TEST(VdfReader, LibraryListYieldsTheNamedObjectWithUnescapedPath) {
    const VdfObject object = read_vdf_object(R"("libraryfolders"
{
    "0"
    {
        "path"  "C:\\Program Files (x86)\\Steam"
        "Path"  "second spelling"
        "path"  "ignored repeat"
    }
    "0" { "path" "dropped child" }
}
)",
                                             unescaped());
    EXPECT_EQ(object.name, "libraryfolders");
    ASSERT_TRUE(object.children.contains("0"));
    const auto& zero = *object.children.at("0");
    EXPECT_EQ(zero.attributes.at("path"), R"(C:\Program Files (x86)\Steam)");
    EXPECT_EQ(zero.attributes.at("Path"), "second spelling");
    EXPECT_EQ(object.children.size(), 1u);
}

TEST(VdfReader, EscapesWithAndWithoutUnescape) {
    const auto value = [](std::string_view v, bool unescape) {
        VdfReadOptions options;
        options.unescape = unescape;
        return read_vdf_object("\"o\" { \"k\" \"" + std::string(v) + "\" }\n", options).attributes.at("k");
    };
    EXPECT_EQ(value(R"(a\"b)", true), R"(a"b)");
    EXPECT_EQ(value(R"(x\\)", true), R"(x\)");
    EXPECT_EQ(value(R"(\\\\)", true), R"(\\)");
    EXPECT_EQ(value(R"(a\nb)", true), R"(a\nb)");
    // Without unescaping, a backslash does not protect the quote: the token ends there.
    EXPECT_EQ(errorOf(R"("o" { "k" "a\"b" })", {}), "word wasnt properly ended");
    EXPECT_EQ(read_vdf_object(std::string_view("\"o\" { \"k\" \"a\\\" }\n"), {}).attributes.at("k"), "a\\");
}

TEST(VdfReader, WordsConditionalsAndTopLevel) {
    EXPECT_EQ(read_vdf_object("o { key value }", {}).attributes.at("key"), "value");
    VdfReadOptions options;
    const VdfObject platform =
        read_vdf_object(R"("o" { "a" "1" [$WIN32] "b" "2" [!$WIN32] "c" "3" [$X360] "d" "4" [$WINDOWS] })", options);
    EXPECT_TRUE(platform.attributes.contains("a"));
    EXPECT_FALSE(platform.attributes.contains("b"));
    EXPECT_FALSE(platform.attributes.contains("c"));
    EXPECT_TRUE(platform.attributes.contains("d"));
    options.no_platform_matches = true;
    const VdfObject none = read_vdf_object(R"("o" { "b" "2" [!$WIN32] "d" "4" [$WINDOWS] })", options);
    EXPECT_TRUE(none.attributes.contains("b"));
    EXPECT_FALSE(none.attributes.contains("d"));

    const VdfObject two = read_vdf_object(R"("A" { } "B" { "k" "v" } "A" { "k" "second" })", {});
    EXPECT_TRUE(two.name.empty());
    EXPECT_EQ(two.children.size(), 2u);
    EXPECT_TRUE(two.children.at("A")->attributes.empty());

    EXPECT_TRUE(read_vdf_object("  // only a comment\n/* block */\n", {}).children.empty());
    EXPECT_EQ(read_vdf_object(std::string_view("\"a\" { }\0 garbage", 16), {}).name, "a");
}

TEST(VdfReader, IncludesAreReadOnlyWhenAskedAndNeverRecursively) {
    const auto folder = std::filesystem::temp_directory_path() / ("vdf_include_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto self = (folder / "self.vdf").string();
    std::ofstream(self) << "\"#include\" \"" << self << "\"\n\"Inner\" { \"k\" \"v\" }\n";

    const std::string text = "\"Outer\" { \"#include\" \"" + self + "\" }\n";
    const VdfObject followed = read_vdf_object(text, {});
    ASSERT_TRUE(followed.children.contains("Inner"));
    EXPECT_EQ(followed.children.at("Inner")->attributes.at("k"), "v");

    VdfReadOptions skip;
    skip.skip_includes = true;
    EXPECT_TRUE(read_vdf_object(text, skip).children.empty());

    std::istringstream missing("\"Outer\" { \"#include\" \"" + (folder / "absent.vdf").string() + "\" }\n");
    std::error_code error;
    read_vdf_object(missing, error, {});
    EXPECT_EQ(error, std::errc::invalid_argument);
    std::filesystem::remove_all(folder);
}

TEST(VdfReader, ErrorCodeFormReportsProtocolErrorAndAnEmptyObject) {
    std::istringstream bad("\"a\" { \"k\" \"v\"");
    std::error_code error;
    const VdfObject object = read_vdf_object(bad, error, {});
    EXPECT_EQ(error, std::errc::protocol_error);
    EXPECT_TRUE(object.name.empty() && object.attributes.empty() && object.children.empty());
    std::istringstream good("\"a\" { \"k\" \"v\" }");
    EXPECT_EQ(read_vdf_object(good, error, {}).attributes.at("k"), "v");
    EXPECT_FALSE(error);
}
