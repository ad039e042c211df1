// The application object's borders: an exception thrown by a slot or timer handler is logged and the run is
// torn down in order from inside the event loop, instead of unwinding through Qt's event loop.

#include "application/tarnova_app.h"
#include "core/command_line.h"
#include "core/disk_storage.h"
#include "core/log.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace tarnova;

namespace {

class Lines : public Log::Writer {
public:
    void write(Log::Level, std::string_view text) override {
        std::lock_guard lock(mutex);
        all += std::string(text) + "\n";
    }
    std::mutex mutex;
    std::string all;
};

TEST(ApplicationObject, ExceptionInATimerHandlerTearsTheRunDownInOrder) {
    char pattern[] = "/tmp/tarnova-frame-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::path dir = pattern;

    auto lines = std::make_shared<Lines>();
    Log::create()->addWriter(lines);
    int argc = 1;
    char name[] = "test_app_frame";
    char* argv[] = {name, nullptr};
    CommandLineInterface options;
    int result = -1;
    {
        TarnovaApp app(argc, argv, &options);
        AppFrame::setInstance(&app);
        auto* storage = new DiskStorage(&app);
        QString error;
        ASSERT_TRUE(storage->open(QDir(QString::fromStdString(dir.string())), error)) << error.toStdString();
        app.init(storage);
        QTimer::singleShot(300, &app, []() { throw std::runtime_error("descriptor table full"); });
        // Should the tear-down itself not finish, the quit deadline still ends the test's loop.
        app.setQuitDeadline(5000);
        result = QApplication::exec();
        AppFrame::setInstance(nullptr);
    }
    EXPECT_EQ(result, 0);
    std::string log = lines->all;
    std::size_t at = 0;
    for (const char* line : {"Exception in event handler: descriptor table full", "App status: do_logout",
                             "App status: logout", "[ClientBase] Join", "About to quit"}) {
        auto found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(log.find("did not finish in time"), std::string::npos) << log;
    fs::remove_all(dir);
}

} // namespace
