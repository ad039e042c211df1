// The cost of a bridge hop, side by side in one process on loopback: a 100-byte UDP game packet's round trip
// and a long TCP transfer, each direct to the destination and through a bridge pool and a test bridge.
// The transfer size is TARNOVA_BENCH_BYTES (default 1 GiB). Counters: p50_us and p99_us of the round trips;
// MB_per_s of the transfers; allocs_per_packet: heap allocations made on the pool's thread per packet (per
// round trip for the UDP game packets, per upstream data packet for the transfers) once warmed up, that is
// after the first 1,000 round trips or the first eighth of the transfer.

#include <libtarnova/api.h>
#include <libtarnova/app.h>
#include <libtarnova/bridge_pool.h>
#include <libtarnova/network_map.h>
#include <libtarnova/servers.h>
#include <libtarnova/startup_options.h>

#include "service/bridge/echo_servers.h"
#include "service/bridge/test_bridge.h"
#include "support/initial_data_builder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Allocations made on the counting thread while counting is on.
thread_local bool counting_allocations = false;
thread_local uint64_t allocations = 0;

} // namespace

void* operator new(std::size_t size) {
    if (counting_allocations) {
        ++allocations;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

namespace ts = tarnova::test_service;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

uint64_t payloads_received = 0;
bool upstream_paused = false;

uint64_t transfer_bytes() {
    if (const char* text = std::getenv("TARNOVA_BENCH_BYTES")) {
        return std::strtoull(text, nullptr, 10);
    }
    return uint64_t{1} << 30;
}

// Destinations on their own thread, a test bridge on its own, the pools on the benchmark's thread.
struct Stage {
    Stage() {
        tarnova_callback_connection_payload_received = [](libtarnova::BridgePool&, const char*, size_t) {
            ++payloads_received;
        };
        tarnova_callback_connection_upstream_buffer_state_changed = [](libtarnova::BridgePool&, bool has_room) {
            upstream_paused = !has_room;
        };
        echo = ts::EchoServers::start(echo_context, boost::asio::ip::make_address("127.0.2.1"));
        echo_thread = std::thread([this] { echo_context.run(); });

        ts::TestBridgeOptions options;
        options.address = boost::asio::ip::make_address("127.0.1.11");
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
    }

    ~Stage() {
        network.stop();
        echo_context.stop();
        echo_thread.join();
        echo->stop();
    }

    std::shared_ptr<libtarnova::BridgePool> pool(int32_t protocol, uint8_t tcp, uint8_t udp, uint16_t port) {
        auto map = api->get_nullable_network_map();
        TARNOVA_HOST_ADDRESS destination{};
        destination.set_ipv4(echo->ipv4_host_order());
        auto process = std::make_shared<libtarnova::ProcessInformation>();
        process->name = "bench.exe";
        return std::make_shared<libtarnova::BridgePool>(
            api, libtarnova::BridgePoolID(++last_id), api->get_nullable_apps()->at(libtarnova::AppID(1)), nullptr,
            protocol, libtarnova::DesiredRoutes{tcp, udp, false, false}, map->find_fs(libtarnova::FinalServerID(100)),
            destination, port, process);
    }

    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            io->run_one_for(1ms);
            io->restart();
        }
    }

    void run_for(std::chrono::milliseconds duration) {
        const auto end = Clock::now() + duration;
        run_until([&] { return Clock::now() >= end; });
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<libtarnova::API> api = std::make_shared<libtarnova::API>(io);
    libtarnova::StartupOptions startup;
    ts::TestBridgeNetwork network;
    std::shared_ptr<ts::TestBridge> bridge;
    boost::asio::io_context echo_context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
        boost::asio::make_work_guard(echo_context);
    std::shared_ptr<ts::EchoServers> echo;
    std::thread echo_thread;
    uint32_t last_id = 0;
};

constexpr int round_trips = 10000;

void report_percentiles(benchmark::State& state, std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

void BM_UdpRoundTripDirect(benchmark::State& state) {
    Stage stage;
    boost::asio::io_context context;
    boost::asio::ip::udp::socket socket(context);
    socket.connect(boost::asio::ip::udp::endpoint(stage.echo->address(), stage.echo->udp_echo_port()));
    socket.non_blocking(true);
    const std::string packet(100, 'g');
    char answer[2048];
    std::vector<double> samples;
    samples.reserve(round_trips);
    for (auto _ : state) {
        for (int i = 0; i < round_trips; ++i) {
            const auto start = Clock::now();
            socket.send(boost::asio::buffer(packet));
            // Polled, as the pool's thread polls its context below: a blocking receive would add the
            // thread's wake-up to the direct path only, and the difference would no longer be the hop.
            boost::system::error_code error;
            while (socket.receive(boost::asio::buffer(answer), 0, error) == 0 &&
                   error == boost::asio::error::would_block) {
            }
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    report_percentiles(state, samples);
}
BENCHMARK(BM_UdpRoundTripDirect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UdpRoundTripThroughBridge(benchmark::State& state) {
    Stage stage;
    auto pool = stage.pool(4, 0, 1, stage.echo->udp_echo_port());
    const std::string packet(100, 'g');
    payloads_received = 0;
    pool->start(packet.data(), packet.size());
    stage.run_until([] { return payloads_received == 1; });
    std::vector<double> samples;
    samples.reserve(round_trips);
    constexpr int warm_up = 1000;
    for (auto _ : state) {
        for (int i = 0; i < round_trips; ++i) {
            if (i == warm_up) {
                allocations = 0;
            }
            const uint64_t before = payloads_received;
            const auto start = Clock::now();
            counting_allocations = true;
            pool->send_payload(packet.data(), packet.size());
            while (payloads_received == before) {
                stage.io->poll_one();
                stage.io->restart();
            }
            counting_allocations = false;
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    report_percentiles(state, samples);
    state.counters["allocs_per_packet"] = static_cast<double>(allocations) / (round_trips - warm_up);
    pool->close("bench over");
    stage.run_for(20ms);
}
BENCHMARK(BM_UdpRoundTripThroughBridge)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TcpTransferDirect(benchmark::State& state) {
    Stage stage;
    const uint64_t total = transfer_bytes();
    const std::vector<char> chunk(64 * 1024, 'd');
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    socket.connect(boost::asio::ip::tcp::endpoint(stage.echo->address(), stage.echo->tcp_sink_port()));
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint64_t sent = 0; sent < total; sent += chunk.size()) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - sent));
            boost::asio::write(socket, boost::asio::buffer(chunk.data(), n));
        }
        while (stage.echo->counters().tcp_sink_bytes < total) {
            std::this_thread::sleep_for(100us);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["MB_per_s"] = static_cast<double>(total) / seconds / 1e6;
    }
}
BENCHMARK(BM_TcpTransferDirect)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same transfer through socat with 256 KiB buffers: what a plain user-space TCP relay costs on this
// machine, as the yardstick for the tunnel. Skipped when socat is not installed.
void BM_TcpTransferThroughSocat(benchmark::State& state) {
    Stage stage;
    const uint64_t total = transfer_bytes();
    const std::vector<char> chunk(64 * 1024, 'd');
    // A port that was free a moment ago; socat binds it again with reuseaddr.
    uint16_t port = 0;
    {
        boost::asio::io_context probe;
        boost::asio::ip::tcp::acceptor acceptor(probe, {boost::asio::ip::make_address("127.0.2.2"), 0});
        port = acceptor.local_endpoint().port();
    }
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.2.2,reuseaddr";
    const std::string target = "TCP:127.0.2.1:" + std::to_string(stage.echo->tcp_sink_port());
    const char* argv[] = {"socat", "-b", "262144", listen.c_str(), target.c_str(), nullptr};
    pid_t child = -1;
    if (::posix_spawnp(&child, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        state.SkipWithError("socat cannot be started (scripts/setup installs it)");
        return;
    }
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket socket(context);
    const auto give_up = Clock::now() + 5s;
    for (;;) {
        boost::system::error_code error;
        socket.connect({boost::asio::ip::make_address("127.0.2.2"), port}, error);
        if (!error) {
            break;
        }
        socket.close();
        if (Clock::now() > give_up) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
            state.SkipWithError("socat did not listen");
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint64_t sent = 0; sent < total; sent += chunk.size()) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), total - sent));
            boost::asio::write(socket, boost::asio::buffer(chunk.data(), n));
        }
        while (stage.echo->counters().tcp_sink_bytes < total) {
            std::this_thread::sleep_for(100us);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["MB_per_s"] = static_cast<double>(total) / seconds / 1e6;
    }
    socket.close();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_TcpTransferThroughSocat)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arguments: TCP bridge routes, UDP bridge routes.
