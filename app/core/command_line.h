#pragma once

// The program's command line, read once at start-up. Components test switches with isOptionSet; the texts of
// the options that take a value are kept in CommandLineInterface.

#include <boost/program_options/options_description.hpp>

#include <string>
#include <vector>

namespace tarnova {

struct CommandLineInterface {
    boost::program_options::options_description options{"Allowed options"};
    std::string bsToUse;            // bs-to-use
    std::string ws;                 // ws
    std::string eventService;       // eventservice
    std::string portalApi;          // portalapi
    std::string verifyProxyRule;    // verify-proxy-rule
    std::string proxifyTools;       // proxify-tools
    std::string diagnostics;        // diagnostics (empty: the default server)
    std::string useServerGitBranch; // use-server-git-branch
    std::string addServerGitBranch; // add-server-git-branch
    // Arguments that are not in the table: allowed, and named once in the log when it exists.
    std::vector<std::string> unrecognized;

    CommandLineInterface() = default;
    CommandLineInterface(const CommandLineInterface& other);
    CommandLineInterface& operator=(const CommandLineInterface& other);
};

// Parses the arguments into `cli` (a fresh record) and into the process-wide variables map, which it clears
// first. Throws std::runtime_error "Failed to parse command-line arguments: <reason>" when they cannot be read.
// Does not act on `version`.
void readCommandLine(CommandLineInterface& cli, int argc, const char* const argv[]);

// readCommandLine, then with `version` prints the version lines, or with `help` the option table, to standard
// output and ends the process with 0.
void parseCommandLine(CommandLineInterface& cli, int argc, const char* const argv[]);

// The two lines that `version` prints.
std::string versionText();

// The "Allowed options" table that `help` prints.
std::string helpText(const CommandLineInterface& cli);

bool isOptionSet(const char* name);
bool isLoggingEnabled();

} // namespace tarnova
