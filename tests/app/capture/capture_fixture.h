#pragma once

// A packet side running its real packet loop over a simulated adapter set, with owners, apps and rules
// given by the test.

#include "capture/packet_device_access.h"
#include "capture/winpk_filter_thread.h"
#include "interception/local_server.h"
#include "shaper/traffic_shaper.h"

#include "frames.h"
#include "log_lines.h"
#include "platform/packet_device/simulated_adapters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace capture_test {

// The callbacks the application object gives a local server, as no-ops, for tests that run one without it.
inline void no_local_server_handlers(const std::shared_ptr<tarnova::LocalServer>& server) {
    server->on_connection_created = [](const std::shared_ptr<tarnova::Connection>&) {};
    server->on_connection_closing = [](const std::shared_ptr<tarnova::Connection>&) {};
    server->on_connection_closed = [](const std::shared_ptr<tarnova::Connection>&) {};
    server->on_connection_rejected = [](const std::shared_ptr<tarnova::Connection>&, const char*) {};
    server->on_high_rtt_detected = [] {};
}

class TestApp : public tarnova::InterceptedApp {
public:
    explicit TestApp(uint32_t id) : id_(id) {}
    libtarnova::AppID id() const override { return libtarnova::AppID(int32_t(id_)); }
    bool is_enabled() const override { return enabled; }
    std::vector<std::wstring> executable_names() const override { return {L"game.exe"}; }
    std::shared_ptr<const tarnova::InterceptionRuleList> active_rules() const override { return nullptr; }
    bool has_log_conn_rules() const override { return false; }
    bool watchesDestination(const boost::asio::ip::address& address, uint8_t) const override {
        return watched && address == *watched;
    }
    bool proxify_launcher() const override { return false; }
    std::shared_ptr<const tarnova::DomainAddresses> get_domain_addresses(const std::string&) const override {
        return nullptr;
    }
    std::vector<std::shared_ptr<const tarnova::InterceptionDatacenter>> datacenters() const override { return {}; }
    bool can_proxify_ipv6() const override { return ipv6; }
    tarnova::SelectedServer get_selected_server_id() const override { return {id_, false}; }
    std::optional<libtarnova::FinalServerID> get_static_fs_id() const override { return std::nullopt; }
    bool automatic_fs() const override { return true; }
    bool has_regions() const override { return false; }
    std::optional<libtarnova::RegionID> chosen_region() const override { return std::nullopt; }
    TARNOVA_CONTINENT chosen_continent() const override { return TARNOVA_CONTINENT{}; }
    tarnova::RouteNumbers route_numbers_for(uint8_t, const tarnova::InterceptionRule*) const override { return {1, 1}; }
    bool prefer_local_bridges() const override { return false; }
    bool prefer_ipv6_routes() const override { return false; }

    bool enabled = true;
    bool ipv6 = true;
    std::optional<boost::asio::ip::address> watched;

private:
    uint32_t id_;
};

// Owners by the game's local port; every app of an owner gets the rule of its kind.
class TestJudge : public tarnova::FlowJudge {
public:
    std::shared_ptr<const tarnova::ProxyConnOwner> owner(const tarnova::ConnectionInfo& key) override {
        std::lock_guard lock(mutex);
        auto found = owners.find(key.local_port);
        return found == owners.end() ? nullptr : found->second;
    }
    void apps_of(const tarnova::ProxyConnOwner& owner, std::vector<const tarnova::InterceptedApp*>& apps) override {
        std::lock_guard lock(mutex);
        apps.clear();
        if (owner.name == L"game.exe") {
            apps = game_apps;
        }
    }
    std::shared_ptr<const tarnova::InterceptionRule> matching_rule(const tarnova::InterceptedApp& app,
                                                                   const tarnova::ConnectionInfo&,
                                                                   const tarnova::ProxyConnOwner&) override {
        std::lock_guard lock(mutex);
        auto found = rules.find(&app);
        return found == rules.end() ? nullptr : found->second;
    }

