#include "core/command_line.h"

#include "core/version.h"

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace po = boost::program_options;

namespace tarnova {

namespace {

po::variables_map& variables() {
    static po::variables_map map;
    return map;
}

void declareOptions(CommandLineInterface& cli) {
    // clang-format off
    cli.options.add_options()
        ("help", "Produce help message and exit")
        ("version", "Print version and exit")
        ("logging", "Enable logging")
        ("print-memory-usage", "Print process memory usage into log (when log is enabled)")
        ("minimized", "Minimize to system tray on startup")
        ("skip-update", "Skip checking for update")
        ("bs-to-use", po::value<std::string>(&cli.bsToUse),
            "Use only bridge servers with specified IDs: ID_1[,ID_2[,ID_3[...]]]]")
        ("use-server-git-branch", po::value<std::string>(&cli.useServerGitBranch),
            "Use only proxy server(s) of the specified branch(es), e.g. \"feature-a,fix-b\"")
        ("add-server-git-branch", po::value<std::string>(&cli.addServerGitBranch),
            "Use all untagged servers (i.e. production) and the proxy server(s) of the specified branch(es), "
            "e.g. \"feature-a,fix-b\"")
        ("dont-ignore-19216800",
            "By default Windows Packet Filter ignores address range '192.168.0.0/16'. This option instructs the "
            "filter to pass data with this address to userspace. Useful for profiling in local network.")
        ("dev", "Enable developer mode")
        ("ws", po::value<std::string>(&cli.ws),
            "Override default addresses of WebService to specified IP or hostname with port 443")
        ("eventservice", po::value<std::string>(&cli.eventService),
            "Override default address of EventService: IPv4[:port]")
        ("portalapi", po::value<std::string>(&cli.portalApi),
            "Override default address of the portal API with the specified IP/host[:port]")
        ("verify-proxy-rule", po::value<std::string>(&cli.verifyProxyRule), "Verify proxy rule file.")
        ("verify-proxy-rules-from-ws", "Verify proxy rules received from WS.")
        ("log-to-console", "Log all messages to console.")
        ("proxify-tools", po::value<std::string>(&cli.proxifyTools),
            "Enable additional applications to proxify. Specify the final server name to use")
        ("diagnostics", po::value<std::string>(&cli.diagnostics)->implicit_value(""),
            "Enable diagnostics sending, with optional server address")
        ("enable-ping-monitoring", "Enable ping monitoring.")
        ("debug-banners", "Enable banners debug.")
        ("debug-report", "Enable connections report debug.")
        ("enable-shortcuts", "Enable keyboard shortcuts for resize and language switching.")
        ("no-nlm", "Disable NLM connectivity detection, relying only on the fallback probes.");
    // clang-format on
}

} // namespace

// The option table's value semantics point into the record that declared them; a copy keeps only the texts.
CommandLineInterface::CommandLineInterface(const CommandLineInterface& other)
    : bsToUse(other.bsToUse), ws(other.ws), eventService(other.eventService), portalApi(other.portalApi),
      verifyProxyRule(other.verifyProxyRule), proxifyTools(other.proxifyTools), diagnostics(other.diagnostics),
      useServerGitBranch(other.useServerGitBranch), addServerGitBranch(other.addServerGitBranch) {}

CommandLineInterface& CommandLineInterface::operator=(const CommandLineInterface& other) {
    bsToUse = other.bsToUse;
    ws = other.ws;
    eventService = other.eventService;
    portalApi = other.portalApi;
    verifyProxyRule = other.verifyProxyRule;
    proxifyTools = other.proxifyTools;
    diagnostics = other.diagnostics;
    useServerGitBranch = other.useServerGitBranch;
    addServerGitBranch = other.addServerGitBranch;
    return *this;
}

void readCommandLine(CommandLineInterface& cli, int argc, const char* const argv[]) {
    try {
        declareOptions(cli);
        auto parsed = po::command_line_parser(argc, argv).options(cli.options).allow_unregistered().run();
        variables().clear();
        cli.unrecognized = po::collect_unrecognized(parsed.options, po::include_positional);
        po::store(parsed, variables());
        po::notify(variables());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Failed to parse command-line arguments: ") + e.what());
    }
}

std::string versionText() {
    return std::string("Tarnova v") + kProgramVersion + " " + buildType() + "\nBuild date: " + buildInfoText() + "\n";
}

std::string helpText(const CommandLineInterface& cli) {
    std::ostringstream text;
    text << cli.options;
    return text.str();
}

void parseCommandLine(CommandLineInterface& cli, int argc, const char* const argv[]) {
    readCommandLine(cli, argc, argv);
    if (isOptionSet("version")) {
        std::fputs(versionText().c_str(), stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    if (isOptionSet("help")) {
        std::fputs(helpText(cli).c_str(), stdout);
        std::fflush(stdout);
        std::exit(0);
    }
}

bool isOptionSet(const char* name) {
    return variables().count(name) != 0;
}

bool isLoggingEnabled() {
    return isOptionSet("logging");
}

} // namespace tarnova
