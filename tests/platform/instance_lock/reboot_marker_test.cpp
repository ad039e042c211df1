#include "platform/instance_lock/reboot_marker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarnova::platform;

#ifdef TARNOVA_REBOOT_MARKER

namespace {

// The marker and the probe find the lock through XDG_RUNTIME_DIR, which each test points at a folder of its own.
class RebootMarkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnova-marker-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtime = pattern;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved = old ? old : "";
        hadSaved = old != nullptr;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::string error;
        folder = userLockDirectory(error);
        ASSERT_FALSE(folder.empty()) << error;
    }
    void TearDown() override {
        for (int pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (hadSaved) {
            ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        fs::remove_all(runtime);
    }
    int start() {
        std::string error;
        int pid = 0;
        EXPECT_TRUE(startRebootMarker(TARNOVA_REBOOT_MARKER, error, &pid)) << error;
        pids.push_back(pid);
        return pid;
    }
    bool waitHeld(bool wanted) {
        for (int i = 0; i < 500; ++i) {
            if (isRebootMarkerHeld(folder) == wanted) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static bool running(int pid) {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == 0;
    }
    void kill(int pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::erase(pids, pid);
    }

    std::string runtime, saved, folder;
    bool hadSaved = false;
    std::vector<int> pids;
};

TEST_F(RebootMarkerTest, PendingWhileAnyMarkerRunsAndNotAfter) {
    EXPECT_FALSE(isRebootMarkerHeld(folder));
    int first = start();
    ASSERT_TRUE(waitHeld(true));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // A second marker does not leave with a failure: it waits, so the restart stays pending until both end.
    int second = start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(running(second));
    kill(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(waitHeld(true));
    kill(second);
    EXPECT_TRUE(waitHeld(false));
}

TEST_F(RebootMarkerTest, RefusesARelativeProgramPath) {
    std::string error;
    EXPECT_FALSE(startRebootMarker(kRebootMarkerProgram, error));
    EXPECT_NE(error.find("not absolute"), std::string::npos);
}

} // namespace

#endif
