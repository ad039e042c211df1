#pragma once

// The proxy-rule language: tokens, the expression tree that reads them one at a time, and the entry point
// that turns a rule text into compiled records. Free of Qt; `parse_proxy_rules` in proxy_rules.h is the Qt
// face used by the program.
//
// Every node of the tree is a small state machine. A container passes a token to its last unfinished child
// first; the child accepts it, refuses it (the parse ends with "Cannot parse token: ") or hands it back, in
// which case the container goes on with it as if the child had not been asked.

#include "rules/proxy_rule.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnova {

enum class TokenKind : uint8_t {
    None = 0,
    Comma = 1,
    Colon = 2,
    Semicolon = 3,
    Dot = 4,
    Minus = 5,
    Underscore = 6,
    Asterisk = 7,
    Slash = 8,
    LeftBrace = 9,
    RightBrace = 10,
    LeftParen = 11,
    RightParen = 12,
    LeftBracket = 13,
    RightBracket = 14,
    Whitespace = 15,
    EscapedSpace = 16,
    CommentStart = 18,
    NewLine = 19,
    Identifier = 20,
    Variable = 21,
    Duration = 22,
    Number = 23,
    Other = 24,
};

struct ConsumeResult {
    bool ok = true;       // the token is valid where it stands
    bool consumed = true; // the node took the token; false hands it back to the parent
};

// Where the compilation's "not found" lines go; empty when nothing is logged.
using RuleErrorLog = std::function<void(const std::string&)>;

struct ParseContext {
    // "$name" to its values, in the order they were defined; a name is present once it holds a value.
    std::unordered_map<std::u16string, std::vector<std::u16string>> variables;
    std::shared_ptr<const Datacenters> datacenters; // may be null
    std::shared_ptr<const IpGroupTable> ipGroups;
    RuleErrorLog logError;
    // Start of the token being read, in UTF-16 units: where a rule begins, and where the text failed.
    std::size_t tokenOffset = 0;

    // The values of a variable token; throws std::runtime_error "Variable `$x` is undefined". Each use is
    // counted against a budget, since a definition may repeat another variable and so double it: a few lines
    // would otherwise expand to billions of values. Past the budget it throws std::length_error.
    const std::vector<std::u16string>& variable(std::u16string_view token);

    static constexpr std::size_t kMaxExpandedValues = 1 << 20;
    static constexpr std::size_t kMaxExpandedUnits = 32 << 20; // UTF-16 units, 64 MiB
    std::size_t expandedValues = 0;
    std::size_t expandedUnits = 0;
};

class Expression {
public:
    explicit Expression(ParseContext* context) : context(context) {}
    virtual ~Expression() = default;
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    virtual ConsumeResult consume(TokenKind kind, std::u16string_view text) = 0;
    // Writes this node's part of the record; the base version asks every child in order.
    virtual void applyTo(ProxyRule& rule) const;

    bool finished = false;
    bool takesWhitespace = false;
    std::vector<std::unique_ptr<Expression>> children;
    ParseContext* context;

protected:
    // The shared first step of every container: hand the token to the last child while it is open (dropping
    // whitespace that the child does not take). Returns true when the child took it, with its result in `out`.
    bool passDown(TokenKind kind, std::u16string_view text, ConsumeResult& out);
};

class Root : public Expression {
public:
    using Expression::Expression;
    ConsumeResult consume(TokenKind kind, std::u16string_view text) override;
    // One record per child, in order.
    ProxyRules exportRules() const;

    bool inComment = false;
    std::vector<std::size_t> childOffsets; // start of each child in the text
};

// Cuts lower-cased text into tokens by longest match and hands each to the sink at once. The sink's
// result must be ok and consumed; otherwise std::invalid_argument "Cannot parse token: <text>".
// `offset`, when given, holds the start of each token while the sink reads it.
void tokenize_proxy_rules(std::u16string_view lowered,
                          const std::function<ConsumeResult(TokenKind, std::u16string_view)>& sink,
                          std::size_t* offset = nullptr);

// The whole compilation of a lower-cased rule text. Throws std::invalid_argument, std::logic_error,
// std::runtime_error or std::length_error whose text is the report; never returns a partial list.
// `failedAt`, when given, receives the offset of the token or rule that a thrown error is about.
ProxyRules compile_proxy_rules(std::u16string_view lowered, std::shared_ptr<const Datacenters> datacenters,
                               std::shared_ptr<const IpGroupTable> ipGroups, RuleErrorLog logError = {},
                               std::size_t* failedAt = nullptr);

// Longest rule text the compilation reads, in UTF-16 units; a longer one fails with std::length_error.
inline constexpr std::size_t kMaxRuleTextLength = 4 << 20;

std::string utf8(std::u16string_view text);

} // namespace tarnova
