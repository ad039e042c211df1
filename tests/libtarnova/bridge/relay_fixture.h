#pragma once

// A facade loaded with bridges that are real test bridges on loopback, destinations (echo, sink, source, reset)
// on loopback, and the pool's callbacks recorded. The pools run on the test thread's io_context; the bridges
// and the destinations on threads of their own.

#include <libtarnova/api.h>
#include <libtarnova/app.h>
#include <libtarnova/bridge_pool.h>
#include <libtarnova/network_map.h>
#include <libtarnova/plain.h>
#include <libtarnova/servers.h>
#include <libtarnova/startup_options.h>

#include "service/bridge/echo_servers.h"
#include "service/bridge/test_bridge.h"
#include "support/initial_data_builder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace relay_test {

namespace ts = tarnova::test_service;
using namespace std::chrono_literals;

// What the pools reported through the exported callbacks.
struct Events {
    std::string downstream; // every payload, in delivery order
    std::vector<std::string> payloads;
    std::vector<bool> buffer_states;
    std::vector<std::string> rejections;
    int fins = 0;
    int rsts = 0;
    int close_initiated = 0;
    int closed = 0;
    int pings = 0;
};

inline Events events;

// Warning and error lines of the library; debug lines are not kept.
inline std::mutex log_mutex;
inline std::vector<std::string> log_lines;

