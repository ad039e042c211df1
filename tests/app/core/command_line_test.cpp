#include "core/command_line.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <vector>

using namespace tarnova;

namespace {

void parse(CommandLineInterface& cli, std::vector<const char*> args) {
    args.insert(args.begin(), "Tarnova");
    readCommandLine(cli, static_cast<int>(args.size()), args.data());
}

std::string parseError(std::vector<const char*> args) {
    CommandLineInterface cli;
    try {
        parse(cli, std::move(args));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(CommandLine, EverySwitchIsSeenByIsOptionSet) {
    const char* switches[] = {"help",
                              "version",
                              "logging",
                              "print-memory-usage",
                              "minimized",
                              "skip-update",
                              "dont-ignore-19216800",
                              "dev",
                              "verify-proxy-rules-from-ws",
                              "log-to-console",
                              "enable-ping-monitoring",
                              "debug-banners",
                              "debug-report",
                              "enable-shortcuts",
                              "no-nlm"};
    for (const char* name : switches) {
        std::string arg = std::string("--") + name;
        CommandLineInterface cli;
        parse(cli, {arg.c_str()});
        for (const char* other : switches) {
            EXPECT_EQ(isOptionSet(other), std::string(other) == name) << name << " vs " << other;
        }
        EXPECT_EQ(isLoggingEnabled(), std::string(name) == "logging");
    }
}

TEST(CommandLine, EveryTextOptionFillsItsMember) {
    struct Row {
        const char* option;
        std::string CommandLineInterface::*member;
    };
    const Row rows[] = {
        {"bs-to-use", &CommandLineInterface::bsToUse},
        {"ws", &CommandLineInterface::ws},
        {"eventservice", &CommandLineInterface::eventService},
        {"portalapi", &CommandLineInterface::portalApi},
        {"verify-proxy-rule", &CommandLineInterface::verifyProxyRule},
        {"proxify-tools", &CommandLineInterface::proxifyTools},
        {"use-server-git-branch", &CommandLineInterface::useServerGitBranch},
        {"add-server-git-branch", &CommandLineInterface::addServerGitBranch},
    };
    for (const auto& row : rows) {
        std::string option = std::string("--") + row.option;
        for (bool separate : {true, false}) {
            CommandLineInterface cli;
            std::string joined = option + "=value:1";
            if (separate) {
                parse(cli, {option.c_str(), "value:1"});
            } else {
                parse(cli, {joined.c_str()});
            }
            EXPECT_EQ(cli.*row.member, "value:1") << row.option;
            EXPECT_TRUE(isOptionSet(row.option));
            for (const auto& other : rows) {
                if (other.member != row.member) {
                    EXPECT_EQ(cli.*other.member, "") << row.option << " leaked into " << other.option;
                }
            }
        }
    }
}

TEST(CommandLine, DiagnosticsValueIsOptionalUnknownOptionsIgnoredPrefixesAccepted) {
    CommandLineInterface bare;
    parse(bare, {"--diagnostics", "--unknown-option", "--logg"});
    EXPECT_TRUE(isOptionSet("diagnostics"));
    EXPECT_EQ(bare.diagnostics, "");
    EXPECT_TRUE(isOptionSet("logging"));

    CommandLineInterface withServer;
    parse(withServer, {"--diagnostics=10.0.0.1:10450"});
    EXPECT_EQ(withServer.diagnostics, "10.0.0.1:10450");

    CommandLineInterface none;
    parse(none, {});
    EXPECT_FALSE(isOptionSet("logging"));
    EXPECT_FALSE(isOptionSet("diagnostics"));
}

TEST(CommandLine, UnreadableCommandLinesGiveTheLibrarysReason) {
    const std::pair<std::vector<const char*>, std::string> rows[] = {
        {{"--ws"}, "the required argument for option '--ws' is missing"},
        {{"--logging=1"}, "option '--logging' does not take any arguments"},
        {{"--ws", "a", "--ws", "b"}, "option '--ws' cannot be specified more than once"},
        {{"--debug"}, "option '--debug' is ambiguous and matches '--debug-banners', and '--debug-report'"},
    };
    for (const auto& [args, reason] : rows) {
        EXPECT_EQ(parseError(args), "Failed to parse command-line arguments: " + reason);
    }
}

TEST(CommandLine, VersionTextHasTwoLines) {
    EXPECT_TRUE(std::regex_match(versionText(), std::regex("Tarnova v5\\.21\\.3 Release\n"
                                                           "Build date: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} "
                                                           "[0-9]{2}:[0-9]{2}:[0-9]{2}\n")))
        << versionText();
}

TEST(CommandLine, CopyKeepsTheTexts) {
    CommandLineInterface cli;
    parse(cli, {"--ws", "host:8443", "--portalapi", "portal"});
    CommandLineInterface copy(cli);
    EXPECT_EQ(copy.ws, "host:8443");
    EXPECT_EQ(copy.portalApi, "portal");
}

} // namespace
