#pragma once

// Writes compiled records back as rule text, one rule per line: for logs and reports that show what a rule
// has become, and so that a record can be checked against a fresh compilation of its own text.
//
// Compiling the written text again gives equal records, with these limits: variables were resolved when the
// text was read, so a `define` rule is written empty; an unknown key keeps only its name; and a record of an
// attribute that no rule word followed is written as the bare attribute, which joins the next rule when it
// is not the last record.

#include "rules/proxy_rule.h"

#include <string>

namespace tarnova {

std::string write_proxy_rule(const ProxyRule& rule);
std::string write_proxy_rules(const ProxyRuleList& rules);

} // namespace tarnova
