// The packet side's cost, side by side in one run:
//   PassRuleFrames          frames per second the packet thread judges and passes (simulated adapters, so the
//                           figure is the thread's own work)
// and then, side by side in namespaces (root only), a game client's UDP and TCP round trips and TCP throughput
// to the game server: direct (TAP pair only), through the capture alone (every flow passed), and through the
// whole road (capture, local server, bridge pool, test bridge).

#include "capture/packet_device_access.h"
#include "capture/winpk_filter_thread.h"

#include "interception/proxy_conn_owner_cache.h"
#include "platform/packet_device/simulated_adapters.h"
#include "platform/packet_device/tap_pair.h"
#include "road_rig.h"
#include "support/netns_topology.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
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

// The road side by side: each mode in namespaces of its own, measured by a game client process there.
void compare_roads(std::uint64_t tcp_bytes, int round_trips) {
    if (auto reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        std::printf("road comparison skipped: %s\n", reason.c_str());
        return;
    }
    using Mode = capture_test::RoadRig::Mode;
    const std::pair<Mode, const char*> modes[] = {
        {Mode::direct, "direct"}, {Mode::capture, "capture alone (pass)"}, {Mode::whole_road, "whole road"}};
    std::printf("\n%-22s %16s %16s %16s %16s\n", "road", "UDP RTT median", "UDP RTT p90", "TCP RTT median",
                "TCP throughput");
    for (const auto& [mode, name] : modes) {
        capture_test::RoadRig rig;
        std::string error;
        if (!rig.start(mode, error)) {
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
        const std::string udp_rtt = udp->ask("rtt " + std::to_string(round_trips), std::chrono::seconds(60));
        tcp->ask("rtt 50");
        const std::string tcp_rtt = tcp->ask("rtt " + std::to_string(round_trips), std::chrono::seconds(60));
        const std::string throughput = tcp->ask("throughput " + std::to_string(tcp_bytes), std::chrono::seconds(120));
        std::printf("%-22s %13s us %13s us %13s us %11s Mbit/s\n", name,
                    capture_test::field(udp_rtt, "median_us").c_str(), capture_test::field(udp_rtt, "p90_us").c_str(),
                    capture_test::field(tcp_rtt, "median_us").c_str(),
                    capture_test::field(throughput, "mbit_s").c_str());
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare_roads(64ull << 20, 2000);
    return 0;
}
