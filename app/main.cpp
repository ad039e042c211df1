#include "application/tarnova_app.h"
#include "core/program.h"
#include "rules/proxy_rules.h"

#include <memory>

int main(int argc, char** argv) {
    return tarnova::tarnovaMain(
        argc, argv,
        [](int& count, char** arguments, tarnova::CommandLineInterface* commandLine) {
            return std::unique_ptr<tarnova::AppFrame>(
                std::make_unique<tarnova::TarnovaApp>(count, arguments, commandLine));
        },
        &tarnova::verify_proxy_rule_file);
}
