// The packet side's cost, side by side in one run:
//   PassRuleFrames          frames per second the packet thread judges and passes (simulated adapters, so the
//                           figure is the thread's own work)
//   UdpRoundTrip/direct     a UDP game packet and its answer between the game namespace and the outside one,
//                           across the TAP pair with no program in the way
//   UdpRoundTrip/capture    the same with every frame through the packet thread (a pass verdict)
// The namespace benchmarks need root; without it they report an error and are skipped.

#include "capture/packet_device_access.h"
#include "capture/winpk_filter_thread.h"

#include "interception/proxy_conn_owner_cache.h"
#include "platform/packet_device/simulated_adapters.h"
#include "platform/packet_device/tap_pair.h"
#include "support/netns_topology.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The owners of the namespace's own tables, as the program looks them up.
class SystemJudge : public FlowJudge {
public:
    std::shared_ptr<const ProxyConnOwner> owner(const ConnectionInfo& key) override { return cache_.get_owner(key); }
    void apps_of(const ProxyConnOwner&, std::vector<const InterceptedApp*>& apps) override { apps.clear(); }
    std::shared_ptr<const InterceptionRule> matching_rule(const InterceptedApp&, const ConnectionInfo&,
                                                          const ProxyConnOwner&) override {
        return nullptr;
    }

private:
    ProxyConnOwnerCache cache_;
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

int udp_socket(const char* address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

// arg 0: direct, 1: through the capture.
void UdpRoundTrip(benchmark::State& state) {
    if (!tarnova_test::netns_unavailable_reason().empty()) {
        state.SkipWithError(tarnova_test::netns_unavailable_reason().c_str());
        return;
    }
    std::string error;
    tarnova_test::CaptureTopologyOptions options;
    options.outside_addresses = {"192.168.78.10"};
    auto topology = tarnova_test::CaptureTopology::create(options, error);
    if (!topology) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto device = std::make_shared<platform::TapPairDevice>();
    device->add_pair("game", topology->take_stack_fd(), topology->take_wire_fd());
    setPacketDeviceFactory([device] { return device; });
    std::shared_ptr<WinpkFilterThread> thread;
    if (state.range(0) == 1) {
        thread = topology->in_game().call([] {
            CaptureContext context;
            context.judge = std::make_shared<SystemJudge>();
            context.ignore_192168 = false;
            context.firewall_test_host.clear();
            auto t = std::make_shared<WinpkFilterThread>(DivertDriver::winpkf,
                                                         std::make_shared<ProtocolControlBlocks>(), context);
            t->set_local_server_tcp_ports(40000, 40000);
            t->set_local_server_udp_port(40001);
            t->start();
            return t;
        });
    }
    const int echo = topology->in_outside().call([] { return udp_socket("192.168.78.10", 27015); });
    std::atomic<bool> done{false};
    topology->in_outside().post([echo, &done] {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        while (!done) {
            const ssize_t n = ::recvfrom(echo, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) {
                ::sendto(echo, buffer, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
            len = sizeof(from);
        }
    });
    const int client = topology->in_game().call([] { return udp_socket("0.0.0.0", 0); });
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(27015);
    ::inet_pton(AF_INET, "192.168.78.10", &server.sin_addr);
    char payload[64] = "game packet";
    char reply[2048];
    // The first exchange resolves the neighbours.
    ::sendto(client, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
    ::recv(client, reply, sizeof(reply), 0);
    for (auto _ : state) {
        ::sendto(client, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
        if (::recv(client, reply, sizeof(reply), 0) <= 0) {
            state.SkipWithError("lost a packet");
            break;
        }
    }
    done = true;
    ::shutdown(echo, SHUT_RDWR);
    ::close(client);
    if (thread) {
        thread->stop(true);
    }
    topology.reset();
    ::close(echo);
    setPacketDeviceFactory({});
}
BENCHMARK(UdpRoundTrip)->Arg(0)->Arg(1)->ArgNames({"capture"})->UseRealTime()->Repetitions(3)->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
