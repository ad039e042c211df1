#pragma once

// One run of the application object: a private data folder with a real storage.db, the command line the test
// names, and the application object as the process's QApplication. Runs follow each other in one process.

#include "../account/account_fixture.h"

#include "application/tarnova_app.h"
#include "core/disk_storage.h"
#include "core/error_interface.h"
#include "interception/connection.h"

#include <libtarnova/bridge_pool.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace application_test {

using account_test::logCapture;
using account_test::waitFor;
using tarnova::TarnovaApp;

class AppRun {
public:
    explicit AppRun(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
        arguments_.insert(arguments_.begin(), "test_app_application");
        for (auto& argument : arguments_) {
            argv_.push_back(argument.data());
        }
        argv_.push_back(nullptr);
        argc_ = static_cast<int>(arguments_.size());
        tarnova::readCommandLine(options, argc_, argv_.data());
        app = std::make_unique<TarnovaApp>(argc_, argv_.data(), &options);
        tarnova::AppFrame::setInstance(app.get());
        account_test::trustTestAuthority();
        storage = new tarnova::DiskStorage(app.get());
        QString error;
        opened = folder.isValid() && storage->open(QDir(folder.path()), error);
    }

    ~AppRun() {
        tarnova::AppFrame::setInstance(nullptr);
        app.reset();
    }

    // The storage is handed over; the first client base follows from the event loop.
    void init() { app->init(storage); }

    QString folderPath() const { return folder.path(); }

    QTemporaryDir folder;
    tarnova::CommandLineInterface options;
    std::unique_ptr<TarnovaApp> app;
    tarnova::DiskStorage* storage = nullptr;
    bool opened = false;

private:
    std::vector<std::string> arguments_;
    std::vector<char*> argv_;
    int argc_ = 0;
};

// The log's lines that contain `part`, in order.
inline std::vector<std::string> linesWith(const std::string& part) {
    auto log = logCapture();
    std::lock_guard lock(log->mutex);
    std::vector<std::string> found;
    for (const auto& [level, text] : log->lines) {
        if (text.find(part) != std::string::npos) {
            found.push_back(text);
        }
    }
    return found;
}

// A relayed connection of process `pid` whose pool has the identifier `id`; never started.
inline std::shared_ptr<tarnova::Connection> makeConnection(uint32_t id, uint32_t pid) {
    auto process = std::make_shared<libtarnova::ProcessInformation>();
    process->pid = pid;
    process->name = "game.exe";
    auto pool = std::make_shared<libtarnova::BridgePool>(nullptr, libtarnova::BridgePoolID(id), nullptr, nullptr, 4,
                                                         libtarnova::DesiredRoutes{}, nullptr, TARNOVA_HOST_ADDRESS{},
                                                         27015, process);
    libtarnova::CreateConnectionArgs args;
    args.protocol = 4;
    auto owner = std::make_shared<tarnova::ProxyConnOwner>();
    owner->pid = pid;
    owner->name = L"game.exe";
    return std::make_shared<tarnova::Connection>(args, pool, nullptr, owner, false, false, std::nullopt);
}

} // namespace application_test
