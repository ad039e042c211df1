#pragma once

// The game of the whole-road tests in namespaces: its app (final server 100, one route each way, the helper
// program as its executable) and a flow judge that owns flows by the game namespace's socket tables.

#include "capture_fixture.h"
#include "helper_process.h"

#include <QCoreApplication>

#include "capture/flow_judge.h"
#include "capture/proxy.h"
#include "interception/proxy_conn_owner_cache.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace capture_test {

// Starts the proxy; when it cannot, the log goes to the test's output, where the reason stands.
inline bool start_showing_log(tarnova::Proxy& proxy, tarnova::DivertDriver method) {
    const bool started = proxy.start(method);
    if (!started) {
        for (const auto& line : log_lines().take()) {
            std::cerr << line << "\n";
        }
    }
    return started;
}

class GameApp : public capture_test::TestApp {
public:
    GameApp() : TestApp(1) {}
    std::vector<std::wstring> executable_names() const override { return {L"tarnova_capture_helper"}; }
    std::optional<libtarnova::FinalServerID> get_static_fs_id() const override {
        return libtarnova::FinalServerID(100);
    }
    bool automatic_fs() const override { return false; }
};

// Owners from the game namespace's tables; flows of the helper to `pass_port` pass, the rest is proxified.
class RoadJudge : public tarnova::FlowJudge {
public:
    explicit RoadJudge(const tarnova::InterceptedApp* app) : app_(app) {}
    std::shared_ptr<const tarnova::ProxyConnOwner> owner(const tarnova::ConnectionInfo& key) override {
        return cache_.get_owner(key);
    }
    void apps_of(const tarnova::ProxyConnOwner& owner, std::vector<const tarnova::InterceptedApp*>& apps) override {
        apps.clear();
        if (owner.name == L"tarnova_capture_helper") {
            apps.push_back(app_);
        }
    }
    std::shared_ptr<const tarnova::InterceptionRule> matching_rule(const tarnova::InterceptedApp& app,
                                                                   const tarnova::ConnectionInfo& key,
                                                                   const tarnova::ProxyConnOwner&) override {
        if (!app.is_enabled()) {
            return nullptr;
        }
        return key.remote_port == pass_port.load() ? pass : proxify;
    }
    std::atomic<uint16_t> pass_port{0};

private:
    static std::shared_ptr<tarnova::InterceptionRule> rule(uint8_t kind) {
        auto r = std::make_shared<tarnova::InterceptionRule>();
        r->kind = kind;
        return r;
    }
    const tarnova::InterceptedApp* app_;
    tarnova::ProxyConnOwnerCache cache_;
    std::shared_ptr<tarnova::InterceptionRule> proxify = rule(tarnova::rule_proxify);
    std::shared_ptr<tarnova::InterceptionRule> pass = rule(tarnova::rule_pass);
};

// Processes the main thread's events until the condition holds or the time is up.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Asks the game client on a worker thread, so that the main thread keeps processing events meanwhile.
inline std::string ask(HelperProcess& game, const std::string& line) {
    std::string answer;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        answer = game.ask(line);
        done = true;
    });
    wait_for([&] { return done.load(); }, std::chrono::seconds(15));
    asker.join();
    return answer;
}

} // namespace capture_test