inline bool logged(const std::string& needle) {
    std::lock_guard lock(log_mutex);
    for (const auto& line : log_lines) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline std::string dump_log() {
    std::lock_guard lock(log_mutex);
    std::string text;
    for (const auto& line : log_lines) {
        text += "\n" + line;
    }
    return text;
}

inline void install_callbacks() {
    tarnova_callback_connection_payload_received = [](libtarnova::BridgePool&, const char* data, size_t size) {
        events.downstream.append(data, size);
        events.payloads.emplace_back(data, size);
    };
    tarnova_callback_connection_upstream_buffer_state_changed = [](libtarnova::BridgePool&, bool has_room) {
        events.buffer_states.push_back(has_room);
    };
    tarnova_callback_connection_rejected = [](libtarnova::BridgePool&, const char* reason) {
        events.rejections.emplace_back(reason);
    };
    tarnova_callback_connection_tcp_fin_received = [](libtarnova::BridgePool&) { ++events.fins; };
    tarnova_callback_connection_tcp_rst_received = [](libtarnova::BridgePool&) { ++events.rsts; };
    tarnova_callback_connection_close_initiated = [](libtarnova::BridgePool&) { ++events.close_initiated; };
    tarnova_callback_connection_closed = [](libtarnova::BridgePool&) { ++events.closed; };
    tarnova_callback_connection_ping_measured = [](libtarnova::BridgePool&, libtarnova::Ping) { ++events.pings; };
    tarnova_log_set_debug_handler(nullptr);
    const TARNOVA_LOG_HANDLER keep = [](const char* text) {
        std::lock_guard lock(log_mutex);
        if (log_lines.size() < 100000) {
            log_lines.emplace_back(text);
        }
    };
    tarnova_log_set_warning_handler(keep);
    tarnova_log_set_error_handler(keep);
}

// Deterministic bytes that show shifted, repeated or missing stretches.
inline std::string pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

constexpr int32_t final_server_id = 100;
constexpr int32_t app_id = 1;

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        events = Events{};
        {
            std::lock_guard lock(log_mutex);
            log_lines.clear();
        }
        install_callbacks();
        echo = ts::EchoServers::start(echo_context, boost::asio::ip::make_address("127.0.2.1"), 1 << 20);
        echo_thread = std::thread([this] { echo_context.run(); });
    }

    void TearDown() override {
        for (auto& pool : pools) {
            pool->close("test over");
        }
        pools.clear();
        // Until the closing sockets have drained and every completion has run: a handler left in the context
        // would keep its socket, and the socket the context, alive.
        io->restart();
        io->run_for(2s);
        network.stop();
        echo_context.stop();
        echo_thread.join();
        echo->stop();
    }

    // Bridges 11, 12, ... on 127.0.1.11, 127.0.1.12, ...; earlier ones have the better pings, so the first
    // `count` routes go through the first bridges and later ones are spares.
    void start_bridges(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            ts::TestBridgeOptions options;
            options.address = boost::asio::ip::make_address("127.0.1." + std::to_string(11 + i));
            options.seed = 7 + i;
            bridges.push_back(network.start_bridge(options));
        }
        tarnova_test::InitialDataBuilder builder;
        builder.add_final(final_server_id);
        builder.add_app(app_id, {final_server_id});
        for (size_t i = 0; i < count; ++i) {
            const auto id = static_cast<int32_t>(11 + i);
            builder.add_bridge(id, "DE", bridges[i]->address().to_string());
            builder.add_fs_to_bridge(final_server_id, id, 10);
        }
        api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
        const libtarnova::Error error = api->load_initial_data(builder.gzipped(), options);
        ASSERT_TRUE(error.ok()) << error.what();
        api->set_user_identity("player@example.com", "hw-1234", "AS3320");
        auto map = api->get_nullable_network_map();
        for (size_t i = 0; i < count; ++i) {
            auto bridge = map->find_bs(libtarnova::BridgeServerID(static_cast<int32_t>(11 + i)));
            ASSERT_TRUE(bridge);
            bridge->tcp_port = libtarnova::Port(bridges[i]->tcp_port());
            bridge->udp_port = libtarnova::Port(bridges[i]->udp_port());
            libtarnova::DualStackPing ping;
            ping.ipv4 = libtarnova::Ping{static_cast<int32_t>(5 + 5 * i)};
            bridge->interface_pings[libtarnova::NetworkInterfaceID(0)] = ping;
        }
    }

    std::shared_ptr<libtarnova::BridgePool> make_pool(int32_t protocol, uint8_t tcp_routes, uint8_t udp_routes,
                                                      uint16_t port) {
        auto map = api->get_nullable_network_map();
        const auto app = api->get_nullable_apps()->at(libtarnova::AppID(app_id));
        TARNOVA_HOST_ADDRESS destination{};
        destination.set_ipv4(echo->ipv4_host_order());
        auto process = std::make_shared<libtarnova::ProcessInformation>();
        process->name = "game.exe";
        process->pid = 4242;
        auto pool = std::make_shared<libtarnova::BridgePool>(
            api, libtarnova::BridgePoolID(++last_pool_id), app, nullptr, protocol,
            libtarnova::DesiredRoutes{tcp_routes, udp_routes, false, false},
            map->find_fs(libtarnova::FinalServerID(final_server_id)), destination, port, process);
        pool->set_timings(timings);
        pools.push_back(pool);
        return pool;
    }

    // Runs the pools' io_context on this thread until the condition holds or the time is up.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            io->run_for(2ms);
            io->restart();
        }
        return true;
    }

    void run_for(std::chrono::milliseconds duration) {
        run_until([] { return false; }, duration);
    }

    // Plays the application of a TCP connection: writes the bytes in chunks while the pool lets it, and waits
    // until as many bytes came back. True when all came back in time.
    bool relay_stream(libtarnova::BridgePool& pool, const std::string& bytes, size_t chunk,
                      std::chrono::milliseconds limit = 60s) {
        size_t sent = 0;
        bool paused = false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (events.downstream.size() < bytes.size()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            if (!events.buffer_states.empty()) {
                paused = !events.buffer_states.back();
            }
            if (!paused && sent < bytes.size()) {
                const size_t n = std::min(chunk, bytes.size() - sent);
                EXPECT_EQ(pool.send_payload(bytes.data() + sent, n), 0);
                sent += n;
            }
            io->poll();
            io->restart();
            if (paused || sent == bytes.size()) {
                io->run_for(1ms);
                io->restart();
            }
        }
        return true;
    }

    libtarnova::BridgePoolTimings timings = short_timings();

    static libtarnova::BridgePoolTimings short_timings() {
        libtarnova::BridgePoolTimings t;
        t.tick = 50ms;
        t.socket_inactivity = 600ms;
        t.no_alive_bridges = 3s;
        t.no_udp_payload = 3s;
        t.keep_alive_after = 150ms;
        t.tcp_packet_obsolete = 200ms;
        t.udp_packet_obsolete = 2s;
        t.missing_udp_lifetime = 2s;
        t.lost_packet_age = 200ms;
        t.close_flush_deadline = 300ms;
        return t;
    }

    static ts::TestBridgeTimings bridge_timings() {
        ts::TestBridgeTimings t;
        t.retransmit_after = 100ms;
        t.probe_after = 100ms;
        return t;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<libtarnova::API> api = std::make_shared<libtarnova::API>(io);
    libtarnova::StartupOptions options;
    ts::TestBridgeNetwork network{bridge_timings()};
    std::vector<std::shared_ptr<ts::TestBridge>> bridges;
    boost::asio::io_context echo_context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> echo_guard =
        boost::asio::make_work_guard(echo_context);
    std::shared_ptr<ts::EchoServers> echo;
    std::thread echo_thread;
    std::vector<std::shared_ptr<libtarnova::BridgePool>> pools;
    uint32_t last_pool_id = 0;
};

} // namespace relay_test
