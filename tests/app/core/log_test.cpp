#include "core/log.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace tarnova;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::capture()->clear();
        char pattern[] = "/tmp/tarnova-log-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(LogTest, LevelNames) {
    const std::pair<int, const char*> rows[] = {{0, "Error"}, {1, "Warning"}, {2, "Notice"}, {3, "Info "},
                                                {4, "Debug"}, {5, "???"},     {-1, "???"}};
    for (const auto& [level, name] : rows) {
        EXPECT_STREQ(Log::levelName(level), name);
    }
}

TEST_F(LogTest, EachLevelReachesTheWriters) {
    ASSERT_TRUE(isLogEnabled());
    logError("e");
    logWarning("w");
    logNotice("n");
    logInfo("i");
    logDebug("d", true);
    Log::write(static_cast<Log::Level>(5), "beyond debug");
    auto lines = test::capture()->take();
    std::vector<std::pair<Log::Level, std::string>> expected{
        {Log::Error, "e"}, {Log::Warning, "w"}, {Log::Notice, "n"}, {Log::Info, "i"}, {Log::Debug, "d"}};
    EXPECT_EQ(lines, expected);
}

TEST_F(LogTest, FormatObjectsRenderOrLogNothing) {
    logInfoFormat(boost::format("App status: %1%") % "started");
    logDebugFormat(boost::format("[ClientBase] Waiting for `%1%` ... %2%") % "x"); // one argument short
    logErrorFormat(boost::format("%1%-%2%") % 1 % 2);
    logWarningFormat(boost::format("w%1%") % 3);
    auto lines = test::capture()->take();
    std::vector<std::pair<Log::Level, std::string>> expected{
        {Log::Info, "App status: started"}, {Log::Error, "1-2"}, {Log::Warning, "w3"}};
    EXPECT_EQ(lines, expected);
}

TEST_F(LogTest, CoreLibraryMessagesGetTheirPrefixAndLevel) {
    coreLogDebug("debug text");
    coreLogWarning("warning text");
    coreLogError("error text");
    auto lines = test::capture()->take();
    std::vector<std::pair<Log::Level, std::string>> expected{{Log::Debug, "[libtarnova] debug text"},
                                                             {Log::Warning, "[libtarnova] warning text"},
                                                             {Log::Error, "[libtarnova] error text"}};
    EXPECT_EQ(lines, expected);
}

TEST_F(LogTest, QtMessagesAreRoutedButDebugIsNot) {
    QMessageLogContext context("Root.qml", 42, "onCompleted", "qml");
    qtMessageHandler(QtWarningMsg, context, QStringLiteral("binding loop"));
    qtMessageHandler(QtCriticalMsg, context, QStringLiteral("bad"));
    qtMessageHandler(QtInfoMsg, context, QStringLiteral("note"));
    qtMessageHandler(QtDebugMsg, context, QStringLiteral("chatter"));
    QMessageLogContext empty;
    qtMessageHandler(QtWarningMsg, empty, QStringLiteral("bare"));
    auto lines = test::capture()->take();
    std::vector<std::pair<Log::Level, std::string>> expected{{Log::Warning, "Root.qml:42 onCompleted: binding loop"},
                                                             {Log::Error, "Root.qml:42 onCompleted: bad"},
                                                             {Log::Info, "Root.qml:42 onCompleted: note"},
                                                             {Log::Warning, ":0 : bare"}};
    EXPECT_EQ(lines, expected);
    auto warnings = loadWarnings();
    ASSERT_GE(warnings.size(), 2u);
    EXPECT_EQ(warnings[warnings.size() - 2], "onCompleted: binding loop");
}

// The console writer reports through Qt's message output while the Qt handler routes Qt's messages into the
// log: one message in must give one message out, not an endless loop.
TEST_F(LogTest, ConsoleWriterDoesNotFeedItselfBack) {
    QtMessageHandler before = qInstallMessageHandler(qtMessageHandler);
    test::capture()->echoToConsole = true;
    logError("once");
    logWarning("twice");
    test::capture()->echoToConsole = false;
    qInstallMessageHandler(before);
    auto lines = test::capture()->take();
    std::vector<std::pair<Log::Level, std::string>> expected{{Log::Error, "once"}, {Log::Warning, "twice"}};
    EXPECT_EQ(lines, expected);
}