    void set_owner(uint16_t port, uint32_t pid, const std::wstring& name) {
        std::lock_guard lock(mutex);
        auto owner = std::make_shared<tarnova::ProxyConnOwner>();
        owner->pid = pid;
        owner->name = name;
        owners[port] = owner;
    }
    void set_rule(const tarnova::InterceptedApp* app, uint8_t kind) {
        std::lock_guard lock(mutex);
        auto rule = std::make_shared<tarnova::InterceptionRule>();
        rule->kind = kind;
        rules[app] = rule;
    }

    std::mutex mutex;
    std::map<uint16_t, std::shared_ptr<const tarnova::ProxyConnOwner>> owners;
    std::vector<const tarnova::InterceptedApp*> game_apps;
    std::map<const tarnova::InterceptedApp*, std::shared_ptr<const tarnova::InterceptionRule>> rules;
};

// A traffic shaper for a packet side that refuses to start without one; with no backend it has no flow
// controls and stays off.
inline std::shared_ptr<tarnova::TrafficShaper>
test_shaper(std::shared_ptr<tarnova::platform::flow_control::Backend> backend = nullptr) {
    tarnova::TrafficShaper::Environment environment;
    environment.flowControl = std::move(backend);
    environment.packetMethod = [] { return std::optional<tarnova::DivertDriver>(tarnova::DivertDriver::nfsdk); };
    return std::make_shared<tarnova::TrafficShaper>(std::move(environment));
}

inline constexpr uint16_t kLocalTcp = 40000;
inline constexpr uint16_t kLocalTcp6 = 40006;
inline constexpr uint16_t kLocalUdp = 40001;
inline const tarnova::platform::MacAddress kStackMac{2, 0, 0, 0, 0, 0xAA};
inline const tarnova::platform::MacAddress kGatewayMac{2, 0, 0, 0, 0, 0xBB};

class CaptureFixture : public ::testing::Test {
protected:
    void SetUp() override {
        log_lines().clear();
        adapter = device->add_adapter("eth0", kStackMac);
        tarnova::setPacketDeviceFactory([this] { return device; });
        app.ipv6 = true;
        judge->game_apps = {&app};
        judge->set_rule(&app, tarnova::rule_proxify);
        tarnova::CaptureContext context;
        context.judge = judge;
        context.firewall_test_host.clear();
        context.fragment_timeout = fragment_timeout;
        context.traffic_shaper = test_shaper();
        thread = std::make_shared<tarnova::WinpkFilterThread>(tarnova::DivertDriver::winpkf, table, context);
        thread->set_local_server_tcp_ports(kLocalTcp, kLocalTcp6);
        thread->set_local_server_udp_port(kLocalUdp);
        ASSERT_TRUE(thread->start());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!device->is_filtering(adapter) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(device->is_filtering(adapter));
    }

    void TearDown() override {
        thread->stop(true);
        tarnova::setPacketDeviceFactory({});
    }

    // Waits until `count` frames reached the side (or two seconds passed); returns what arrived.
    std::vector<Bytes> to_stack(std::size_t count = 1) { return collect(true, count); }
    std::vector<Bytes> to_wire(std::size_t count = 1) { return collect(false, count); }

    std::vector<Bytes> collect(bool stack, std::size_t count) {
        std::vector<Bytes> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            auto more = stack ? device->take_to_stack(adapter) : device->take_to_wire(adapter);
            got.insert(got.end(), more.begin(), more.end());
            if (got.size() < count) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return got;
    }

    // Gives the loop time to handle what was injected, for checks that nothing came out.
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

    std::chrono::milliseconds fragment_timeout{30000};
    std::shared_ptr<tarnova::platform::SimulatedAdapterSet> device =
        std::make_shared<tarnova::platform::SimulatedAdapterSet>();
    tarnova::platform::AdapterHandle adapter = 0;
    std::shared_ptr<TestJudge> judge = std::make_shared<TestJudge>();
    std::shared_ptr<tarnova::ProtocolControlBlocks> table = std::make_shared<tarnova::ProtocolControlBlocks>();
    TestApp app{1};
    std::shared_ptr<tarnova::WinpkFilterThread> thread;
};

} // namespace capture_test
