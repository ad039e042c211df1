// Feeds arbitrary text to the rule language: it either compiles or throws one of its own errors; it never
// crashes, hangs or grows without bound. The first byte picks how the rest becomes text: one byte per
// character (upper case folded to lower, as the program does before parsing) or two bytes per UTF-16 unit.
// Every compiled list is also checked for the invariants its readers rely on.

#include "rules/rule_tree.h"

#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnova;
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    ++data;
    --size;

    std::u16string text;
    if (mode & 1) {
        for (size_t i = 0; i + 1 < size; i += 2) {
            char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
            if (unit >= u'A' && unit <= u'Z') {
                unit = static_cast<char16_t>(unit + 32);
            }
            text += unit;
        }
    } else {
        for (size_t i = 0; i < size; ++i) {
            char16_t unit = data[i];
            if (unit >= u'A' && unit <= u'Z') {
                unit = static_cast<char16_t>(unit + 32);
            }
            text += unit;
        }
    }

    auto datacenters = (mode & 2) ? nullptr : std::make_shared<const Datacenters>();
    try {
        ProxyRules rules =
            compile_proxy_rules(text, datacenters, std::make_shared<const IpGroupTable>(), [](const std::string&) {});
        for (const auto& rule : *rules) {
            for (const auto& range : rule->remotePorts) {
                (void)range.contains(0);
            }
            for (const auto& file : rule->files) {
                if (file.text().empty()) {
                    std::abort(); // an empty pattern would match every process
                }
            }
            if (rule->matchesNothing && rule->remoteDatacenters.empty() && rule->ipGroups.empty() &&
                !rule->unknownIds) {
                std::abort();
            }
        }
    } catch (const std::invalid_argument&) {
    } catch (const std::logic_error&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
