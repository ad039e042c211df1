#pragma once

#include "app/core/log_capture.h"
#include "core/client_base.h"
#include "core/command_line.h"
#include "netifaces/connectivity_probe.h"
#include "netifaces/netifaces_host.h"
#include "platform/icmp/netns.h"
#include "platform/netif/netif_simulated.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tarnova::test {

// Where probes go in these tests when they use their alternative targets: loopback (port 9, where nothing
// listens), never the public resolvers the product uses.
inline ConnectivityProbe::Targets loopbackTargets() {
    return {"127.0.0.1", "::1", 9};
}

// Runs the event loop of the calling thread until `done` holds or `ms` have passed; returns `done()`.
inline bool waitFor(const std::function<bool()>& done, int ms = 5000) {
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

inline void spin(int ms) {
    waitFor([] { return false; }, ms);
}

inline int countLines(const std::string& text) {
    int n = 0;
    std::lock_guard lock(capture()->mutex);
    for (const auto& [level, line] : capture()->lines) {
        n += line == text ? 1 : 0;
    }
    return n;
}

inline bool logged(const std::string& text) {
    return countLines(text) > 0;
}

// Shell lines inside the calling thread's network namespace (a forked child keeps it).
inline void sh(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A veth pair whose first end carries the addresses; the peer only gives it a carrier.
inline void addVeth(const std::string& name, const std::string& v4, const std::string& v6 = {}) {
    sh("ip link add " + name + " type veth peer name " + name + "p");
    sh("ip link set " + name + "p up");
    sh("ip link set " + name + " up");
    if (!v4.empty()) {
        sh("ip addr add " + v4 + " dev " + name);
    }
    if (!v6.empty()) {
        sh("ip -6 addr add " + v6 + " dev " + name + " nodad");
    }
}

// The application's side as the interfaces need it, with every answer set by the test.
class FakeHost : public NetworkInterfacesHost {
public:
    FakeHost() {
        if (dir.isValid()) {
            QString error;
            storageOpen = storage.open(QDir(dir.path()), error);
        }
    }
    ~FakeHost() override {
        if (base) {
            base->join();
        }
    }
    bool isMultiInternetEnabled() const override { return multiInternet; }
    bool setMultiInternetEnabled(bool enabled) override {
        if (enabled == multiInternet || (enabled && refuseOn)) {
            return false;
        }
        multiInternet = enabled;
        emit enableMultiInternetChanged(enabled);
        return true;
    }
    std::shared_ptr<ClientBase> clientBase() const override { return base; }
    void webServiceHostAndPort(QString& host, int& port) const override {
        host = webHost;
        port = webPort;
    }
    DiskStorage::Setting* multiInternetAddressesSetting() override {
        return storageOpen ? &storage.replication.mac_addrs : nullptr;
    }
    bool nlmDisabled() const override { return noNlm; }

    // A client base whose facade holds a network map (as after sign-in), or none.
    void startClientBase(bool withNetworkMap);

    bool multiInternet = false;
    bool refuseOn = false;
    bool noNlm = false;
    QString webHost = QStringLiteral("127.0.0.1");
    int webPort = 9;
    std::shared_ptr<ClientBase> base;
    QTemporaryDir dir;
    DiskStorage storage;
    bool storageOpen = false;
};

class FakeNetworkMapControl : public NetworkMapControl {
public:
    void schedulePingForExplicitOptimization(int reason, libtarnova::Continents continents,
                                             std::size_t attempt) override {
        requests.push_back({reason, continents.empty(), attempt});
    }
    struct Request {
        int reason;
        bool noContinents;
        std::size_t attempt;
    };
    std::vector<Request> requests;
};

} // namespace tarnova::test
