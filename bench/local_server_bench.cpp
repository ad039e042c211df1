// The local server's added cost, side by side with the bare bridge pool in one process on loopback: a 100-byte
// UDP game packet's round trip and a long TCP transfer, once handed to a bridge pool directly and once sent by a
// game socket through the local server (which then hands it to a pool the same way). The transfer size is
// TARNOVA_BENCH_BYTES (default 256 MiB). Counters: p50_us and p99_us of the round trips, MB_per_s of the
// transfers. The bare pool runs on the benchmark's thread; the local server on an I/O thread of its own, with
// the game's socket on the benchmark's thread, as in the program.

#include "interception/local_server.h"

#include <libtarnova/api.h>
#include <libtarnova/network_map.h>
#include <libtarnova/servers.h>
#include <libtarnova/startup_options.h>

#include "service/bridge/echo_servers.h"
#include "service/bridge/test_bridge.h"
#include "support/initial_data_builder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

namespace ts = tarnova::test_service;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tarnova::DivertDriver;

std::atomic<uint64_t> payloads_received{0};
std::atomic<bool> upstream_paused{false};

uint64_t transfer_bytes() {
    if (const char* text = std::getenv("TARNOVA_BENCH_BYTES")) {
        return std::strtoull(text, nullptr, 10);
    }
    return uint64_t{256} << 20;
}

struct BenchApp : tarnova::InterceptedApp {
    libtarnova::AppID id() const override { return libtarnova::AppID(1); }
    bool is_enabled() const override { return true; }
    std::vector<std::wstring> executable_names() const override { return {L"bench.exe"}; }
    std::shared_ptr<const tarnova::InterceptionRuleList> active_rules() const override { return nullptr; }
    bool has_log_conn_rules() const override { return false; }
    bool proxify_launcher() const override { return false; }
    std::shared_ptr<const tarnova::DomainAddresses> get_domain_addresses(const std::string&) const override {
        return nullptr;
    }
    std::vector<std::shared_ptr<const tarnova::InterceptionDatacenter>> datacenters() const override { return {}; }
    bool can_proxify_ipv6() const override { return true; }
    tarnova::SelectedServer get_selected_server_id() const override { return {1, false}; }
    std::optional<libtarnova::FinalServerID> get_static_fs_id() const override {
        return libtarnova::FinalServerID(100);
    }
    bool automatic_fs() const override { return false; }
    bool has_regions() const override { return false; }
    std::optional<libtarnova::RegionID> chosen_region() const override { return std::nullopt; }
    TARNOVA_CONTINENT chosen_continent() const override { return 0; }
    tarnova::RouteNumbers route_numbers_for(uint8_t protocol, const tarnova::InterceptionRule*) const override {
        return protocol == 6 ? tarnova::RouteNumbers{1, 0} : tarnova::RouteNumbers{0, 1};
    }
    bool prefer_local_bridges() const override { return false; }
    bool prefer_ipv6_routes() const override { return false; }
};

// Destinations and a test bridge on threads of their own, and the facade loaded with that bridge.
struct Stage {
    Stage() {
        echo = ts::EchoServers::start(echo_context, asio::ip::make_address("127.0.2.1"));
        echo_thread = std::thread([this] { echo_context.run(); });
        ts::TestBridgeOptions options;
        options.address = asio::ip::make_address("127.0.1.11");
        bridge = network.start_bridge(options);
        tarnova_test::InitialDataBuilder builder;
        builder.add_final(100);
        builder.add_app(1, {100});
        builder.add_bridge(11, "DE", "127.0.1.11");
        builder.add_fs_to_bridge(100, 11, 10);
        api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
        if (api->load_initial_data(builder.gzipped(), startup).failed()) {
            std::abort();
        }
        api->set_user_identity("bench@example.com", "hw-bench", "");
        auto found = api->get_nullable_network_map()->find_bs(libtarnova::BridgeServerID(11));
        found->tcp_port = libtarnova::Port(bridge->tcp_port());
        found->udp_port = libtarnova::Port(bridge->udp_port());
        libtarnova::DualStackPing ping;
        ping.ipv4 = libtarnova::Ping{5};
        found->interface_pings[libtarnova::NetworkInterfaceID(0)] = ping;
        rule->kind = tarnova::rule_proxify;
        owner->pid = 1;
        owner->name = L"bench.exe";
    }

