#include "rules/proxy_rules.h"

#include "core/log.h"
#include "rules/rule_tree.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarnova {

ProxyRules parse_proxy_rules(const QString& text, std::shared_ptr<const Datacenters> datacenters,
                             std::shared_ptr<const IpGroupTable> ipGroups, std::size_t* failedAt) {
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
    return compile_proxy_rules(lowered, std::move(datacenters), std::move(ipGroups), std::move(log), failedAt);
}

namespace {

// "<path>:<line>:<column>: " of an offset in the text, lines and columns counted from 1.
std::string place(const std::string& path, const QString& text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t lineStart = 0;
    const std::size_t end = std::min(offset, static_cast<std::size_t>(text.size()));
    for (std::size_t i = 0; i < end; ++i) {
        if (text[static_cast<qsizetype>(i)] == QLatin1Char('\n')) {
            ++line;
            lineStart = i + 1;
        }
    }
    return path + ":" + std::to_string(line) + ":" + std::to_string(end - lineStart + 1) + ": ";
}

} // namespace

std::string verify_proxy_rule_file(const std::string& path) {
    return check_proxy_rule_file(path).result;
}

RuleFileReport check_proxy_rule_file(const std::string& path) {
    RuleFileReport report;
    auto fileError = [&](const std::string& result, const std::string& reason) {
        report.result = result;
        report.located.push_back(path + ": " + reason);
        return report;
    };
    std::string content;
    std::error_code error;
    if (std::filesystem::is_directory(path, error) || error) {
        return fileError("Exception opening/reading file", "cannot be opened or read");
    }
    try {
        std::ifstream file;
        file.exceptions(std::ios::failbit | std::ios::badbit);
        file.open(path, std::ios::in);
        file.seekg(0, std::ios::end);
        const std::streamoff end = file.tellg();
        if (end < 0) {
            return fileError("Exception opening/reading file", "cannot be opened or read");
        }
        const auto size = static_cast<std::size_t>(end);
        if (size > kMaxRuleFileSize) {
            const std::string reason = "Rule file is too large: " + std::to_string(size) + " bytes, the limit is " +
                                       std::to_string(kMaxRuleFileSize);
            return fileError("Error:\r\n" + reason + "\r\n", reason);
        }
        file.seekg(0, std::ios::beg);
        content.resize(size);
        if (size > 0) {
            file.read(content.data(), static_cast<std::streamsize>(size));
        }
        file.close();
    } catch (const std::exception&) {
        return fileError("Exception opening/reading file", "cannot be opened or read");
    }

    // Invalid UTF-8 sequences become replacement characters, as the start-up's own decoding does.
    const QString text = QString::fromUtf8(content.data(), static_cast<qsizetype>(content.size()));

    ProxyRules rules;
    std::size_t failedAt = 0;
    try {
        rules = parse_proxy_rules(text, std::make_shared<Datacenters>(), std::make_shared<IpGroupTable>(), &failedAt);
    } catch (const std::exception& e) {
        report.result = std::string("Error:\r\n") + e.what() + "\r\n";
        report.located.push_back(place(path, text, failedAt) + e.what());
        return report;
    }

    std::string problems;
    std::string notes;
    std::unique_ptr<RuleDefaults> defaults;
    bool semiAutoFsSeen = false;
    for (const auto& rule : *rules) {
        const std::string at = place(path, text, rule->textOffset);
        auto problem = [&](const std::string& line) {
            problems += line + "\r\n";
            report.located.push_back(at + line);
        };
        auto note = [&](const std::string& line) {
            notes += "Note: " + line + "\r\n";
            report.located.push_back(at + "note: " + line);
        };
        if (rule->kind == ProxyRuleKind::Default && rule->defaults) {
            if (defaults) {
                problem("Allow only one default rule");
            }
            defaults = std::move(rule->defaults);
            if (defaults->semiAutoFs) {
                if (semiAutoFsSeen) {
                    problem("Multiple definitions of value: semi automatic FS");
                }
                semiAutoFsSeen = true;
            }
        }
        if (rule->errors) {
            for (const auto& error : *rule->errors) {
                problem("Rule was not parsed or parsed incompletely: " + error);
            }
            rule->errors.reset();
        }
        if (rule->unknownIds) {
            for (const auto& id : *rule->unknownIds) {
                note(id);
            }
            if (rule->matchesNothing) {
                note(std::string("a ") + rule_kind_name(static_cast<int8_t>(rule->kind)) +
                     " rule names no known data centre or ip group and matches nothing");
            }
        }
    }
    if (!problems.empty()) {
        report.result = "Error:\r\n" + problems + notes;
    } else {
        report.result = notes.empty() ? std::string("Success") : "Success\r\n" + notes;
    }
    return report;
}

} // namespace tarnova
