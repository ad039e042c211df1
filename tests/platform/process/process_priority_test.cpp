#include "platform/process/process_priority.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnova::platform;

namespace {

TEST(ProcessPriority, PriorityClassFollowsTheNiceValue) {
    EXPECT_THROW(ProcessHandle(0x7ffffff0u), std::runtime_error);
    // A child, so that lowering the priority does not slow the test itself.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ProcessHandle handle(static_cast<uint32_t>(child));
    EXPECT_TRUE(handle.setPriorityClass(static_cast<uint32_t>(PriorityClass::below_normal)));
    EXPECT_EQ(handle.priorityClass(), static_cast<uint32_t>(PriorityClass::below_normal));
    EXPECT_TRUE(handle.setPriorityClass(static_cast<uint32_t>(PriorityClass::idle)));
    EXPECT_EQ(handle.priorityClass(), static_cast<uint32_t>(PriorityClass::idle));
    EXPECT_FALSE(handle.setPriorityClass(12345)) << "not a class";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace
