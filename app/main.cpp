#include "core/program.h"
#include "rules/proxy_rules.h"

int main(int argc, char** argv) {
    return tarnova::tarnovaMain(argc, argv, &tarnova::verify_proxy_rule_file);
}