void BM_TcpTransferThroughBridge(benchmark::State& state) {
    Stage stage;
    const uint64_t total = transfer_bytes();
    const auto tcp_routes = static_cast<uint8_t>(state.range(0));
    const auto udp_routes = static_cast<uint8_t>(state.range(1));
    // Over UDP bridges every call is cut into 444-byte packets anyway.
    const size_t chunk_size = tcp_routes != 0 ? 64 * 1024 : 4 * 1024;
    const std::vector<char> chunk(chunk_size, 'd');
    auto pool = stage.pool(2, tcp_routes, udp_routes, stage.echo->tcp_sink_port());
    upstream_paused = false;
    pool->start(nullptr, 0);
    stage.run_until([&] { return stage.bridge->counters().setups_accepted >= 1; });
    const uint64_t warm_up = total / 8;
    for (auto _ : state) {
        const auto start = Clock::now();
        uint64_t sent = 0;
        uint64_t counted_from = 0;
        bool warm = false;
        allocations = 0;
        counting_allocations = true;
        while (stage.echo->counters().tcp_sink_bytes < total) {
            if (!warm && sent >= warm_up) {
                warm = true;
                counted_from = sent;
                allocations = 0;
            }
            if (!upstream_paused && sent < total) {
                const auto n = static_cast<size_t>(std::min<uint64_t>(chunk_size, total - sent));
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
        counting_allocations = false;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["MB_per_s"] = static_cast<double>(total) / seconds / 1e6;
        // A call of chunk_size bytes is one data packet over a TCP bridge, 444-byte packets over UDP ones.
        const auto packet_size = tcp_routes != 0 ? chunk_size : libtarnova::BridgePool::udp_chunk_size;
        const double packets = static_cast<double>((total - counted_from + packet_size - 1) / packet_size);
        state.counters["allocs_per_packet"] = packets > 0 ? static_cast<double>(allocations) / packets : 0;
    }
    pool->close("bench over");
    stage.run_for(20ms);
}
BENCHMARK(BM_TcpTransferThroughBridge)
    ->Args({1, 0})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