TEST_F(LogTest, FileLogWritesTimedLinesAndTruncates) {
    fs::path path = dir / "client.log";
    std::ofstream(path) << "old content\n";
    {
        FileLog file(path.string(), false);
        file.write(Log::Info, "hello");
        file.write(Log::Error, "world");
    }
    std::string text = readFile(path);
    EXPECT_TRUE(std::regex_match(text, std::regex("00:00:00\\.[0-9]{3} \\[Info \\] hello\n"
                                                  "00:00:00\\.[0-9]{3} \\[Error\\] world\n")))
        << text;
    {
        FileLog appended(path.string(), true);
        appended.write(Log::Debug, "more");
    }
    EXPECT_NE(readFile(path).find("[Info ] hello"), std::string::npos);
    EXPECT_NE(readFile(path).find("[Debug] more"), std::string::npos);
}

TEST_F(LogTest, FileLogRefusesLinksAndSpecialFilesWithoutTouchingThem) {
    fs::path victim = dir / "victim";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, dir / "symlink.log");
    fs::create_hard_link(victim, dir / "hardlink.log");
    fs::create_directory(dir / "folder.log");
    for (const char* name : {"symlink.log", "hardlink.log", "folder.log"}) {
        std::string path = (dir / name).string();
        try {
            FileLog file(path, false);
            ADD_FAILURE() << name << " was opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open " + path + " in write mode");
        }
    }
    EXPECT_EQ(readFile(victim), "precious");
}

TEST_F(LogTest, LogWindowShowsFilteredColouredLinesAndFreezesItsFilters) {
    std::vector<QString> shown;
    QmlConsoleLog window([&shown](const QString& line) { shown.push_back(line); });
    window.addFilter(QStringLiteral("[RemoteConfig]"));
    window.addFilter(QStringLiteral("BannerCarousel"));
    window.write(Log::Error, "[RemoteConfig] failed");
    window.write(Log::Info, "unrelated");
    window.write(Log::Warning, "BannerCarousel: slow");
    window.write(Log::Debug, "[RemoteConfig] ok");
    std::vector<QString> expected{QStringLiteral("<font color='red'>[Error] [RemoteConfig] failed</font>"),
                                  QStringLiteral("<font color='orange'>[Warning] BannerCarousel: slow</font>"),
                                  QStringLiteral("<font color=''>[Debug] [RemoteConfig] ok</font>")};
    EXPECT_EQ(shown, expected);
    EXPECT_THROW(window.addFilter(QStringLiteral("[ImagesCache]")), std::logic_error);
}

TEST_F(LogTest, LogWindowWithoutFiltersShowsEverything) {
    std::vector<QString> shown;
    QmlConsoleLog window([&shown](const QString& line) { shown.push_back(line); });
    window.write(Log::Info, "<b>markup</b> stays");
    std::vector<QString> expected{QStringLiteral("<font color=''>[Info ] <b>markup</b> stays</font>")};
    EXPECT_EQ(shown, expected);
}

// A writer that throws ends the message's dispatch: writers after it do not get it, the caller sees nothing.
TEST_F(LogTest, AThrowingWriterEndsTheDispatchOfThatMessage) {
    struct Throwing : Log::Writer {
        void write(Log::Level, std::string_view text) override {
            if (text == "poison") {
                throw std::runtime_error("writer failed");
            }
        }
    };
    auto after = std::make_shared<test::CaptureLog>();
    auto log = Log::instance();
    ASSERT_TRUE(log);
    // Writers added later stand in front: the capture first, then the thrower, then the original capture.
    log->addWriter(std::make_shared<Throwing>());
    log->addWriter(after);
    EXPECT_NO_THROW(logInfo("poison"));
    logInfo("fine");
    auto before = test::capture()->take();
    auto front = after->take();
    EXPECT_EQ(front.size(), 2u);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].second, "fine");
}

} // namespace
