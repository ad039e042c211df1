#include "platform/priority/priority.h"
#include "platform/system/stop_event.h"
#include "platform/system/system_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

TEST(StopEvent, SignalWakesEveryDescriptorOfTheEvent) {
    tarnova::platform::StopEvent event;
    EXPECT_FALSE(event.valid());
    event.signal(); // harmless while not created
    ASSERT_TRUE(event.create());
    int waiter = event.duplicate();
    ASSERT_GE(waiter, 0);
    EXPECT_FALSE(readable(waiter, 0));
    std::thread([&event] { event.signal(); }).join();
    EXPECT_TRUE(readable(waiter, 1000));
    EXPECT_TRUE(readable(event.fd(), 0));
    ::close(waiter);
}

TEST(SystemInfo, DescribesTheRunningProcess) {
    auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(tarnova::platform::executableDirectory(), exe.parent_path().string());
    EXPECT_GE(tarnova::platform::hardwareConcurrency(), 1u);
    tarnova::platform::ProcessMemoryCounters counters;
    ASSERT_TRUE(tarnova::platform::processMemoryCounters(counters));
    EXPECT_GT(counters.workingSetSize, 0u);
    EXPECT_GE(counters.peakWorkingSetSize, counters.workingSetSize);
    EXPECT_GT(counters.pageFaultCount, 0u);
}

TEST(Priority, ThreadRaiseEitherTakesEffectOrSaysWhy) {
    std::thread([] {
        int before = tarnova::platform::currentThreadNice();
        std::string error = tarnova::platform::raiseCurrentThreadPriority();
        if (error.empty()) {
            EXPECT_EQ(tarnova::platform::currentThreadNice(), tarnova::platform::kThreadTimeCriticalNice);
        } else {
            EXPECT_EQ(tarnova::platform::currentThreadNice(), before);
            EXPECT_NE(error.find("setpriority"), std::string::npos);
        }
    }).join();
}

} // namespace
