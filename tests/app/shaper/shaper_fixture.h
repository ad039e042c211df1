#pragma once

#include "apps/app.h"
#include "core/disk_storage.h"
#include "platform/flow_control/simulated_backend.h"
#include "shaper/traffic_shaper.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace tarnova::test {

// A settings file in a temporary folder, a simulated flow-control backend, an io_context the test runs by hand
// and a made-up process table.
class ShaperFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(storage.open(QDir(dir.path()), error)) << error.toStdString();
        addProcess(1, 0, "systemd", "/usr/lib/systemd/systemd");
        addProcess(50, 1, "systemd", "/usr/lib/systemd/systemd"); // the session's manager: the "shell"
    }

    void addProcess(uint32_t pid, uint32_t parent, const std::string& name, const std::string& path) {
        processes[pid] = platform::RunningProcess{pid, parent, name};
        paths[pid] = path;
    }

    TrafficShaper::Environment environment() {
        TrafficShaper::Environment env;
        env.storage = &storage;
        env.flowControl = backend;
        env.io = io;
        env.packetMethod = [this]() -> std::optional<DivertDriver> { return method; };
        env.drWebRunning = [this] { return drWeb; };
        env.appEnabled = [this](const App* a) { return enabledApps.contains(a); };
        env.runningProcesses = [this] { return processes; };
        env.imagePath = [this](uint32_t pid) {
            auto it = paths.find(pid);
            return it == paths.end() ? std::string() : it->second;
        };
        env.shellPid = [this] { return shell; };
        env.systemRoot = "/";
        return env;
    }

    std::unique_ptr<TrafficShaper> makeShaper() { return std::make_unique<TrafficShaper>(environment()); }

    // Runs what was posted to the io_context, for at most `ms`.
    void runIo(int ms = 20) {
        io->restart();
        io->run_for(std::chrono::milliseconds(ms));
    }

    QTemporaryDir dir;
    DiskStorage storage;
    std::shared_ptr<platform::flow_control::SimulatedBackend> backend =
        std::make_shared<platform::flow_control::SimulatedBackend>();
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::optional<DivertDriver> method = DivertDriver::nfsdk;
    bool drWeb = false;
    std::set<const App*> enabledApps;
    platform::ProcessTable processes;
    std::map<uint32_t, std::string> paths;
    uint32_t shell = 50;
};

inline std::unique_ptr<App> makeApp() {
    return std::make_unique<App>(AppDefinition{}, nullptr, std::nullopt, nullptr);
}

} // namespace tarnova::test
