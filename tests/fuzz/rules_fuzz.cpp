// Feeds arbitrary text to the rule language: it either compiles or throws one of its own errors; it never
// crashes, hangs or grows without bound. The first byte picks how the rest becomes text: one byte per
// character (upper case folded to lower, as the program does before parsing) or two bytes per UTF-16 unit.
// Every compiled list is also checked for the invariants its readers rely on.

#include "rules/rule_tree.h"
#include "rules/rule_writer.h"

#include <cstdlib>
#include <stdexcept>

namespace {

// The writer's UTF-8 back to UTF-16 (it only writes what the rule text held, so the text is well formed).
std::u16string fromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        char32_t c = byte;
        size_t length = 1;
        if (byte >= 0xF0) {
            c = byte & 0x07;
            length = 4;
        } else if (byte >= 0xE0) {
            c = byte & 0x0F;
            length = 3;
        } else if (byte >= 0xC0) {
            c = byte & 0x1F;
            length = 2;
        }
        for (size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        }
        i += length;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

} // namespace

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
        // Written back and compiled again, the records read the same. A rule left open at the end of the text
        // may not be writable (a redirect without its destination), and a lone attribute joins the next rule.
        bool loneAttribute = false;
        for (size_t i = 0; i + 1 < rules->size(); ++i) {
            loneAttribute |= (*rules)[i]->kind == ProxyRuleKind::Unknown && !(*rules)[i]->errors;
        }
        if (!loneAttribute) {
            const std::string written = write_proxy_rules(*rules);
            ProxyRules again;
            try {
                again = compile_proxy_rules(fromUtf8(written), datacenters, std::make_shared<const IpGroupTable>());
            } catch (const std::exception&) {
            }
            if (again && write_proxy_rules(*again) != written) {
                std::abort();
            }
        }
    } catch (const std::invalid_argument&) {
    } catch (const std::logic_error&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
