#include <libtarnova/error.h>

#include <gtest/gtest.h>

#include <string>

using libtarnova::Error;

TEST(Error, DefaultIsUnassignedFailureAndSuccessIsNull) {
    Error unassigned;
    EXPECT_TRUE(unassigned.failed());
    EXPECT_STREQ(unassigned.text, "No value assigned to the error variable.");
    EXPECT_FALSE(unassigned.owns_text);

    Error success = Error::success();
    EXPECT_TRUE(success.ok());
    EXPECT_EQ(success.text, nullptr);
}

TEST(Error, LiteralIsSharedFormattedIsOwned) {
    static const char literal[] = "Stopped.";
    Error fixed(literal);
    EXPECT_EQ(fixed.text, literal);
    EXPECT_FALSE(fixed.owns_text);

    Error formatted("Cannot encrypt: error {}", 42);
    EXPECT_TRUE(formatted.owns_text);
    EXPECT_STREQ(formatted.text, "Cannot encrypt: error 42");

    Error combined("{}: {}", std::string("Cannot find FS automatically"), formatted);
    EXPECT_STREQ(combined.text, "Cannot find FS automatically: Cannot encrypt: error 42");
}

TEST(Error, CopiesAreIndependent) {
    auto original = std::make_unique<Error>(Error("text {}", 1));
    Error copy(*original);
    EXPECT_NE(copy.text, original->text);
    Error assigned = Error::success();
    assigned = *original;
    EXPECT_NE(assigned.text, original->text);
    EXPECT_TRUE(assigned.owns_text);
    original.reset();
    EXPECT_STREQ(copy.text, "text 1");
    EXPECT_STREQ(assigned.text, "text 1");

    // Self-assignment keeps the text.
    Error& self = assigned;
    assigned = self;
    EXPECT_STREQ(assigned.text, "text 1");
}

TEST(Error, MoveLeavesSourceAsSuccess) {
    Error source("moved {}", 7);
    Error target("old {}", 1);
    target = std::move(source);
    EXPECT_STREQ(target.text, "moved 7");
    EXPECT_TRUE(source.ok()); // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(source.owns_text);

    Error constructed(std::move(target));
    EXPECT_STREQ(constructed.text, "moved 7");
    EXPECT_TRUE(target.ok()); // NOLINT(bugprone-use-after-move)
}

TEST(Error, FormatsAsArgument) {
    EXPECT_EQ(fmt::format("[{}]", Error::success()), "[]");
    EXPECT_EQ(fmt::format("[{}]", Error("Stopped.")), "[Stopped.]");
    EXPECT_EQ(fmt::format("[{:>6}]", Error("ab")), "[    ab]");
}
