#include "platform/instance_lock/named_mutex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tarnova::platform::NamedMutex;

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnova-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
    const std::string name = "Global\\{40a0c09c-965f-4cc1-9c33-27055e8d75c4}";
};

TEST_F(NamedMutexTest, FirstOwnsSecondFindsItHeldUntilReleased) {
    NamedMutex first(dir, name);
    ASSERT_EQ(first.state(), NamedMutex::State::owned) << first.error();
    EXPECT_TRUE(NamedMutex::isHeld(dir, name));
    {
        NamedMutex second(dir, name);
        EXPECT_EQ(second.state(), NamedMutex::State::held_elsewhere);
    }
    first.release();
    EXPECT_FALSE(NamedMutex::isHeld(dir, name));
    NamedMutex third(dir, name);
    EXPECT_EQ(third.state(), NamedMutex::State::owned);
}

TEST_F(NamedMutexTest, KernelReleasesTheLockOfADeadProcess) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        NamedMutex held(dir, name);
        char state = held.state() == NamedMutex::State::owned ? 'o' : 'x';
        [[maybe_unused]] auto n = ::write(ready[1], &state, 1);
        ::pause();
        ::_exit(0);
    }
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'o');
    EXPECT_EQ(NamedMutex(dir, name).state(), NamedMutex::State::held_elsewhere);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(NamedMutex(dir, name).state(), NamedMutex::State::owned);
}

TEST_F(NamedMutexTest, PlantedLinkAndUnsafeFolderAreRefused) {
    std::string victim = dir + "/victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, dir + "/" + NamedMutex::lockFileName(name));
    NamedMutex linked(dir, name);
    EXPECT_EQ(linked.state(), NamedMutex::State::failed);
    EXPECT_FALSE(NamedMutex::isHeld(dir, name));

    std::string open = dir + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    NamedMutex unsafe(open, name);
    EXPECT_EQ(unsafe.state(), NamedMutex::State::failed);
    EXPECT_NE(unsafe.error().find("writable by other users"), std::string::npos) << unsafe.error();
    EXPECT_NE(tarnova::platform::ensurePrivateDirectory(open), "");
    EXPECT_EQ(tarnova::platform::ensurePrivateDirectory(dir + "/fresh"), "");
    EXPECT_EQ(fs::status(dir + "/fresh").permissions(), fs::perms::owner_all);
}

// A lock file that another process made so that we may not open it stands for another instance, not for a name
// nobody holds. Root opens anything, so the check runs as "nobody" in a folder of its own.
TEST_F(NamedMutexTest, ALockFileWeMayNotOpenMeansAnotherInstance) {
    passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    std::string folder = dir + "/nobody";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    std::ofstream(folder + "/" + NamedMutex::lockFileName(name)) << "";
    ASSERT_EQ(::chmod((folder + "/" + NamedMutex::lockFileName(name)).c_str(), 0600), 0);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            ::_exit(10);
        }
        NamedMutex mutex(folder, name);
        ::_exit(static_cast<int>(mutex.state()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(NamedMutex::State::held_elsewhere));
}

TEST(NamedMutexName, MapsToAPortableFileName) {
    EXPECT_EQ(NamedMutex::lockFileName("Global\\{40a0c09c-965f-4cc1-9c33-27055e8d75c4}"),
              "Global_{40a0c09c-965f-4cc1-9c33-27055e8d75c4}.lock");
    EXPECT_EQ(NamedMutex::lockFileName("../x/y"), "_.._x_y.lock");
    EXPECT_EQ(NamedMutex::lockFileName("Global\\Tarnova_IsRebootRequired"), "Global_Tarnova_IsRebootRequired.lock");
}

} // namespace
