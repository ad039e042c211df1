#include "base/log.h"

#include <libtarnova/plain.h>
#include <libtarnova/stop_flag.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> debug_lines;
std::vector<std::string> error_lines;
void on_debug(const char* text) {
    debug_lines.emplace_back(text);
}
void on_error(const char* text) {
    error_lines.emplace_back(text);
}

} // namespace

// One test owns the process-wide hooks, in the order a host installs them; it takes them back out on the way
// out so that a repeated run starts from a host with no handler again.
TEST(Log, HooksRouteMessagesByLevel) {
    struct Restore {
        ~Restore() {
            tarnova_log_set_debug_handler(nullptr);
            tarnova_log_set_error_handler(nullptr);
            debug_lines.clear();
            error_lines.clear();
        }
    } restore;
    libtarnova::log_error_format("dropped {}", 1);
    EXPECT_TRUE(error_lines.empty()) << "nothing is delivered before a handler is installed";

    tarnova_log_set_error_handler(on_error);
    libtarnova::log_debug_format("debug {}", 1);
    libtarnova::log_warning_printf("warning %d", 2);
    libtarnova::log_error_format("[NetworkMap] error {}", 3);
    EXPECT_TRUE(debug_lines.empty());
    ASSERT_EQ(error_lines.size(), 1u);
    EXPECT_EQ(error_lines[0], "[NetworkMap] error 3");

    tarnova_log_set_debug_handler(on_debug);
    const std::string long_text(250, 'x');
    libtarnova::log_debug_printf("%s", long_text.c_str());
    libtarnova::log_debug_printf_300("%s", long_text.c_str());
    libtarnova::log_debug_format("{}", long_text);
    libtarnova::log_debug_text("complete");
    ASSERT_EQ(debug_lines.size(), 4u);
    EXPECT_EQ(debug_lines[0], std::string(199, 'x'));
    EXPECT_EQ(debug_lines[1], long_text);
    EXPECT_EQ(debug_lines[2], long_text);
    EXPECT_EQ(debug_lines[3], "complete");
}

TEST(ErrorCodes, TextsAndGaps) {
    struct Row {
        int32_t code;
        const char* text;
    };
    const Row rows[] = {
        {0, "Operation is completed successfully"},
        {5, "Data or message recevied from remote side is invalid."},
        {94, "Skip Protocol Buffers field"},
        {116, "Initial routes not found."},
        {31, "String description of the error is not defined"},
        {90, "String description of the error is not defined"},
        {117, "String description of the error is not defined"},
        {-1, "String description of the error is not defined"},
    };
    for (const auto& row : rows) {
        EXPECT_STREQ(tarnova_error_to_string(row.code), row.text) << row.code;
        EXPECT_EQ(tarnova_error_to_string(row.code), tarnova_get_error_string(row.code));
    }
}

TEST(SteadyClock, ElapsedTruncatesTowardZero) {
    const int64_t now = tarnova_steady_clock_now();
    EXPECT_GE(tarnova_steady_clock_elapsed_ms(now - 1'999'999), 1);
    EXPECT_LE(tarnova_steady_clock_elapsed_ms(now - 1'999'999), 2);
    EXPECT_EQ(tarnova_steady_clock_elapsed_ms(tarnova_steady_clock_now() + 1'500'000), -1);
}

TEST(StopFlag, ReadsOwnerAndFalseOnceGone) {
    auto owner = std::make_shared<std::atomic<bool>>(false);
    libtarnova::BorrowedStopFlag flag(owner);
    EXPECT_FALSE(flag.is_stop_requested());
    owner->store(true);
    EXPECT_TRUE(flag.is_stop_requested());
    owner.reset();
    EXPECT_FALSE(flag.is_stop_requested());
    EXPECT_FALSE(libtarnova::BorrowedStopFlag(nullptr).is_stop_requested());
    EXPECT_FALSE(libtarnova::BorrowedStopFlag().is_stop_requested());
}
