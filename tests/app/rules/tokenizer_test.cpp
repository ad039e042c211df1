// The tokenizer: longest match over the token classes, each token handed on at once.

#include "rules/rule_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnova {
namespace {

using K = TokenKind;
using Tokens = std::vector<std::pair<K, std::string>>;

Tokens tokens(std::u16string_view text) {
    Tokens out;
    tokenize_proxy_rules(text, [&out](K kind, std::u16string_view token) {
        out.emplace_back(kind, utf8(token));
        return ConsumeResult{};
    });
    return out;
}

struct Case {
    std::u16string text;
    Tokens expected;
};

TEST(RuleTokenizer, CutsByLongestMatch) {
    const std::vector<Case> cases = {
        {u"", {}},
        {u"tcp{", {{K::Identifier, "tcp"}, {K::LeftBrace, "{"}}},
        {u"80,443;", {{K::Number, "80"}, {K::Comma, ","}, {K::Number, "443"}, {K::Semicolon, ";"}}},
        {u"udp2", {{K::Identifier, "udp2"}}},
        {u"2tcp", {{K::Number, "2"}, {K::Identifier, "tcp"}}},
        {u"30s 15m 2h",
         {{K::Duration, "30s"}, {K::Whitespace, " "}, {K::Duration, "15m"}, {K::Whitespace, " "}, {K::Duration, "2h"}}},
        {u"2sec", {{K::Duration, "2s"}, {K::Identifier, "ec"}}},
        {u"1h30m", {{K::Duration, "1h"}, {K::Duration, "30m"}}},
        {u"/", {{K::Slash, "/"}}},
        {u"//", {{K::CommentStart, "//"}}},
        {u"///", {{K::CommentStart, "//"}, {K::Slash, "/"}}},
        {u"$", {{K::Variable, "$"}}},
        {u"$1", {{K::Variable, "$"}, {K::Number, "1"}}},
        {u"$ab_1.", {{K::Variable, "$ab_1"}, {K::Dot, "."}}},
        {u"\\x", {{K::EscapedSpace, "\\"}, {K::Identifier, "x"}}},
        {u"\\\\ ", {{K::EscapedSpace, "\\"}, {K::EscapedSpace, "\\ "}}},
        {u"_abc", {{K::Underscore, "_"}, {K::Identifier, "abc"}}},
        {u"\r\n\t", {{K::Whitespace, "\r"}, {K::NewLine, "\n"}, {K::Whitespace, "\t"}}},
        {u"!=#\u00e9", {{K::Other, "!"}, {K::Other, "="}, {K::Other, "#"}, {K::Other, "\u00e9"}}},
        {u"1.2.3.4/24",
         {{K::Number, "1"},
          {K::Dot, "."},
          {K::Number, "2"},
          {K::Dot, "."},
          {K::Number, "3"},
          {K::Dot, "."},
          {K::Number, "4"},
          {K::Slash, "/"},
          {K::Number, "24"}}},
        {u"duration: 10s", {{K::Identifier, "duration"}, {K::Colon, ":"}, {K::Whitespace, " "}, {K::Duration, "10s"}}},
        {u"-*()[]",
         {{K::Minus, "-"},
          {K::Asterisk, "*"},
          {K::LeftParen, "("},
          {K::RightParen, ")"},
          {K::LeftBracket, "["},
          {K::RightBracket, "]"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokens(c.text), c.expected) << utf8(c.text);
    }
}

TEST(RuleTokenizer, LongIdentifierIsOneTokenInLinearTime) {
    // A quadratic rescan of the pending text would take minutes here.
    std::u16string text = u"a" + std::u16string(2'000'000, u'b');
    Tokens out = tokens(text);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, K::Identifier);
    EXPECT_EQ(out[0].second.size(), text.size());
}

TEST(RuleTokenizer, RefusedTokenEndsWithItsText) {
    try {
        tokenize_proxy_rules(u"ab!", [](K kind, std::u16string_view) { return ConsumeResult{kind != K::Other, true}; });
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Cannot parse token: !");
    }
}

} // namespace
} // namespace tarnova
