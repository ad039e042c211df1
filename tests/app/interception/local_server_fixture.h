#pragma once

// A local server on loopback with real bridge pools: the core library's facade loaded with test bridges, echo,
// sink and source destinations on 127.0.2.1, and the facade's io_context on an I/O thread of its own. The test
// plays the packet side: it records each flow in the connection table before the game's socket connects or
// sends, then talks to the local server through ordinary sockets.

#include "interception/local_server.h"

#include "app/core/log_capture.h"
#include "service/bridge/echo_servers.h"
#include "service/bridge/test_bridge.h"
#include "support/initial_data_builder.h"

#include <libtarnova/api.h>
#include <libtarnova/network_map.h>
#include <libtarnova/plain.h>
#include <libtarnova/servers.h>
#include <libtarnova/startup_options.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace tarnova::test {

namespace ts = tarnova::test_service;
using namespace std::chrono_literals;

// An app with a static final server and fixed route numbers; the rule language's apps stand here.
struct FakeApp : InterceptedApp {
    libtarnova::AppID id() const override { return libtarnova::AppID(app_id); }
    bool is_enabled() const override { return enabled; }
    std::vector<std::wstring> executable_names() const override { return names; }
    std::shared_ptr<const InterceptionRuleList> active_rules() const override { return rules; }
    bool has_log_conn_rules() const override { return log_rules; }
    bool watchesDestination(const boost::asio::ip::address& a, uint8_t protocol) const override {
        return watched && watched(a, protocol);
    }
    bool proxify_launcher() const override { return launcher; }
    std::shared_ptr<const DomainAddresses> get_domain_addresses(const std::string& domain) const override {
        const auto found = domains.find(domain);
        return found == domains.end() ? nullptr : found->second;
    }
    std::vector<std::shared_ptr<const InterceptionDatacenter>> datacenters() const override { return dcs; }
    bool can_proxify_ipv6() const override { return ipv6; }
    SelectedServer get_selected_server_id() const override {
        return selected ? *selected : SelectedServer{uint32_t(app_id), false};
    }
    std::optional<libtarnova::FinalServerID> get_static_fs_id() const override { return static_fs; }
    bool automatic_fs() const override { return automatic; }
    bool has_regions() const override { return regions; }
    std::optional<libtarnova::RegionID> chosen_region() const override { return region; }
    TARNOVA_CONTINENT chosen_continent() const override { return continent; }
    RouteNumbers route_numbers_for(uint8_t protocol, const InterceptionRule*) const override {
        return protocol == 6 ? tcp_routes : udp_routes;
    }
    bool prefer_local_bridges() const override { return local_bridges; }
    bool prefer_ipv6_routes() const override { return ipv6_routes; }

    int32_t app_id = 1;
    bool enabled = true;
    std::vector<std::wstring> names;
    std::shared_ptr<const InterceptionRuleList> rules = std::make_shared<InterceptionRuleList>();
    bool log_rules = false;
    std::function<bool(const boost::asio::ip::address&, uint8_t)> watched;
    bool launcher = false;
    std::map<std::string, std::shared_ptr<const DomainAddresses>> domains;
    std::vector<std::shared_ptr<const InterceptionDatacenter>> dcs;
    bool ipv6 = true;
    std::optional<SelectedServer> selected;
    std::optional<libtarnova::FinalServerID> static_fs = libtarnova::FinalServerID(100);
    bool automatic = false;
    bool regions = false;
    std::optional<libtarnova::RegionID> region;
    TARNOVA_CONTINENT continent = 0;
    RouteNumbers tcp_routes{1, 0};
    RouteNumbers udp_routes{0, 1};
    bool local_bridges = false;
    bool ipv6_routes = false;
};

// What the server told its handlers, for any thread to read.
struct ServerEvents {
    std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> created, closing, closed;
    std::vector<std::string> rejections;

