// The packet side's cost, side by side in one run:
//   PassRuleFrames          frames per second the packet thread judges and passes (simulated adapters, so the
//                           figure is the thread's own work)
// and then, side by side in namespaces (root only), a game client's UDP and TCP round trips and TCP throughput
// to the game server: direct (TAP pair only), through the capture alone (every flow passed), and through the
// whole road (capture, local server, bridge pool, test bridge).
//   bench_capture [benchmark flags] [--road_repeats=3] [--road_round_trips=2000] [--road_paced_gap_us=1000]

#include "capture/packet_device_access.h"
#include "capture/winpk_filter_thread.h"
#include "shaper/traffic_shaper.h"

#include "interception/proxy_conn_owner_cache.h"
#include "platform/packet_device/simulated_adapters.h"
#include "platform/packet_device/tap_pair.h"
#include "road_rig.h"
#include "support/netns_topology.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace tarnova;

// Every flow belongs to one game process whose rule passes it.
class PassJudge : public FlowJudge {
public:
    std::shared_ptr<const ProxyConnOwner> owner(const ConnectionInfo&) override { return owner_; }
    void apps_of(const ProxyConnOwner&, std::vector<const InterceptedApp*>& apps) override { apps.clear(); }
    std::shared_ptr<const InterceptionRule> matching_rule(const InterceptedApp&, const ConnectionInfo&,
                                                          const ProxyConnOwner&) override {
        return nullptr;
    }

private:
    std::shared_ptr<const ProxyConnOwner> owner_ = [] {
        auto o = std::make_shared<ProxyConnOwner>();
        o->pid = 4242;
        o->name = L"game.exe";
        return o;
    }();
};

std::vector<uint8_t> udp_frame() {
    std::vector<uint8_t> f(14 + 20 + 8 + 64, 0);
    f[12] = 0x08;
    f[14] = 0x45;
    f[14 + 3] = uint8_t(20 + 8 + 64);
    f[14 + 8] = 64;
    f[14 + 9] = 17;
    const uint8_t source[4] = {10, 0, 0, 2}, destination[4] = {93, 184, 216, 34};
    std::copy(source, source + 4, f.begin() + 26);
    std::copy(destination, destination + 4, f.begin() + 30);
    f[34] = 0xC3;
    f[35] = 0x51;
    f[36] = 0x69;
    f[37] = 0x87;
    f[39] = 8 + 64;
    return f;
}

void PassRuleFrames(benchmark::State& state) {
    auto device = std::make_shared<platform::SimulatedAdapterSet>();
    const auto adapter = device->add_adapter("eth0", {2, 0, 0, 0, 0, 1});
    setPacketDeviceFactory([device] { return device; });
    CaptureContext context;
    context.judge = std::make_shared<PassJudge>();
    context.firewall_test_host.clear();
    // Shaping is off with this method: a shaper without flow controls.
    context.traffic_shaper = std::make_shared<TrafficShaper>(TrafficShaper::Environment{});
    auto thread =
        std::make_shared<WinpkFilterThread>(DivertDriver::winpkf, std::make_shared<ProtocolControlBlocks>(), context);
    thread->set_local_server_tcp_ports(40000, 40000);
    thread->set_local_server_udp_port(40001);
    thread->start();
    while (!device->is_filtering(adapter)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto frame = udp_frame();
    constexpr int burst = 256;
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) {
            device->inject_from_stack(adapter, frame);
        }
        std::size_t out = 0;
        while (out < burst) {
            out += device->take_to_wire(adapter).size();
        }
    }
    state.SetItemsProcessed(state.iterations() * burst);
    thread->stop(true);
    setPacketDeviceFactory({});
}
BENCHMARK(PassRuleFrames)->UseRealTime();

} // namespace

namespace {

// Voluntary context switches of every thread of this process: each is a sleep that a wake-up ends.
long long own_wakeups() {
    long long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                total += std::atoll(line.c_str() + line.find(':') + 1);
            }
        }
    }
    return total;
}

// CPU time of this process so far, in microseconds.
double own_cpu_us() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

double median_of(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct RoadFigures {
    std::vector<double> udp_median, udp_p90, paced_median, paced_wakeups, paced_cpu, tcp_median, throughput, wakeups;
};

} // namespace

