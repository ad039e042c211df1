#pragma once

// The program's entry points of the proxy-rule language.

#include "rules/proxy_rule.h"

#include <QString>

#include <memory>
#include <string>

namespace tarnova {

// Compiles a rule text (any case, any line ends) into one record per top-level rule, in text order. The
// data-centre table may be null (then only a `remote_dc` id fails); ids missing from a table are logged and
// left out. On the first error it throws std::invalid_argument, std::logic_error, std::runtime_error or
// std::length_error whose text is the report, and returns nothing. Runs on the caller's thread; the tables
// must not change while it runs.
// `failedAt`, when given, receives the offset in the text (UTF-16 units) of what a thrown error is about.
ProxyRules parse_proxy_rules(const QString& text, std::shared_ptr<const Datacenters> datacenters,
                             std::shared_ptr<const IpGroupTable> ipGroups, std::size_t* failedAt = nullptr);

// Largest rule file the verification reads, in bytes.
inline constexpr std::size_t kMaxRuleFileSize = 4 << 20;

// Checks a rule file against empty tables. Returns "Success", "Error:\r\n" followed by one line per problem
// (each ending with "\r\n"), or "Exception opening/reading file". Ids that the empty tables cannot know are
// no problem for the file; they are listed after the verdict as "Note: " lines. Changes no state.
std::string verify_proxy_rule_file(const std::string& path);

// The same check, and each problem again with its place, "<path>:<line>:<column>: <text>", as rule checkers
// report them, for standard error.
struct RuleFileReport {
    std::string result;
    std::vector<std::string> located;
};
RuleFileReport check_proxy_rule_file(const std::string& path);

} // namespace tarnova