    size_t count(const std::vector<std::shared_ptr<Connection>>& list) {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

// The core library's debug lines (pool closes and their reasons).
inline std::mutex library_log_mutex;
inline std::vector<std::string> library_log;

inline size_t libraryLogged(const std::string& needle) {
    std::lock_guard lock(library_log_mutex);
    size_t n = 0;
    for (const auto& line : library_log) {
        n += line.find(needle) != std::string::npos;
    }
    return n;
}

class LocalServerTest : public ::testing::Test {
protected:
    static constexpr int32_t final_server = 100;

    void SetUp() override {
        capture()->clear();
        {
            std::lock_guard lock(library_log_mutex);
            library_log.clear();
        }
        const TARNOVA_LOG_HANDLER keep = [](const char* text) {
            std::lock_guard lock(library_log_mutex);
            if (library_log.size() < 100000) {
                library_log.emplace_back(text);
            }
        };
        tarnova_log_set_debug_handler(keep);
        tarnova_log_set_warning_handler(keep);
        tarnova_log_set_error_handler(keep);
        echo = ts::EchoServers::start(echo_context, boost::asio::ip::make_address("127.0.2.1"), source_bytes);
        echo_thread = std::thread([this] { echo_context.run(); });
        startBridges(2);
        io_thread = std::thread([this] { runIo(); });
        app.rules = std::make_shared<InterceptionRuleList>(InterceptionRuleList{rule});
    }

    void TearDown() override {
        if (server) {
            server->stop();
            // Let the closing pools drain before the io_context goes.
            std::this_thread::sleep_for(400ms);
        }
        work.reset();
        io->stop();
        io_thread.join();
        server.reset();
        tarnova_log_set_debug_handler(nullptr);
        network.stop();
        echo_context.stop();
        echo_thread.join();
        echo->stop();
    }

    // The I/O thread's loop: an exception that escapes a handler is logged and the loop goes on, as the
    // program's client base does.
    void runIo() {
        for (;;) {
            try {
                io->run();
                return;
            } catch (const std::exception& e) {
                logError(std::string("[ClientBase] Exception in I/O-thread: ") + e.what());
            }
        }
    }

    void startBridges(size_t count) {
        tarnova_test::InitialDataBuilder builder;
        builder.add_final(final_server);
        builder.add_app(1, {final_server});
        for (size_t i = 0; i < count; ++i) {
            ts::TestBridgeOptions options;
            options.address = boost::asio::ip::make_address("127.0.1." + std::to_string(41 + i));
            options.seed = 11 + i;
            bridges.push_back(network.start_bridge(options));
            builder.add_bridge(int32_t(41 + i), "DE", bridges[i]->address().to_string());
            builder.add_fs_to_bridge(final_server, int32_t(41 + i), 10);
        }
        api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
        libtarnova::StartupOptions options;
        const libtarnova::Error error = api->load_initial_data(builder.gzipped(), options);
        ASSERT_TRUE(error.ok()) << error.what();
        api->set_user_identity("player@example.com", "hw-1234", "AS3320");
        auto map = api->get_nullable_network_map();
        for (size_t i = 0; i < count; ++i) {
            auto bridge = map->find_bs(libtarnova::BridgeServerID(int32_t(41 + i)));
            ASSERT_TRUE(bridge);
            bridge->tcp_port = libtarnova::Port(bridges[i]->tcp_port());
            bridge->udp_port = libtarnova::Port(bridges[i]->udp_port());
            libtarnova::DualStackPing ping;
            ping.ipv4 = libtarnova::Ping{int32_t(5 + 5 * i)};
            bridge->interface_pings[libtarnova::NetworkInterfaceID(0)] = ping;
        }
    }

    LocalServer::Ports startServer(DivertDriver method) {
        server = std::make_shared<LocalServer>(method, table, io, api);
        server->set_pool_timings(poolTimings());
        server->on_connection_created = [this](const auto& c) { record(events.created, c); };
        server->on_connection_closing = [this](const auto& c) { record(events.closing, c); };
        server->on_connection_closed = [this](const auto& c) { record(events.closed, c); };
        server->on_connection_rejected = [this](const auto&, const char* reason) {
            std::lock_guard lock(events.mutex);
            events.rejections.emplace_back(reason);
        };
        server->on_high_rtt_detected = [] {};
        return server->start();
    }

    void record(std::vector<std::shared_ptr<Connection>>& list, const std::shared_ptr<Connection>& c) {
        std::lock_guard lock(events.mutex);
        list.push_back(c);
    }

    static libtarnova::BridgePoolTimings poolTimings() {
        libtarnova::BridgePoolTimings t;
        t.tick = 50ms;
        t.keep_alive_after = 150ms;
        t.tcp_packet_obsolete = 200ms;
        t.lost_packet_age = 200ms;
        t.close_flush_deadline = 300ms;
        return t;
    }

    // Runs on the I/O thread and waits for it.
    template <typename F> auto onIo(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        boost::asio::post(*io, [&task] { task(); });
        return result.get();
    }

    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The packet side's record of a TCP flow of the game's port towards the destination.
    void recordTcp(uint16_t game_port, const char* game_address, uint16_t destination_port,
                   const char* destination = "127.0.2.1") {
        TcpControlBlock block;
        block.app = &app;
        block.connection_info =
            ConnectionInfo(6, game_port, destination_port, boost::asio::ip::make_address(game_address),
                           boost::asio::ip::make_address(destination));
        block.owner = owner;
        block.rule = rule;
        std::lock_guard lock(table->tcp_lock);
        table->tcp_connections[{block.connection_info.remote_address.is_v4(), game_port}] = block;
    }

    void recordUdp(uint16_t game_port, const char* remote, uint16_t destination_port) {
        UdpControlBlock block;
        block.app = &app;
        block.connection_info =
            ConnectionInfo(17, game_port, destination_port, boost::asio::ip::make_address("127.0.0.1"),
                           boost::asio::ip::make_address(remote));
        block.owner = owner;
        block.rule = rule;
        block.first_seen = std::chrono::steady_clock::now();
        std::lock_guard lock(table->udp_mutex);
        table->udp_connections[{game_port, boost::asio::ip::make_address(remote)}] = block;
    }

    static libtarnova::BridgePoolTimings defaultTimings() { return {}; }
    static ts::TestBridgeTimings bridgeTimings() {
        ts::TestBridgeTimings t;
        t.retransmit_after = 100ms;
        t.probe_after = 100ms;
        return t;
    }

    uint64_t source_bytes = 4 << 20;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
        boost::asio::make_work_guard(*io)};
    std::shared_ptr<libtarnova::API> api = std::make_shared<libtarnova::API>(io);
    ts::TestBridgeNetwork network{bridgeTimings()};
    std::vector<std::shared_ptr<ts::TestBridge>> bridges;
    boost::asio::io_context echo_context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> echo_guard =
        boost::asio::make_work_guard(echo_context);
    std::shared_ptr<ts::EchoServers> echo;
    std::thread echo_thread;
    std::thread io_thread;

    FakeApp app;
    std::shared_ptr<InterceptionRule> rule = [] {
        auto r = std::make_shared<InterceptionRule>();
        r->kind = rule_proxify;
        return r;
    }();
    std::shared_ptr<ProxyConnOwner> owner = [] {
        auto o = std::make_shared<ProxyConnOwner>();
        o->pid = 4242;
        o->name = L"game.exe";
        return o;
    }();
    std::shared_ptr<ProtocolControlBlocks> table = std::make_shared<ProtocolControlBlocks>();
    std::shared_ptr<LocalServer> server;
    ServerEvents events;
};

} // namespace tarnova::test
