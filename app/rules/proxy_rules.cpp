#include "rules/proxy_rules.h"

#include "core/log.h"
#include "rules/rule_tree.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnova {

ProxyRules parse_proxy_rules(const QString& text, std::shared_ptr<const Datacenters> datacenters,
                             std::shared_ptr<const IpGroupTable> ipGroups) {
    if (static_cast<std::size_t>(text.size()) > kMaxRuleTextLength) {
        throw std::length_error("Rule text is too long: " + std::to_string(text.size()) + " characters, the limit is " +
                                std::to_string(kMaxRuleTextLength));
    }
    // Per character, as the rule language is defined: a one-to-one mapping keeps every position.
    std::u16string lowered(static_cast<std::size_t>(text.size()), u'\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        lowered[static_cast<std::size_t>(i)] = text[i].toLower().unicode();
    }
    RuleErrorLog log;
    if (isLogEnabled()) {
        log = [](const std::string& line) { logError(line); };
    }
    return compile_proxy_rules(lowered, std::move(datacenters), std::move(ipGroups), std::move(log));
}

std::string verify_proxy_rule_file(const std::string& path) {
    std::string content;
    std::error_code error;
    if (std::filesystem::is_directory(path, error) || error) {
        return "Exception opening/reading file";
    }
    try {
        std::ifstream file;
        file.exceptions(std::ios::failbit | std::ios::badbit);
        file.open(path, std::ios::in);
        file.seekg(0, std::ios::end);
        const std::streamoff end = file.tellg();
        if (end < 0) {
            return "Exception opening/reading file";
        }
        const auto size = static_cast<std::size_t>(end);
        if (size > kMaxRuleFileSize) {
            return "Error:\r\nRule file is too large: " + std::to_string(size) + " bytes, the limit is " +
                   std::to_string(kMaxRuleFileSize) + "\r\n";
        }
        file.seekg(0, std::ios::beg);
        content.resize(size);
        if (size > 0) {
            file.read(content.data(), static_cast<std::streamsize>(size));
        }
        file.close();
    } catch (const std::exception&) {
        return "Exception opening/reading file";
    }

    // Invalid UTF-8 sequences become replacement characters, as the start-up's own decoding does.
    const QString text = QString::fromUtf8(content.data(), static_cast<qsizetype>(content.size()));

    ProxyRules rules;
    try {
        rules = parse_proxy_rules(text, std::make_shared<Datacenters>(), std::make_shared<IpGroupTable>());
    } catch (const std::exception& e) {
        return std::string("Error:\r\n") + e.what() + "\r\n";
    }

    std::string problems;
    std::string notes;
    std::unique_ptr<RuleDefaults> defaults;
    bool semiAutoFsSeen = false;
    for (const auto& rule : *rules) {
        if (rule->kind == ProxyRuleKind::Default && rule->defaults) {
            if (defaults) {
                problems += "Allow only one default rule\r\n";
            }
            defaults = std::move(rule->defaults);
            if (defaults->semiAutoFs) {
                if (semiAutoFsSeen) {
                    problems += "Multiple definitions of value: semi automatic FS\r\n";
                }
                semiAutoFsSeen = true;
            }
        }
        if (rule->errors) {
            for (const auto& error : *rule->errors) {
                problems += "Rule was not parsed or parsed incompletely: " + error + "\r\n";
            }
            rule->errors.reset();
        }
        if (rule->unknownIds) {
            for (const auto& id : *rule->unknownIds) {
                notes += "Note: " + id + "\r\n";
            }
            if (rule->matchesNothing) {
                notes += std::string("Note: a ") + rule_kind_name(static_cast<int8_t>(rule->kind)) +
                         " rule names no known data centre or ip group and matches nothing\r\n";
            }
        }
    }
    if (!problems.empty()) {
        return "Error:\r\n" + problems + notes;
    }
    return notes.empty() ? std::string("Success") : "Success\r\n" + notes;
}

} // namespace tarnova
