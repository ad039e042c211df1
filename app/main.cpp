#include "application/tarnova_app.h"
#include "core/program.h"
#include "rules/proxy_rules.h"

#include <memory>

namespace {

tarnova::ProxyRuleCheck checkRuleFile(const std::string& path) {
    tarnova::RuleFileReport report = tarnova::check_proxy_rule_file(path);
    std::string located;
    for (const auto& line : report.located) {
        located += line + "\n";
    }
    return {std::move(report.result), std::move(located)};
}

} // namespace

int main(int argc, char** argv) {
    return tarnova::tarnovaMain(
        argc, argv,
        [](int& count, char** arguments, tarnova::CommandLineInterface* commandLine) {
            return std::unique_ptr<tarnova::AppFrame>(
                std::make_unique<tarnova::TarnovaApp>(count, arguments, commandLine));
        },
        &checkRuleFile);
}
