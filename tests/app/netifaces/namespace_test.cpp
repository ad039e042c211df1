// The interfaces side on a real (namespaced) machine: veth interfaces with addresses and default routes, the
// "/public_ip" service and the probe target on addresses of the namespace's loopback.

#include "model_fixture.h"

#include "netifaces/ip_info.h"
#include "netifaces/multi_internet_controller.h"
#include "netifaces/physical_adapters.h"
#include "service/bridge_ping_responder.h"
#include "service/public_ip/public_ip_service.h"

#include <libtarnova/ping_protocols.h>
#include <libtarnova/servers.h>

#include <libtarnova/bridge_pool.h>
#include <libtarnova/plain.h>

#include <QTcpServer>

#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace tarnova {
namespace {

using namespace test;

std::map<uint32_t, uint32_t> defaultMetrics(platform::netif::Backend& backend) {
    std::map<uint32_t, uint32_t> metrics;
    EXPECT_EQ(backend.ipv4_metrics(metrics), 0);
    return metrics;
}

TEST(NetifacesInNamespace, InterfacesArePublishedProbedLookedUpAndHandedOver) {
    const std::string failure = run_in_new_netns({}, [] {
        QEventLoop dispatcher;
        capture()->clear();
        addVeth("wan0", "10.1.0.2/24");
        addVeth("wan1", "10.2.0.2/24");
        addVeth("lan0", "10.3.0.2/24");
        sh("ip link set wan1 alias 'Mobile hotspot'");
        sh("ip route add default via 10.1.0.1 dev wan0 metric 50");
        sh("ip route add default via 10.2.0.1 dev wan1 metric 40");
        sh("ip route add 10.0.0.0/8 via 10.3.0.1 dev lan0");
        sh("ip addr add 10.9.0.1/32 dev lo");
        const uint32_t wan0 = if_nametoindex("wan0");
        const uint32_t wan1 = if_nametoindex("wan1");
        const uint32_t lan0 = if_nametoindex("lan0");

        tarnova_test_service::PublicIpService service(ip::make_address("10.9.0.1"));
        FakeHost host;
        host.multiInternet = true;
        host.webHost = "10.9.0.1";
        host.webPort = service.port();
        host.startClientBase(true);
        NetworkInterfacesHost::setInstance(&host);
        ConnectivityProbe::setTargets({"10.9.0.2", "2001:db8:9::1", service.port()});
        FakeNetworkMapControl control;

        auto backend = platform::netif::linux_backend();
        NetworkInterfacesModel model(backend, &host);
        model.nlmMonitor()->debounceTimer->setInterval(50);
        MultiInternetController controller(&model, nullptr, &host);
        QSignalSpy applied(&model, &NetworkInterfacesModel::miInterfacesApplied);
        model.startMonitoring();
        ASSERT_TRUE(waitFor([&] { return applied.count() >= 1 && !model.isDiscovering(); }, 15000));

        // Both interfaces with a default route are online through their own probes and looked up from their
        // own addresses; lan0 reaches no internet.
        ASSERT_EQ(model.activeInterfaces().size(), 2u);
        EXPECT_EQ(model.activeInterfaces()[0]->index, wan1); // metric 40 before 50
        EXPECT_EQ(model.activeInterfaces()[0]->name, "Mobile hotspot");
        EXPECT_EQ(model.activeInterfaces()[0]->device, "veth");
        EXPECT_EQ(model.activeInterfaces()[0]->metric, 40u);
        EXPECT_EQ(model.interfaceByIndex(wan0)->publicIPv4, "10.1.0.2");
        EXPECT_EQ(model.interfaceByIndex(wan1)->publicIPv4, "10.2.0.2");
        EXPECT_EQ(model.interfaceByIndex(wan1)->isp, "Test Carrier");
        EXPECT_TRUE(model.interfaceByIndex(lan0)->addresses.empty());
        std::set<std::string> peers;
        for (const auto& request : service.requests()) {
            peers.insert(request.peer);
        }
        EXPECT_EQ(peers, (std::set<std::string>{"10.1.0.2", "10.2.0.2"}));

        // The core library got both, bound to their addresses, and the map is to be pinged for them.
        auto handed = [&] {
            std::vector<std::pair<int32_t, std::string>> out;
            auto api = host.base->api();
            host.base->run_in_io_thread([&] {
                auto list = api->get_nullable_network_map()->interfaces.take_immutable();
                for (const auto& item : *list) {
                    out.emplace_back(item->id.value, item->to_string());
                }
            });
            return out;
        };
        EXPECT_EQ(handed(), (std::vector<std::pair<int32_t, std::string>>{{static_cast<int32_t>(wan0), "10.1.0.2"},
                                                                          {static_cast<int32_t>(wan1), "10.2.0.2"}}));
        EXPECT_EQ(control.requests.size(), 1u);

        // Priorities 1 and 2 become default-route metrics 10 and 11, and the lists follow.
        const QString mac0 = model.interfaceByIndex(wan0)->macAddress;
        const QString mac1 = model.interfaceByIndex(wan1)->macAddress;
        EXPECT_TRUE(controller.setNetworkInterfacesPriorities({{mac0, 1}, {mac1, 2}}));
        EXPECT_EQ(defaultMetrics(*backend), (std::map<uint32_t, uint32_t>{{wan0, 10}, {wan1, 11}}));
        EXPECT_EQ(model.activeInterfaces()[0]->index, wan0);
        EXPECT_EQ(model.miInterfacesModel()[0].toObject().value("metric").toInt(), 10);
        EXPECT_TRUE(controller.ipAddressRenewNeeded());

        // A missing interface fails and changes nothing.
        EXPECT_FALSE(controller.setInterfaceMetric(AF_INET, 4242, 30));
        EXPECT_TRUE(logged("Setting interface #4242 (#IPv4) metric to 30 failed: 19"));
        EXPECT_EQ(defaultMetrics(*backend), (std::map<uint32_t, uint32_t>{{wan0, 10}, {wan1, 11}}));

        // Taking an adapter down by its index: the change is seen and the interface reported as disconnected.
        QSignalSpy lost(&controller, &MultiInternetController::interfaceDisconnected);
        setNetworkAdapterDisabled(*backend, QString::number(wan1), true);
        ASSERT_TRUE(waitFor([&] { return lost.count() == 1; }, 10000));
        EXPECT_EQ(lost.takeFirst().at(0).toString(), "Mobile hotspot");
        EXPECT_EQ(model.activeInterfaces().size(), 1u);
        EXPECT_EQ(handed().size(), 1u);

        model.stopMonitoring();
        NetworkInterfacesHost::setInstance(nullptr);
        ConnectivityProbe::setTargets(loopbackTargets());
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

TEST(NetifacesInNamespace, ABurstOfAddressChangesIsOneConnectivityEvent) {
    const std::string failure = run_in_new_netns({}, [] {
        QEventLoop dispatcher;
        addVeth("wan0", "10.1.0.2/24");
        NlmConnectivityMonitor monitor(platform::netif::linux_backend());
        monitor.debounceTimer->setInterval(300);
        QSignalSpy changed(&monitor, &NlmConnectivityMonitor::connectivityChanged);
        ASSERT_TRUE(monitor.start());
        for (int i = 3; i < 8; ++i) {
            sh("ip addr add 10.1.0." + std::to_string(i) + "/24 dev wan0");
            spin(20);
        }
        ASSERT_TRUE(waitFor([&] { return changed.count() == 1; }));
        spin(500);
        EXPECT_EQ(changed.count(), 1);
        monitor.stop();
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

struct PingRun {
    std::atomic<int> done{0};
    std::atomic<int32_t> code{-1};
};

// The interfaces the model hands over are the ones the core library pings through: each bridge ping leaves
// from each interface's own address, and each interface keeps its own measurement.
TEST(NetifacesInNamespace, CoreLibraryPingsThroughEveryHandedInterface) {
    const std::string failure = run_in_new_netns({}, [] {
        QEventLoop dispatcher;
        capture()->clear();
        addVeth("wan0", "10.1.0.2/24");
        addVeth("wan1", "10.2.0.2/24");
        sh("ip route add default via 10.1.0.1 dev wan0 metric 50");
        sh("ip route add default via 10.2.0.1 dev wan1 metric 40");
        sh("ip addr add 10.9.1.1/32 dev lo");
        const uint32_t wan0 = if_nametoindex("wan0");
        const uint32_t wan1 = if_nametoindex("wan1");

        // The bridge of the initial data, answering pings where that data says it is.
        boost::asio::io_context bridges;
        auto responder =
            tarnova::test_service::BridgePingResponder::start(bridges, ip::make_address("10.9.1.1"), 41001, 41002);
        auto work = boost::asio::make_work_guard(bridges);
        std::thread bridgeThread([&] { bridges.run(); });

        FakeHost host;
        host.multiInternet = true;
        host.webHost = "10.9.1.1"; // the probes reach the bridge's TCP port; lookups find no service there
        host.webPort = 41001;
        host.startClientBase(true);
        NetworkInterfacesHost::setInstance(&host);
        NetworkInterfacesModel model(platform::netif::linux_backend(), &host);
        QSignalSpy applied(&model, &NetworkInterfacesModel::miInterfacesApplied);
        model.startMonitoring();
        ASSERT_TRUE(waitFor([&] { return applied.count() >= 1 && !model.isDiscovering(); }, 15000));
        ASSERT_EQ(model.appliedMiInterfaces().size(), 2u);

        libtarnova::LowerPingProtocols::m_user_protocols = libtarnova::LowerPingProtocols::ipv4;
        libtarnova::UpperPingProtocols::m_user_protocols = libtarnova::UpperPingProtocols::udp;
        auto run = std::make_shared<PingRun>();
        auto api = host.base->api();
        libtarnova::Error started;
        host.base->run_in_io_thread([&] {
            libtarnova::PingRoutesOptions options;
            // One ping per interface: a second one reuses the first one's cached local endpoint, which the core
            // library may find still taken and then sends unbound.
            options.experiments = 1;
            options.streams = 1;
            const libtarnova::BridgeServerID pinged[] = {libtarnova::BridgeServerID(1)};
            options.bridge_ids = pinged;
            options.bridge_count = 1;
            options.user_data.pointer = run.get();
            options.on_done = [](int32_t code, const TARNOVA_PING_RATE_LIMIT_DETECTOR_STATISTIC*,
                                 TARNOVA_USER_DATA data) {
                auto* r = static_cast<PingRun*>(data.pointer);
                r->code = code;
                r->done = 1;
            };
            started = api->get_nullable_network_map()->ping_routes(options);
        });
        ASSERT_TRUE(started.ok()) << started.what();
        ASSERT_TRUE(waitFor([&] { return run->done.load() == 1; }, 15000));
        EXPECT_EQ(run->code.load(), 0);

        std::set<std::string> sources;
        for (const auto& sender : responder->udp_senders()) {
            sources.insert(sender.address().to_string());
        }
        EXPECT_EQ(sources, (std::set<std::string>{"10.1.0.2", "10.2.0.2"}));
        std::map<int32_t, bool> measured;
        host.base->run_in_io_thread([&] {
            auto bridge = api->get_nullable_network_map()->find_bs(libtarnova::BridgeServerID(1));
            for (const uint32_t index : {wan0, wan1}) {
                const auto* ping =
                    bridge->find_interface_ping(libtarnova::NetworkInterfaceID(static_cast<int32_t>(index)));
                measured[static_cast<int32_t>(index)] = ping != nullptr && ping->ipv4.has_value();
            }
        });
        EXPECT_EQ(measured,
                  (std::map<int32_t, bool>{{static_cast<int32_t>(wan0), true}, {static_cast<int32_t>(wan1), true}}));

        libtarnova::LowerPingProtocols::m_user_protocols = libtarnova::LowerPingProtocols::automatic;
        libtarnova::UpperPingProtocols::m_user_protocols = libtarnova::UpperPingProtocols::automatic;
        model.stopMonitoring();
        NetworkInterfacesHost::setInstance(nullptr);
        host.base->join();
        boost::asio::post(bridges, [&] { responder->stop(); });
        work.reset();
        bridgeThread.join();
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

// The bridge helper, started in the calling thread's namespace, spoken to over its standard input and output.
class BridgeHelper {
public:
    BridgeHelper() {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(NETIFACES_BRIDGE_HELPER, NETIFACES_BRIDGE_HELPER, "127.0.1.11", "41011", "41012", "127.0.2.1",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toHelper_ = ::fdopen(in[1], "w");
        fromHelper_ = ::fdopen(out[0], "r");
    }
    ~BridgeHelper() {
        if (toHelper_ != nullptr) {
            std::fputs("quit\n", toHelper_);
            std::fclose(toHelper_);
        }
        if (fromHelper_ != nullptr) {
            std::fclose(fromHelper_);
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    std::string line() {
        char buffer[256] = {};
        if (fromHelper_ == nullptr || std::fgets(buffer, sizeof(buffer), fromHelper_) == nullptr) {
            return {};
        }
        return buffer;
    }
    std::string ask(const char* question) {
        std::fputs(question, toHelper_);
        std::fputc('\n', toHelper_);
        std::fflush(toHelper_);
        return line();
    }

private:
    pid_t pid_ = -1;
    FILE* toHelper_ = nullptr;
    FILE* fromHelper_ = nullptr;
};

std::mutex downstreamMutex;
std::string downstream;

// The local addresses of the established TCP connections to the relaying bridge, as the kernel lists them.
std::set<std::string> bridgeConnectionSources() {
    std::set<std::string> sources;
    FILE* ss = ::popen("ss -tnH state established dst 127.0.1.11:41011", "r");
    if (ss == nullptr) {
        return sources;
    }
    char line[512];
    while (std::fgets(line, sizeof(line), ss) != nullptr) {
        char local[128] = {};
        char peer[128] = {};
        unsigned receiveQueue = 0;
        unsigned sendQueue = 0;
        if (std::sscanf(line, "%u %u %127s %127s", &receiveQueue, &sendQueue, local, peer) == 4) {
            std::string text(local);
            sources.insert(text.substr(0, text.rfind(':')));
        }
    }
    ::pclose(ss);
    return sources;
}

// A game connection relayed with two routes while two interfaces are handed over: the core library opens its
// bridge connections from both interfaces' addresses, and the game's bytes come back through them.
TEST(NetifacesInNamespace, CoreLibraryRelaysThroughEveryHandedInterface) {
    const std::string failure = run_in_new_netns({}, [] {
        QEventLoop dispatcher;
        capture()->clear();
        addVeth("wan0", "10.1.0.2/24");
        addVeth("wan1", "10.2.0.2/24");
        sh("ip route add default via 10.1.0.1 dev wan0 metric 50");
        sh("ip route add default via 10.2.0.1 dev wan1 metric 40");
        sh("ip addr add 10.9.0.1/32 dev lo");
        const auto wan0 = static_cast<int32_t>(if_nametoindex("wan0"));
        const auto wan1 = static_cast<int32_t>(if_nametoindex("wan1"));

        BridgeHelper helper;
        const std::string ready = helper.line();
        ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
        const auto echoPort = static_cast<uint16_t>(std::stoi(ready.substr(6)));

        QTcpServer probeTarget;
        ASSERT_TRUE(probeTarget.listen(QHostAddress("10.9.0.1")));
        FakeHost host;
        host.multiInternet = true;
        host.webHost = "10.9.0.1";
        host.webPort = probeTarget.serverPort();
        host.startClientBase(true);
        NetworkInterfacesHost::setInstance(&host);
        NetworkInterfacesModel model(platform::netif::linux_backend(), &host);
        QSignalSpy applied(&model, &NetworkInterfacesModel::miInterfacesApplied);
        model.startMonitoring();
        ASSERT_TRUE(waitFor([&] { return applied.count() >= 1 && !model.isDiscovering(); }, 15000));
        ASSERT_EQ(model.appliedMiInterfaces().size(), 2u);

        {
            std::lock_guard lock(downstreamMutex);
            downstream.clear();
        }
        tarnova_callback_connection_payload_received = [](libtarnova::BridgePool&, const char* data, size_t size) {
            std::lock_guard lock(downstreamMutex);
            downstream.append(data, size);
        };
        auto api = host.base->api();
        std::shared_ptr<libtarnova::BridgePool> pool;
        std::string created;
        host.base->run_in_io_thread([&] {
            api->set_user_country(TARNOVA_COUNTRY_CODE("DE"));
            api->set_user_identity("player@example.com", "hw-1234", "AS3320");
            // Both interfaces have measured the bridge, as a pinging through them leaves it.
            auto bridge = api->get_nullable_network_map()->find_bs(libtarnova::BridgeServerID(11));
            for (const int32_t id : {wan0, wan1}) {
                libtarnova::DualStackPing ping;
                ping.ipv4 = libtarnova::Ping{10};
                bridge->interface_pings[libtarnova::NetworkInterfaceID(id)] = ping;
            }
            libtarnova::CreateConnectionArgs args;
            args.application = libtarnova::AppID(1);
            args.protocol = 2;
            args.tcp_routes = 2;
            args.final_server_choice = libtarnova::FinalServerID(101);
            args.destination.set_ipv4((127u << 24) | (2u << 8) | 1u);
            args.destination_port = echoPort;
            args.process_information = std::make_shared<libtarnova::ProcessInformation>();
            args.process_information->name = "game.exe";
            args.process_information->pid = 4242;
            auto result = api->create_bridge_pool(args);
            if (auto* error = std::get_if<libtarnova::Error>(&result)) {
                created = error->what();
                return;
            }
            pool = std::get<std::shared_ptr<libtarnova::BridgePool>>(result);
            const int started = pool->start(nullptr, 0);
            if (started != 0) {
                created = "start " + std::to_string(started);
                return;
            }
            pool->send_payload("hello over two", 14);
        });
        ASSERT_TRUE(pool) << created;
        ASSERT_TRUE(waitFor(
            [&] {
                std::lock_guard lock(downstreamMutex);
                return downstream == "hello over two";
            },
            15000));
        EXPECT_EQ(bridgeConnectionSources(), (std::set<std::string>{"10.1.0.2", "10.2.0.2"}));
        const std::string counters = helper.ask("counters");
        EXPECT_EQ(counters.rfind("counters 2 2 ", 0), 0u) << counters;

        host.base->run_in_io_thread([pool] { pool->close("test over"); });
        tarnova_callback_connection_payload_received = nullptr;
        model.stopMonitoring();
        NetworkInterfacesHost::setInstance(nullptr);
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

} // namespace
} // namespace tarnova