    ~Stage() {
        if (server) {
            server->stop();
            std::this_thread::sleep_for(100ms);
        }
        if (io_thread.joinable()) {
            work.reset();
            io->stop();
            io_thread.join();
        }
        network.stop();
        echo_context.stop();
        echo_thread.join();
        echo->stop();
    }

    // The bare pool, driven on this thread.
    std::shared_ptr<libtarnova::BridgePool> pool(int32_t protocol, uint16_t port) {
        tarnova_callback_connection_payload_received = [](libtarnova::BridgePool&, const char*, size_t) {
            ++payloads_received;
        };
        tarnova_callback_connection_upstream_buffer_state_changed = [](libtarnova::BridgePool&, bool has_room) {
            upstream_paused = !has_room;
        };
        TARNOVA_HOST_ADDRESS destination{};
        destination.set_ipv4(echo->ipv4_host_order());
        libtarnova::CreateConnectionArgs args;
        args.application = libtarnova::AppID(1);
        args.protocol = protocol;
        args.tcp_routes = protocol == 2 ? 1 : 0;
        args.udp_routes = protocol == 2 ? 0 : 1;
        args.final_server_choice = libtarnova::FinalServerID(100);
        args.destination = destination;
        args.destination_port = port;
        args.process_information = std::make_shared<libtarnova::ProcessInformation>();
        return std::get<1>(api->create_bridge_pool(args));
    }

    // The local server, on an I/O thread.
    tarnova::LocalServer::Ports startServer(DivertDriver method) {
        server = std::make_shared<tarnova::LocalServer>(method, table, io, api);
        server->on_connection_created = server->on_connection_closing =
            server->on_connection_closed = [](const auto&) {};
        server->on_connection_rejected = [](const auto&, const char*) {};
        server->on_high_rtt_detected = [] {};
        const auto ports = server->start();
        io_thread = std::thread([this] { io->run(); });
        return ports;
    }

    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            io->run_one_for(1ms);
            io->restart();
        }
    }

    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(*io)};
    std::shared_ptr<libtarnova::API> api = std::make_shared<libtarnova::API>(io);
    libtarnova::StartupOptions startup;
    ts::TestBridgeNetwork network;
    std::shared_ptr<ts::TestBridge> bridge;
    asio::io_context echo_context;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(echo_context);
    std::shared_ptr<ts::EchoServers> echo;
    std::thread echo_thread;
    std::thread io_thread;
    BenchApp app;
    std::shared_ptr<tarnova::InterceptionRule> rule = std::make_shared<tarnova::InterceptionRule>();
    std::shared_ptr<tarnova::ProxyConnOwner> owner = std::make_shared<tarnova::ProxyConnOwner>();
    std::shared_ptr<tarnova::ProtocolControlBlocks> table = std::make_shared<tarnova::ProtocolControlBlocks>();
    std::shared_ptr<tarnova::LocalServer> server;
};

constexpr int round_trips = 10000;
constexpr int warm_up = 1000;

