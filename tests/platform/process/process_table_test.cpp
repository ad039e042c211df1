#include "platform/process/process_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnova::platform;

namespace {

TEST(ProcessTable, ListsEveryProcessOnceWithItsParentAndName) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto processes = runningProcesses();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto self = processes.find(static_cast<uint32_t>(::getpid()));
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->second.parentPid, static_cast<uint32_t>(::getppid()));
    EXPECT_FALSE(self->second.name.empty());
    const auto forked = processes.find(static_cast<uint32_t>(child));
    ASSERT_NE(forked, processes.end());
    EXPECT_EQ(forked->second.parentPid, static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(processes.count(0), 0u);
}

TEST(ProcessTable, ImagePathIsTheExecutableAndEmptyWhereThereIsNone) {
    const std::string own = processImagePath(static_cast<uint32_t>(::getpid()));
    EXPECT_NE(own.find("test_platform_process"), std::string::npos) << own;
    EXPECT_TRUE(processImagePath(0).empty());
    EXPECT_TRUE(processImagePath(0x7ffffff0u).empty()) << "no such process";
}

TEST(ProcessTable, PriorityClassFollowsTheNiceValue) {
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
