#include "platform/crash/crash_reporter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarnova::platform;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Read at run time, so the compiler cannot see the null pointer and drop the write.
int* volatile nowhere = nullptr;

[[gnu::noinline]] void crashByNullWrite() {
    *nowhere = 42;
}

class CrashReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnova-crash-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Runs `crash` in a child process that has installed the handlers; returns the child's pid.
    template <typename Crash> pid_t crashChild(Crash crash) {
        pid_t child = ::fork();
        if (child == 0) {
            if (!installFatalSignalHandlers(folder, {{"version", "5.21.3"}, {"email", "a@b.c\nforged line"}}).empty()) {
                ::_exit(3);
            }
            crash();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        lastStatus = status;
        return child;
    }

    std::string folder;
    int lastStatus = 0;
};

TEST_F(CrashReporterTest, FaultingChildLeavesADumpThatBecomesAReport) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer owns the fatal signals in this build";
#endif
    pid_t child = crashChild([] { crashByNullWrite(); });
    ASSERT_TRUE(WIFSIGNALED(lastStatus)) << "child status " << lastStatus;
    EXPECT_EQ(WTERMSIG(lastStatus), SIGSEGV);

    std::string dumpPath = folder + "/pending/" + std::to_string(child) + ".dump";
    std::string dump = readFile(dumpPath);
    EXPECT_NE(dump.find("signal 11 SIGSEGV\n"), std::string::npos);
    EXPECT_NE(dump.find("annotation version=5.21.3\n"), std::string::npos);
    EXPECT_NE(dump.find("annotation email=a@b.c forged line\n"), std::string::npos);
    EXPECT_NE(dump.find("\nframe 0x"), std::string::npos);
    EXPECT_NE(dump.find("\nend\n"), std::string::npos);

    auto reports = finalizeCrashDumps(folder, child, "/usr/bin/addr2line");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(fs::exists(dumpPath));
    std::string report = readFile(reports[0]);
    EXPECT_NE(report.find("Signal: 11 (SIGSEGV)"), std::string::npos) << report;
    EXPECT_NE(report.find("Fault address: 0x0"), std::string::npos) << report;
    EXPECT_NE(report.find("  version = 5.21.3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("crashByNullWrite"), std::string::npos) << report;
    EXPECT_EQ(report.find("incomplete"), std::string::npos);
}

TEST_F(CrashReporterTest, AbortIsReportedWithoutResolverToo) {
    pid_t child = crashChild([] { std::abort(); });
    ASSERT_TRUE(WIFSIGNALED(lastStatus));
    EXPECT_EQ(WTERMSIG(lastStatus), SIGABRT);
    auto reports = finalizeCrashDumps(folder, child, "");
    ASSERT_EQ(reports.size(), 1u);
    std::string report = readFile(reports[0]);
    EXPECT_NE(report.find("Signal: 6 (SIGABRT)"), std::string::npos) << report;
    EXPECT_NE(report.find("  #0 0x"), std::string::npos) << report;
}

TEST_F(CrashReporterTest, TruncatedDumpOfADeadProcessStillGivesAReport) {
    fs::create_directories(folder + "/pending");
    std::ofstream(folder + "/pending/999999999.dump") << "Tarnova crash dump 1\nsignal 7 SIGBUS\nframe 0x1234\nma";
    std::ofstream(folder + "/pending/notapid.dump") << "ignored";
    auto reports = finalizeCrashDumps(folder, -1, "");
    ASSERT_EQ(reports.size(), 1u);
    std::string report = readFile(reports[0]);
    EXPECT_NE(report.find("Signal: 7 (SIGBUS)"), std::string::npos);
    EXPECT_NE(report.find("Note: the dump is incomplete"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder + "/pending/notapid.dump"));
}

TEST_F(CrashReporterTest, MissingHandlerProgramIsReported) {
    CrashHandlerProcess handler;
    std::string error = handler.start(folder + "/no-such-handler", folder, {}, 100);
    EXPECT_EQ(error, "Missing " + folder + "/no-such-handler");
    EXPECT_EQ(handler.pid(), -1);
}

TEST_F(CrashReporterTest, HandlerThatNeverReportsReadyIsGivenUpAfterTheTimeout) {
    // A program that never writes "ready": the start gives up and leaves nothing running.
    std::string silent = folder + "/silent";
    std::ofstream(silent) << "#!/bin/sh\nexec sleep 30\n";
    fs::permissions(silent, fs::perms::owner_all);
    CrashHandlerProcess handler;
    std::string error = handler.start(silent, folder, {}, 200);
    EXPECT_EQ(error, "The crash handler did not report ready");
    EXPECT_EQ(handler.pid(), -1);
}

} // namespace
