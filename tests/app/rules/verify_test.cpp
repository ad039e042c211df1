// The rule-file check: the exact result texts for good, bad and unreadable files.

#include "rules/proxy_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnova {
namespace {

namespace fs = std::filesystem;

class VerifyRuleFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnova-rules-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string verify(const std::string& content) {
        const fs::path path = dir / "rules.txt";
        std::ofstream(path, std::ios::binary) << content;
        return verify_proxy_rule_file(path.string());
    }

    fs::path dir;
};

TEST_F(VerifyRuleFile, ResultTexts) {
    const std::string unknown = "Rule was not parsed or parsed incompletely: ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Success"},
        {"// nothing but a comment\r\n// and another", "Success"},
        {"default { semi_auto_fs: true; }\nproxify tcp { file: game.exe; }", "Success"},
        {"default { tcp_bridges: 1; } default { tcp_bridges: 2; }", "Error:\r\nAllow only one default rule\r\n"},
        {"default { semi_auto_fs: true; } default { semi_auto_fs: false; }",
         "Error:\r\nAllow only one default rule\r\nMultiple definitions of value: semi automatic FS\r\n"},
        {"default { udp_bridges: 1; } default { tcp_bridges: 1; } default { tcp_bridges: 3; }",
         "Error:\r\nAllow only one default rule\r\nAllow only one default rule\r\n"},
        {"default { } default { tcp_bridges: 2; }", "Success"},
        {"frobnicate { x: y; } pass { colour: red; }",
         "Error:\r\n" + unknown + "Unknown rule: frobnicate\r\n" + unknown + "Unknown key: colour\r\n"},
        {"!", "Error:\r\nCannot parse token: !\r\n"},
        {"pass { remote_port: 70000; }", "Error:\r\nCannot convert port to 16-bit unsigned\r\n"},
        {"pass { file: ; }", "Error:\r\nEmpty file name\r\n"},
        // Ids cannot be known without the service's tables: noted, not failed.
        {"drop udp { remote_dc: 99; }",
         "Success\r\nNote: Datacenter #99 not found\r\n"
         "Note: a drop rule names no known data centre or ip group and matches nothing\r\n"},
        {"pass { ip_group: all, 4; } foo {}",
         "Error:\r\n" + unknown + "Unknown rule: foo\r\nNote: IpGroup #4 not found\r\n"},
        // Broken UTF-8 becomes replacement characters, which no node takes at top level.
        {"pass {}\xff", "Error:\r\nCannot parse token: \xef\xbf\xbd\r\n"},
    };
    for (const auto& [content, result] : cases) {
        EXPECT_EQ(verify(content), result) << content;
    }
}

TEST_F(VerifyRuleFile, EachProblemWithItsPlace) {
    const fs::path path = dir / "placed.txt";
    const std::string file = path.string();
    auto check = [&](const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
        return check_proxy_rule_file(file).located;
    };
    using Lines = std::vector<std::string>;
    // A rule starts at its first attribute; list problems point at their rule.
    EXPECT_EQ(check("default { tcp_bridges: 1; }\r\n\n  [off]\n  default { tcp_bridges: 2; } foo {}"),
              (Lines{file + ":3:3: Allow only one default rule",
                     file + ":4:31: Rule was not parsed or parsed incompletely: Unknown rule: foo"}));
    // A syntax error points at its token, an export error at its rule; columns count characters.
    EXPECT_EQ(check("// \u00e9t\u00e9\npass { }\u00e9"), (Lines{file + ":2:9: Cannot parse token: \u00e9"}));
    EXPECT_EQ(check("pass {}\n logconnection { }"), (Lines{file + ":2:2: Rule logconnection must have duration"}));
    EXPECT_EQ(check("drop { remote_dc: 9; }"),
              (Lines{file + ":1:1: note: Datacenter #9 not found",
                     file + ":1:1: note: a drop rule names no known data centre or ip group and matches nothing"}));
    EXPECT_EQ(check("pass {}"), Lines{});
    EXPECT_EQ(check_proxy_rule_file((dir / "none").string()).located,
              (Lines{(dir / "none").string() + ": cannot be opened or read"}));
}

TEST_F(VerifyRuleFile, UnreadableAndOversizedFiles) {
    EXPECT_EQ(verify_proxy_rule_file((dir / "missing.txt").string()), "Exception opening/reading file");
    EXPECT_EQ(verify_proxy_rule_file(dir.string()), "Exception opening/reading file");
    EXPECT_EQ(verify(std::string(kMaxRuleFileSize + 1, ' ')),
              "Error:\r\nRule file is too large: 4194305 bytes, the limit is 4194304\r\n");
}

} // namespace
} // namespace tarnova
