#include "shaper_fixture.h"

namespace tarnova::test {
namespace {

class ProcessClassTest : public ShaperFixture {};

TEST_F(ProcessClassTest, SystemFoldersAreComparedCaseSensitively) {
    auto shaper = makeShaper();
    EXPECT_TRUE(shaper->is_system_path("/usr/sbin/sshd"));
    EXPECT_TRUE(shaper->is_system_path("/usr/lib/systemd/systemd-resolved"));
    EXPECT_FALSE(shaper->is_system_path("/USR/sbin/sshd"));
    EXPECT_FALSE(shaper->is_system_path("/usr/bin/firefox"));
    EXPECT_FALSE(shaper->is_system_path("usr/sbin/sshd"));
}

TEST_F(ProcessClassTest, ProcessesAreGroupedBelowTheirRoot) {
    // shell(50) -> a(10) -> b(11) -> c(12) -> d(13) -> e(14) -> f(15); steam.exe(60) -> game(61) -> child(62)
    const char* names[] = {"a", "b", "c", "d", "e", "f"};
    for (uint32_t i = 0; i < 6; ++i) {
        addProcess(10 + i, i == 0 ? 50 : 9 + i, names[i], std::string("/opt/") + names[i]);
    }
    addProcess(60, 50, "Steam.exe", "/opt/steam/steam.exe");
    addProcess(61, 60, "game.exe", "/opt/games/game.exe");
    addProcess(62, 61, "crash.exe", "/opt/games/crash.exe");
    addProcess(70, 999, "orphan", "/opt/orphan"); // parent gone
    addProcess(71, 72, "kid", "/opt/kid");        // grandparent gone, parent no root
    addProcess(72, 998, "mid", "/opt/mid");
    addProcess(80, 50, "sysd", "/usr/sbin/sysd");                   // system folder
    processes[90] = platform::RunningProcess{90, 2, "kworker/0:1"}; // no executable
    // A game started from a terminal's command shell forms its own class, its child joins it.
    addProcess(20, 50, "gnome-terminal-server", "/usr/libexec/gnome-terminal-server");
    addProcess(21, 20, "bash", "/usr/bin/bash");
    addProcess(22, 21, "game", "/opt/games/linuxgame");
    addProcess(23, 22, "helper", "/opt/games/helper");

    struct Case {
        int32_t pid;
        const char* id;
        int32_t group;
    };
    const Case cases[] = {
        {10, "/opt/a", 10},              // the shell as direct parent: own class
        {14, "/opt/a", 10},              // shell five steps up: grouped with the ancestor four steps up
        {15, "/opt/f", 15},              // five running non-root ancestors: own path
        {61, "/opt/games/game.exe", 61}, // launcher as parent, name compared lower-cased
        {62, "/opt/games/game.exe", 61}, // the game's child joins the game
        {70, "/opt/orphan", 70},
        {71, "/opt/mid", 72},
        {80, "@winapp", 80},
        {22, "/opt/games/linuxgame", 22},
        {23, "/opt/games/linuxgame", 22},
        {90, "@winapp", 90},
        {0, "@winapp", 0},
    };
    auto shaper = makeShaper();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(shaper->resolve_process_class(c.pid, processes), (ProcessClassResult{c.id, c.group}));
    }
    shell = 0;
    EXPECT_EQ(shaper->resolve_process_class(14, processes), (ProcessClassResult{"/opt/e", 14}));
}

TEST_F(ProcessClassTest, CachedClassLastsTenSecondsAfterItsLastUse) {
    auto env = environment();
    env.classCacheTtl = std::chrono::milliseconds(400);
    env.classCachePurge = std::chrono::milliseconds(0);
    TrafficShaper shaper(env);
    addProcess(100, 50, "game", "/opt/game");
    EXPECT_EQ(shaper.class_id_for_pid(100).classId, "/opt/game");
    paths[100] = "/opt/other"; // the pid now belongs to another program
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(shaper.class_id_for_pid(100).classId, "/opt/game") << "each hit extends the entry";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(shaper.class_id_for_pid(100).classId, "/opt/other");
}

} // namespace
} // namespace tarnova::test
