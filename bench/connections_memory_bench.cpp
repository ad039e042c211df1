// Memory over many relayed connections: 1,000 TCP connections, each relayed through a bridge pool and a
// TCP bridge socket to an echo destination, sending one payload, reading its echo, and closing with FIN
// from both ends; 20 at a time. The test bridge and the destinations run in their own process
// (tarnova-test-service --bridge), so the resident memory counted is the client's alone. Counters:
// rss_MB after the first 100 connections (warm) and after all 1,000, growth_KB per 100 connections in
// between, and the bridge process's resident memory at the end (it drops each ended connection).

#include <libtarnova/api.h>
#include <libtarnova/app.h>
#include <libtarnova/bridge_pool.h>
#include <libtarnova/network_map.h>
#include <libtarnova/servers.h>
#include <libtarnova/startup_options.h>

#include "support/initial_data_builder.h"

#include <boost/asio/io_context.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double resident_mb(pid_t pid) {
    std::ifstream statm(pid == 0 ? std::string("/proc/self/statm") : "/proc/" + std::to_string(pid) + "/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// The service in its own process, with one bridge; its ports come from its first lines of output.
struct BridgeProcess {
    pid_t pid = -1;
    uint16_t echo_tcp = 0;
    uint16_t bridge_tcp = 0;
    uint16_t bridge_udp = 0;

    bool start(const char* address) {
        int out[2];
        if (::pipe(out) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {TARNOVA_TEST_SERVICE, "--bridge", address, nullptr};
        const int spawned =
            ::posix_spawn(&pid, TARNOVA_TEST_SERVICE, &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            pid = -1;
            return false;
        }
        FILE* lines = ::fdopen(out[0], "r");
        char line[512];
        while (bridge_tcp == 0 && std::fgets(line, sizeof line, lines) != nullptr) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            if (first == "echo") {
                std::string tcp;
                words >> tcp >> echo_tcp;
            } else if (first == "bridge") {
                std::string ip, tcp, udp;
                words >> ip >> tcp >> bridge_tcp >> udp >> bridge_udp;
            }
        }
        // The rest of its output is not needed; the pipe stays open so that the service can still write.
        return bridge_tcp != 0 && echo_tcp != 0;
    }

    ~BridgeProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct Connection {
    bool echoed = false;
    bool fin = false;
    bool closed = false;
};
std::map<const libtarnova::BridgePool*, Connection>* connections = nullptr;

void BM_ThousandTcpConnections(benchmark::State& state) {
    BridgeProcess bridge;
    if (!bridge.start("127.0.1.41")) {
        state.SkipWithError("tarnova-test-service --bridge did not start");
        return;
    }
    auto io = std::make_shared<boost::asio::io_context>();
    auto api = std::make_shared<libtarnova::API>(io);
    libtarnova::StartupOptions startup;
    tarnova_test::InitialDataBuilder builder;
    builder.add_final(100);
    builder.add_app(1, {100});
    builder.add_bridge(11, "DE", "127.0.1.41");
    builder.add_fs_to_bridge(100, 11, 10);
    api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
    if (api->load_initial_data(builder.gzipped(), startup).failed()) {
        state.SkipWithError("initial data");
        return;
    }
    api->set_user_identity("bench@example.com", "hw-bench", "");
    auto map = api->get_nullable_network_map();
    auto found = map->find_bs(libtarnova::BridgeServerID(11));
    found->tcp_port = libtarnova::Port(bridge.bridge_tcp);
    found->udp_port = libtarnova::Port(bridge.bridge_udp);
    libtarnova::DualStackPing ping;
    ping.ipv4 = libtarnova::Ping{5};
    found->interface_pings[libtarnova::NetworkInterfaceID(0)] = ping;

    std::map<const libtarnova::BridgePool*, Connection> table;
    connections = &table;
    tarnova_callback_connection_payload_received = [](libtarnova::BridgePool& pool, const char*, size_t) {
        (*connections)[&pool].echoed = true;
        pool.send_tcp_fin();
    };
    tarnova_callback_connection_tcp_fin_received = [](libtarnova::BridgePool& pool) {
        (*connections)[&pool].fin = true;
        pool.close("both ends closed");
    };
    tarnova_callback_connection_closed = [](libtarnova::BridgePool& pool) { (*connections)[&pool].closed = true; };

    constexpr int total = 1000;
    constexpr int at_once = 20;
    const std::string payload(200, 'p');
    for (auto _ : state) {
        double warm_rss = 0;
        int done = 0;
        int failed = 0;
        uint32_t next_id = 0;
        while (done < total) {
            std::vector<std::shared_ptr<libtarnova::BridgePool>> batch;
            for (int i = 0; i < at_once; ++i) {
                TARNOVA_HOST_ADDRESS destination{};
                destination.set_ipv4(0x7F000001);
                auto process = std::make_shared<libtarnova::ProcessInformation>();
                process->name = "bench.exe";
                auto pool = std::make_shared<libtarnova::BridgePool>(
                    api, libtarnova::BridgePoolID(++next_id), api->get_nullable_apps()->at(libtarnova::AppID(1)),
                    nullptr, 2, libtarnova::DesiredRoutes{1, 0, false, false},
                    map->find_fs(libtarnova::FinalServerID(100)), destination, bridge.echo_tcp, process);
                table[pool.get()] = Connection{};
                pool->start(nullptr, 0);
                pool->send_payload(payload.data(), payload.size());
                batch.push_back(std::move(pool));
            }
            const auto give_up = Clock::now() + 10s;
            auto all_closed = [&] {
                for (const auto& pool : batch) {
                    if (!table[pool.get()].closed) {
                        return false;
                    }
                }
                return true;
            };
            while (!all_closed() && Clock::now() < give_up) {
                io->run_one_for(1ms);
                io->restart();
            }
            for (const auto& pool : batch) {
                failed += table[pool.get()].echoed && table[pool.get()].fin ? 0 : 1;
                pool->close("batch over");
                table.erase(pool.get());
            }
            batch.clear();
            // Let the closes finish before counting.
            const auto settle = Clock::now() + 20ms;
            while (Clock::now() < settle) {
                io->run_one_for(1ms);
                io->restart();
            }
            done += at_once;
            if (done == 100) {
                warm_rss = resident_mb(0);
            }
        }
        const double end_rss = resident_mb(0);
        state.counters["rss_MB_warm"] = warm_rss;
        state.counters["rss_MB_end"] = end_rss;
        state.counters["growth_KB_per_100"] = (end_rss - warm_rss) * 1000 / ((total - 100) / 100.0);
        state.counters["failed"] = failed;
        state.counters["bridge_rss_MB"] = resident_mb(bridge.pid);
    }
    connections = nullptr;
}
BENCHMARK(BM_ThousandTcpConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