// The road side by side: each mode in namespaces of its own, measured by a game client process there. The modes
// (and the whole road once more with the packet thread sleeping as soon as it is idle, as it did before it
// spun) take turns `repeats` times, so that a busy machine's slow spells fall on all of them; each
// figure is the median of the runs' figures. UDP round trips go back to back, and paced a millisecond apart as a game's
// ticks would be (then nothing is still awake from the previous answer). Wake-ups count the sleeps of this process's
// threads (the packet device's pump, the packet thread, the I/O thread) per UDP round trip; CPU/RTT is this
// process's CPU time per paced round trip, spinning included.
void compare_roads(std::uint64_t tcp_bytes, int round_trips, int repeats, int paced_gap_us) {
    if (auto reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        std::printf("road comparison skipped: %s\n", reason.c_str());
        return;
    }
    using Mode = capture_test::RoadRig::Mode;
    struct Road {
        Mode mode;
        bool busy_poll;
        const char* name;
    };
    constexpr int kRoads = 4;
    const Road modes[kRoads] = {{Mode::direct, true, "direct"},
                                {Mode::capture, true, "capture alone (pass)"},
                                {Mode::whole_road, false, "whole road, no spin"},
                                {Mode::whole_road, true, "whole road"}};
    RoadFigures figures[kRoads];
    for (int run = 0; run < repeats; ++run) {
        for (int m = 0; m < kRoads; ++m) {
            const auto& [mode, busy_poll, name] = modes[m];
            capture_test::RoadRig rig;
            std::string error;
            if (!rig.start(mode, error, busy_poll)) {
                std::printf("%-22s failed: %s\n", name, error.c_str());
                continue;
            }
            auto udp = rig.game("udp");
            auto tcp = rig.game("tcp");
            if (!udp || !tcp) {
                std::printf("%-22s game client did not start\n", name);
                continue;
            }
            udp->ask("rtt 50"); // warm-up: neighbours, owners, pools
            const long long before = own_wakeups();
            const std::string udp_rtt = udp->ask("rtt " + std::to_string(round_trips), std::chrono::seconds(60));
            const long long wakeups = own_wakeups() - before;
            tcp->ask("rtt 50");
            const std::string tcp_rtt = tcp->ask("rtt " + std::to_string(round_trips), std::chrono::seconds(60));
            const std::string throughput =
                tcp->ask("throughput " + std::to_string(tcp_bytes), std::chrono::seconds(120));
            // Paced as a game's ticks are: no spin left over from one answer catches the next message.
            const int paced_trips = std::max(10, round_trips / 2);
            const long long paced_before = own_wakeups();
            const double cpu_before = own_cpu_us();
            const std::string paced = udp->ask(
                "rtt " + std::to_string(paced_trips) + " " + std::to_string(paced_gap_us), std::chrono::seconds(60));
            const long long paced_wakeups = own_wakeups() - paced_before;
            const double paced_cpu = own_cpu_us() - cpu_before;
            for (const std::string* answer : {&udp_rtt, &tcp_rtt, &paced}) {
                if (const std::string lost = capture_test::field(*answer, "lost"); !lost.empty() && lost != "0") {
                    std::printf("%-21s run %d: %s\n", name, run + 1, answer->c_str());
                }
            }
            RoadFigures& f = figures[m];
            f.udp_median.push_back(std::atof(capture_test::field(udp_rtt, "median_us").c_str()));
            f.udp_p90.push_back(std::atof(capture_test::field(udp_rtt, "p90_us").c_str()));
            f.paced_median.push_back(std::atof(capture_test::field(paced, "median_us").c_str()));
            f.paced_wakeups.push_back(double(paced_wakeups) / paced_trips);
            f.paced_cpu.push_back(paced_cpu / paced_trips);
            f.tcp_median.push_back(std::atof(capture_test::field(tcp_rtt, "median_us").c_str()));
            f.throughput.push_back(std::atof(capture_test::field(throughput, "mbit_s").c_str()));
            f.wakeups.push_back(double(wakeups) / round_trips);
        }
    }
    std::printf("\n%d runs per mode of %d round trips back to back, and of %d paced %d us apart; medians of the "
                "runs\n",
                repeats, round_trips, std::max(10, round_trips / 2), paced_gap_us);
    std::printf("%-21s %10s %10s %11s %7s | %10s %11s %7s %8s | %10s %12s\n", "road", "UDP RTT", "UDP p90",
                "over direct", "wakeups", "paced RTT", "over direct", "wakeups", "CPU/RTT", "TCP RTT", "TCP through");
    const double direct = median_of(figures[0].udp_median);
    const double direct_paced = median_of(figures[0].paced_median);
    for (int m = 0; m < kRoads; ++m) {
        const RoadFigures& f = figures[m];
        if (f.udp_median.empty()) {
            continue;
        }
        const double udp = median_of(f.udp_median), paced = median_of(f.paced_median);
        std::printf("%-21s %7.1f us %7.1f us %8.1f us %7.1f | %7.1f us %8.1f us %7.1f %5.0f us | %7.1f us %5.0f "
                    "Mbit/s\n",
                    modes[m].name, udp, median_of(f.udp_p90), udp - direct, median_of(f.wakeups), paced,
                    paced - direct_paced, median_of(f.paced_wakeups), median_of(f.paced_cpu), median_of(f.tcp_median),
                    median_of(f.throughput));
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Flags of the road comparison (Google Benchmark's own are gone from argv by now).
    int repeats = 3, round_trips = 2000, paced_gap_us = 1000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--road_repeats=", 0) == 0) {
            repeats = std::max(1, std::atoi(arg.c_str() + 15));
        } else if (arg.rfind("--road_paced_gap_us=", 0) == 0) {
            paced_gap_us = std::max(1, std::atoi(arg.c_str() + 20));
        } else if (arg.rfind("--road_round_trips=", 0) == 0) {
            round_trips = std::max(10, std::atoi(arg.c_str() + 19));
        }
    }
    compare_roads(64ull << 20, round_trips, repeats, paced_gap_us);
    return 0;
}
