#include "dns/name_tree.h"

#include "app/core/log_capture.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace tarnova;

namespace {

struct Tagged {
    std::string tag;
};

using Tree = NameTreeNode<Tagged>;

std::vector<std::string_view> labels_of(std::string_view name) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t dot = name.find('.', start);
        out.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            return out;
        }
        start = dot + 1;
    }
}

std::vector<std::string> tags(const Tree& tree, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& record : tree.find_matches(labels_of(name))) {
        out.push_back(record->tag);
    }
    return out;
}

Tree tagged_tree(std::initializer_list<const char*> names) {
    Tree tree;
    for (const char* name : names) {
        tree.find_or_create(name)->tag = name;
    }
    return tree;
}

} // namespace

TEST(NameTree, SameNameSameRecordAndTemplatesAreTheirOwn) {
    Tree tree;
    auto first = tree.find_or_create("d.e");
    EXPECT_EQ(first, tree.find_or_create("d.e"));
    EXPECT_NE(first, tree.find_or_create("*.d.e"));
    EXPECT_NE(first, tree.find_or_create("D.E")) << "letter case makes another name";
}

TEST(NameTree, MatchesMostSpecificFirst) {
    const Tree tree = tagged_tree({"*.e", "b.a.d.e", "*.d.e", "*.a.d.e", "x.d.e", "a.d.e"});
    const struct {
        const char* name;
        std::vector<std::string> expected;
    } cases[] = {
        {"b.a.d.e", {"b.a.d.e", "*.a.d.e", "*.d.e", "*.e"}},
        {"a.d.e", {"a.d.e", "*.d.e", "*.e"}},
        {"q.d.e", {"*.d.e", "*.e"}},
        {"y.x.d.e", {"*.d.e", "*.e"}},
        {"d.e", {"*.e"}},
        {"e", {}},
        {"A.d.e", {"*.d.e", "*.e"}},
        {"a.d.org", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tags(tree, c.name), c.expected) << c.name;
    }
}

TEST(NameTree, TemplateAloneMatchesOnlySubdomains) {
    const Tree tree = tagged_tree({"*.d.e"});
    EXPECT_EQ(tags(tree, "a.d.e"), std::vector<std::string>{"*.d.e"});
    EXPECT_EQ(tags(tree, "x.y.d.e"), std::vector<std::string>{"*.d.e"});
    EXPECT_TRUE(tags(tree, "d.e").empty());
    EXPECT_TRUE(tags(tree, "e").empty());
}

TEST(NameTree, RefusesMisplacedAsterisksWithoutTouchingTheTree) {
    for (const char* name : {"*", "*.", "**.d.e", "a*.d.e", "x.*.e", "*.a*b.e", "*.*.e"}) {
        test::capture()->clear();
        Tree tree;
        EXPECT_EQ(tree.find_or_create(name), nullptr) << name;
        EXPECT_TRUE(tree.empty()) << name;
        EXPECT_TRUE(test::capture()->contains(Log::Error,
                                              "Asterisk (*) in domain name template may be used only for subdomains"))
            << name;
    }
    for (const char* name : {"*.e", "*..e"}) {
        Tree tree;
        EXPECT_NE(tree.find_or_create(name), nullptr) << name;
    }
}

TEST(NameTree, EmptyNamesAndTrailingDots) {
    Tree tree;
    EXPECT_NE(tree.find_or_create(""), nullptr);
    EXPECT_TRUE(tree.find_matches(std::vector<std::string_view>{}).empty()) << "the root never holds a record";
    EXPECT_EQ(tree.find_matches(std::vector<std::string_view>{""}).size(), 1u);

    Tree dotted = tagged_tree({"d.e."});
    EXPECT_TRUE(tags(dotted, "d.e").empty()) << "a trailing dot is one more, empty, label";
    EXPECT_EQ(tags(dotted, "d.e."), std::vector<std::string>{"d.e."});
}
