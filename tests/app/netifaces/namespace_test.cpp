// The interfaces side on a real (namespaced) machine: veth interfaces with addresses and default routes, the
// "/public_ip" service and the probe target on addresses of the namespace's loopback.

#include "model_fixture.h"

#include "netifaces/ip_info.h"
#include "netifaces/multi_internet_controller.h"
#include "netifaces/physical_adapters.h"
#include "service/public_ip/public_ip_service.h"

#include <net/if.h>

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
            host.base->runOnIoThreadAndWait([&] {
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
        ConnectivityProbe::setTargets({});
    });
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
}

} // namespace
} // namespace tarnova