void report(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

void BM_UdpRoundTripBarePool(benchmark::State& state) {
    Stage stage;
    auto pool = stage.pool(4, stage.echo->udp_echo_port());
    const std::string packet(100, 'g');
    payloads_received = 0;
    pool->start(packet.data(), packet.size());
    stage.run_until([] { return payloads_received == 1; });
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < round_trips + warm_up; ++i) {
            const uint64_t before = payloads_received;
            const auto start = Clock::now();
            pool->send_payload(packet.data(), packet.size());
            while (payloads_received == before) {
                stage.io->poll_one();
                stage.io->restart();
            }
            if (i >= warm_up) {
                samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        }
    }
    report(state, samples);
    pool->close("bench over");
    stage.run_until([start = Clock::now()] { return Clock::now() - start > 20ms; });
}
BENCHMARK(BM_UdpRoundTripBarePool)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UdpRoundTripThroughLocalServer(benchmark::State& state) {
    Stage stage;
    const auto ports = stage.startServer(DivertDriver::winpkf);
    asio::io_context context;
    asio::ip::udp::socket game(context, asio::ip::udp::endpoint(asio::ip::make_address("127.0.2.1"), 0));
    {
        tarnova::UdpControlBlock block;
        block.app = &stage.app;
        block.rule = stage.rule;
        block.owner = stage.owner;
        block.connection_info =
            tarnova::ConnectionInfo(17, game.local_endpoint().port(), stage.echo->udp_echo_port(),
                                    asio::ip::make_address("127.0.0.1"), asio::ip::make_address("127.0.2.1"));
        std::lock_guard lock(stage.table->udp_mutex);
        stage.table->udp_connections[{game.local_endpoint().port(), asio::ip::make_address("127.0.2.1")}] = block;
    }
    game.connect(asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), ports.udp));
    const std::string packet(100, 'g');
    char answer[2048];
    std::vector<double> samples;
    for (auto _ : state) {
        for (int i = 0; i < round_trips + warm_up; ++i) {
            const auto start = Clock::now();
            game.send(asio::buffer(packet));
            game.receive(asio::buffer(answer));
            if (i >= warm_up) {
                samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        }
    }
    report(state, samples);
}
BENCHMARK(BM_UdpRoundTripThroughLocalServer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TcpTransferBarePool(benchmark::State& state) {
    Stage stage;
    const uint64_t total = transfer_bytes();
    const std::vector<char> chunk(64 * 1024, 'd');
    auto pool = stage.pool(2, stage.echo->tcp_sink_port());
    upstream_paused = false;
    pool->start(nullptr, 0);
    stage.run_until([&] { return stage.bridge->counters().setups_accepted >= 1; });
    for (auto _ : state) {
        const auto start = Clock::now();
        uint64_t sent = 0;
        while (stage.echo->counters().tcp_sink_bytes < total) {
            if (!upstream_paused && sent < total) {
                const auto n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - sent));
                pool->send_payload(chunk.data(), n);
                sent += n;
            }
            stage.io->poll();
            stage.io->restart();
            if (upstream_paused || sent >= total) {
                stage.io->run_one_for(200us);
                stage.io->restart();
            }
        }
        state.counters["MB_per_s"] =
            static_cast<double>(total) / std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
    }
    pool->close("bench over");
    stage.run_until([start = Clock::now()] { return Clock::now() - start > 20ms; });
}
BENCHMARK(BM_TcpTransferBarePool)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TcpTransferThroughLocalServer(benchmark::State& state) {
    Stage stage;
    const uint64_t total = transfer_bytes();
    const auto ports = stage.startServer(DivertDriver::nfsdk);
    asio::io_context context;
    asio::ip::tcp::socket game(context);
    game.open(asio::ip::tcp::v4());
    game.bind({asio::ip::make_address("127.0.0.1"), 0});
    {
        tarnova::TcpControlBlock block;
        block.app = &stage.app;
        block.rule = stage.rule;
        block.owner = stage.owner;
        block.connection_info =
            tarnova::ConnectionInfo(6, game.local_endpoint().port(), stage.echo->tcp_sink_port(),
                                    asio::ip::make_address("127.0.0.1"), asio::ip::make_address("127.0.2.1"));
        std::lock_guard lock(stage.table->tcp_lock);
        stage.table->tcp_connections[{true, game.local_endpoint().port()}] = block;
    }
    game.connect({asio::ip::make_address("127.0.0.1"), ports.tcp_ipv4});
    const std::vector<char> chunk(64 * 1024, 'd');
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint64_t sent = 0; sent < total; sent += chunk.size()) {
            asio::write(game, asio::buffer(chunk.data(), std::min<uint64_t>(chunk.size(), total - sent)));
        }
        while (stage.echo->counters().tcp_sink_bytes < total) {
            std::this_thread::sleep_for(100us);
        }
        state.counters["MB_per_s"] =
            static_cast<double>(total) / std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
    }
}
BENCHMARK(BM_TcpTransferThroughLocalServer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
