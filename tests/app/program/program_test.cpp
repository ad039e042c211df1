// The program itself, started as a process with a private HOME, configuration, runtime and temporary folder
// and working directory, so that it never touches the real user's data or another test's instance.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnova-program-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* sub : {"home", "home/.config", "run", "tmp", "wd"}) {
            fs::create_directories(root / sub);
        }
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    void TearDown() override {
        for (pid_t pid : running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root);
    }

    fs::path dataFolder() const { return root / "home/.config/Tarnova"; }
    fs::path workDir() const { return root / "wd"; }

    // Starts the program with `args`; standard output and error go to files named after `tag`.
    pid_t start(std::vector<std::string> args, const std::string& tag) {
        args.insert(args.begin(), TARNOVA_PROGRAM);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env{"HOME=" + (root / "home").string(),
                                     "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
                                     "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                     "TMPDIR=" + (root / "tmp").string(),
                                     "PATH=/usr/bin:/bin"};
        if (offscreen) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string out = (root / (tag + ".out")).string();
        std::string err = (root / (tag + ".err")).string();
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, workDir().c_str());
        pid_t pid = -1;
        int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0);
        running.push_back(pid);
        return pid;
    }

    // Waits for the process; returns its wait status, or -1 after `limit`.
    int wait(pid_t pid, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(running, pid);
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    int run(std::vector<std::string> args, const std::string& tag) { return wait(start(std::move(args), tag)); }

    std::string output(const std::string& tag, const char* stream = "out") {
        return readFile(root / (tag + "." + stream));
    }

    // Waits until the log file holds `text`.
    bool logShows(const std::string& text, std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (readFile(workDir() / "client.log").find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    fs::path root;
    std::vector<pid_t> running;
    bool offscreen = true;
};

bool exitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

TEST_F(ProgramTest, VersionPrintsTwoLinesAndCreatesNothing) {
    int status = run({"--version", "--logging", "--ws=127.0.0.1"}, "version");
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    EXPECT_TRUE(std::regex_match(output("version"),
                                 std::regex("Tarnova v5\\.21\\.3 Release\nBuild date: [A-Z][a-z]{2} [ 0-9][0-9] "
                                            "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n")))
        << output("version");
    EXPECT_FALSE(fs::exists(dataFolder()));
    EXPECT_FALSE(fs::exists(workDir() / "client.log"));
}

TEST_F(ProgramTest, HelpPrintsTheOptionTableAndExits) {
    int status = run({"--help", "--logging"}, "help");
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    std::string text = output("help");
    EXPECT_EQ(text.rfind("Allowed options:\n", 0), 0u) << text;
    for (const char* option : {"--help", "--verify-proxy-rule arg", "--no-nlm"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    EXPECT_FALSE(fs::exists(dataFolder()));
}

// No display and no platform named: the program runs headless instead of aborting in Qt, keeps its data
// private, and its activation socket sits in the user's private runtime folder.
TEST_F(ProgramTest, StartsHeadlessWithoutADisplayAndKeepsItsFilesPrivate) {
    offscreen = false;
    pid_t pid = start({"--logging", "--skip-update", "--not-an-option"}, "headless");
    ASSERT_TRUE(logShows("libtarnova version: ")) << readFile(workDir() / "client.log") << output("headless", "err");
    std::string log = readFile(workDir() / "client.log");
    EXPECT_NE(log.find("running headless"), std::string::npos) << log;
    EXPECT_NE(log.find("Options not in the table of allowed options: --not-an-option"), std::string::npos) << log;
    EXPECT_EQ(fs::status(dataFolder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(dataFolder() / "storage.db").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::exists(root / "run/tarnova/TarnovaInstanceServer"));
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(exitedWith(wait(pid), 0));
}

TEST_F(ProgramTest, UnreadableCommandLineEndsWithTheReason) {
    int status = run({"--logging", "--ws"}, "parse");
    EXPECT_TRUE(exitedWith(status, 1)) << status;
    EXPECT_EQ(output("parse", "err"),
              "Failed to parse command-line arguments: the required argument for option '--ws' is missing\n");
    EXPECT_FALSE(fs::exists(dataFolder()));
}

TEST_F(ProgramTest, VerifiesARuleFileAndExitsWithItsVerdict) {
    std::ofstream(root / "good.rules") << "default { semi_auto_fs: true; }\nproxify tcp { file: game.exe; }\n";
    std::ofstream(root / "bad.rules") << "default { tcp_bridges: 1; }\ndefault { tcp_bridges: 2; }\nfoo {}\n";

    int status = run({"--logging", "--verify-proxy-rule=" + (root / "good.rules").string()}, "good");
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    EXPECT_EQ(output("good"), "Success\n");
    EXPECT_TRUE(logShows("Success"));

    status = run({"--verify-proxy-rule", (root / "bad.rules").string()}, "bad");
    EXPECT_TRUE(exitedWith(status, 1)) << status;
    EXPECT_EQ(output("bad"), "Error:\r\nAllow only one default rule\r\n"
                             "Rule was not parsed or parsed incompletely: Unknown rule: foo\r\n\n");
    const std::string bad = (root / "bad.rules").string();
    EXPECT_EQ(output("bad", "err"), bad + ":2:1: Allow only one default rule\n" + bad +
                                        ":3:1: Rule was not parsed or parsed incompletely: Unknown rule: foo\n");

    std::ofstream(root / "syntax.rules") << "pass tcp {}\n  drop { remote_port: 80 }\n";
    status = run({"--verify-proxy-rule=" + (root / "syntax.rules").string()}, "syntax");
    EXPECT_TRUE(exitedWith(status, 1)) << status;
    EXPECT_EQ(output("syntax"), "Error:\r\nCannot parse token: }\r\n\n");
    EXPECT_EQ(output("syntax", "err"), (root / "syntax.rules").string() + ":2:26: Cannot parse token: }\n");

    status = run({"--verify-proxy-rule=" + (root / "missing.rules").string()}, "missing");
    EXPECT_TRUE(exitedWith(status, 1)) << status;
    EXPECT_EQ(output("missing"), "Exception opening/reading file\n");
}

TEST_F(ProgramTest, RunsAsOneInstanceAndQuitsInOrderOnSignals) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove(workDir() / "client.log");
        pid_t first = start({"--logging", "--skip-update", "a", "b"}, "first");
        ASSERT_TRUE(logShows("libtarnova version: ")) << readFile(workDir() / "client.log");

        // A second start hands over to the first and leaves its log and storage alone.
        auto logBefore = fs::file_size(workDir() / "client.log");
        int second = run({"--logging"}, "second");
        EXPECT_TRUE(exitedWith(second, 0)) << second;
        EXPECT_TRUE(logShows("Main window requested"));
        EXPECT_GE(fs::file_size(workDir() / "client.log"), logBefore);

        ::kill(first, signal);
        int status = wait(first);
        EXPECT_TRUE(exitedWith(status, 0)) << status;

        std::string log = readFile(workDir() / "client.log");
        EXPECT_NE(log.find("[Info ] Version: 5.21.3\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[Info ] Arguments: --logging --skip-update a b \n"), std::string::npos) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("\n[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[Info \\] "
                                                      "Hardware concurrency: [0-9]+\n")))
            << log;
        // The GUI thread's "Join" and the I/O thread's stop lines may interleave; each thread keeps its order.
        auto expectInOrder = [&log](std::vector<const char*> lines) {
            std::size_t at = 0;
            for (const char* line : lines) {
                auto found = log.find(line, at);
                EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
                at = found == std::string::npos ? at : found;
            }
        };
        // The signal asks for the quit inside the running loop: the sign-out runs to its end before the loop ends.
        expectInOrder({"[Info ] Started: ", "libtarnova version: ", "Main window requested", "received, quitting",
                       "App status: do_logout", "[Debug] Logout", "App status: logout", "[ClientBase] Join",
                       "About to quit", "QApplication::exec returned"});
        expectInOrder({"App status: logout", "[ClientBase] libtarnova stop", "[Proxy] I/O-thread finished",
                       "Leave libtarnova thread", "QApplication::exec returned"});
        EXPECT_TRUE(fs::exists(dataFolder() / "storage.db"));
    }
}

TEST_F(ProgramTest, CorruptStorageEndsStartUpAfterTheCrashHandlerAndLosesNothing) {
    fs::create_directories(dataFolder());
    std::string garbage(2048, 'z');
    std::ofstream(dataFolder() / "storage.db", std::ios::binary) << garbage;
    int status = run({"--logging", "--skip-update"}, "corrupt");
    EXPECT_TRUE(exitedWith(status, 1)) << status;
    std::string err = output("corrupt", "err");
    EXPECT_EQ(err.rfind("Cannot open disk storage: Cannot init setting `user_text::email`: file is not a database", 0),
              0u)
        << err;
    EXPECT_NE(readFile(workDir() / "client.log").find("[Error] Cannot open disk storage: "), std::string::npos);
    EXPECT_EQ(readFile(dataFolder() / "storage.db"), garbage);
    EXPECT_TRUE(fs::exists(dataFolder() / "crashpad/pending")); // the crash handler came first
}

TEST_F(ProgramTest, PlantedLogLinkIsRefused) {
    fs::path victim = root / "victim.txt";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, workDir() / "client.log");
    int status = run({"--logging", "--skip-update"}, "link");
    EXPECT_TRUE(exitedWith(status, 1)) << status;
    EXPECT_EQ(output("link", "err"), "Cannot open client.log in write mode\n");
    EXPECT_EQ(readFile(victim), "precious");
}

TEST_F(ProgramTest, FatalSignalLeavesACrashReport) {
    pid_t pid = start({"--logging", "--skip-update"}, "crash");
    ASSERT_TRUE(logShows("libtarnova version: "));
    ::kill(pid, SIGSEGV);
    int status = wait(pid);
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;

    fs::path reportFolder = dataFolder() / "crashpad";
    std::string report;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (report.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : fs::directory_iterator(reportFolder)) {
            auto name = entry.path().filename().string();
            if (name.rfind("crash-", 0) == 0 && entry.path().extension() == ".txt") {
                report = readFile(entry.path());
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(report.empty()) << "no report in " << reportFolder;
    EXPECT_NE(report.find("Signal: 11 (SIGSEGV)"), std::string::npos) << report;
    EXPECT_NE(report.find("Process: " + std::to_string(pid)), std::string::npos) << report;
    EXPECT_NE(report.find("  version = 5.21.3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  product = Tarnova\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  #0 0x"), std::string::npos) << report;
    EXPECT_TRUE(fs::is_empty(reportFolder / "pending"));
}

} // namespace
