#pragma once

// The game of the whole-road tests in namespaces: its app (final server 100, one route each way, the helper
// program as its executable) and a flow judge that owns flows by the game namespace's socket tables.

#include "capture_fixture.h"

#include "capture/flow_judge.h"
#include "interception/proxy_conn_owner_cache.h"

#include <atomic>

namespace capture_test {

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

} // namespace capture_test
