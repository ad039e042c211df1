#include "model_fixture.h"

#include "netifaces/nlm_connectivity_monitor.h"

namespace tarnova {
namespace {

using namespace test;

using NetworkInterfacesModelTest = ModelFixture;

std::vector<std::string> addressTexts(const NetworkInterface& record) {
    std::vector<std::string> out;
    for (const auto& a : record.addresses) {
        out.push_back(NetworkInterfacesModel::addressText(a.address).toStdString());
    }
    return out;
}

TEST_F(NetworkInterfacesModelTest, DiscoveryKeepsUsableAddressesOfInterfacesWithInternetRoutes) {
    Link lo = link(1, "lo", "", {addr("127.0.0.1", 8), addr("::1", 128)});
    lo.loopback = true;
    backend->set_links({
        lo,
        link(2, "eth0", "00:11:22:33:44:02",
             {addr("10.0.0.2", 24), addr("fe80::2", 64), addr("fd00::5", 64), addr("2001:db8::9", 64, true),
              addr("169.254.3.3", 16), addr("2001:db8::3", 64)}),
        link(3, "v6only", "00:11:22:33:44:03", {addr("10.3.0.2", 24)}),
        link(4, "down0", "00:11:22:33:44:04", {addr("10.4.0.2", 24)}, false),
        link(5, "lan0", "00:11:22:33:44:05", {addr("10.5.0.2", 24)}),
        link(6, "eight", "00:11:22:33:44:06", {addr("10.6.0.2", 24)}),
        link(7, "ppp0", "", {addr("10.7.0.2", 32)}),
    });
    backend->set_routes(
        {defaultRoute(2, 100), defaultRoute(2, 100, true), defaultRoute(3, 10, true), defaultRoute(4, 10),
         Route{5, ip::make_address("10.0.0.0"), 8, ip::make_address("0.0.0.0"), 0, 254},
         Route{6, ip::make_address("8.0.0.0"), 8, ip::make_address("10.6.0.1"), 0, 254}, defaultRoute(7, 5)});
    backend->set_connectivity({{2, Connectivity{true, true}}});
    auto& m = make();
    m.startMonitoring();

    ASSERT_EQ(m.interfaces().size(), 5u); // loopback and the link without a hardware address are never records
    EXPECT_EQ(addressTexts(*m.interfaceByIndex(2)), (std::vector<std::string>{"10.0.0.2", "2001:db8::3"}));
    EXPECT_EQ(m.interfaceByIndex(2)->device, "e1000e");
    EXPECT_EQ(m.interfaceByIndex(2)->name, "eth0");
    EXPECT_TRUE(addressTexts(*m.interfaceByIndex(3)).empty()); // IPv4 address, IPv6 route only
    EXPECT_TRUE(addressTexts(*m.interfaceByIndex(4)).empty());
    EXPECT_TRUE(addressTexts(*m.interfaceByIndex(5)).empty());
    EXPECT_EQ(addressTexts(*m.interfaceByIndex(6)), std::vector<std::string>{"10.6.0.2"}); // 8.0.0.0/8 counts
    EXPECT_FALSE(m.interfaceByIndex(7));
    EXPECT_TRUE(logged("[NetworkInterfaces] Skip interface #4 because it's not up"));
    EXPECT_TRUE(logged("[NetworkInterfaces] Skip interface #5 because it has no Internet routes"));
    EXPECT_TRUE(logged("[NetworkInterfaces] Cannot fill description for network interface #3: No such device"));

    // Online by the system's word at once, with no probe; the other address is probed (and, not being an
    // address of this machine, fails at once).
    const auto eth = m.interfaceByIndex(2);
    EXPECT_TRUE(eth->addresses[0].online);
    EXPECT_FALSE(eth->addresses[0].probe);
    const auto eight = m.interfaceByIndex(6);
    ASSERT_TRUE(eight->addresses[0].probe);
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));
    EXPECT_FALSE(eight->addresses[0].online);
    EXPECT_EQ(m.activeInterfaces().size(), 1u);
    EXPECT_EQ(m.interfaceByMac("00:11:22:33:44:06"), nullptr); // known, but not active
    EXPECT_EQ(m.interfaceByIndex(6), eight);
    EXPECT_EQ(m.primaryInterface(), eth);
    EXPECT_TRUE(m.ipv4Online());
    EXPECT_TRUE(m.ipv6Online());
}

TEST_F(NetworkInterfacesModelTest, ListsFollowMetricThenIndexAndSignalOnlyChanges) {
    backend->set_links({link(2, "a", "aa:00:00:00:00:02", {addr("10.0.2.2", 24)}),
                        link(3, "b", "aa:00:00:00:00:03", {addr("10.0.3.2", 24)}),
                        link(4, "c", "aa:00:00:00:00:04", {addr("2001:db8:4::2", 64)}),
                        link(5, "d", "aa:00:00:00:00:05", {addr("10.0.5.2", 24)})});
    // c has no IPv4 default route: it sorts as metric 25, behind 10 and ahead of 30; a and d tie on 10.
    backend->set_routes({defaultRoute(2, 10), defaultRoute(3, 30), defaultRoute(4, 1, true), defaultRoute(5, 10)});
    backend->set_connectivity({{2, {true, false}}, {3, {true, false}}, {4, {false, true}}, {5, {true, false}}});
    auto& m = make();
    QSignalSpy added(&m, &NetworkInterfacesModel::interfaceAdded);
    m.startMonitoring();
    ASSERT_EQ(m.activeInterfaces().size(), 4u);
    std::vector<uint32_t> order;
    for (const auto& r : m.activeInterfaces()) {
        order.push_back(r->index);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{2, 5, 4, 3}));
    const QJsonArray list = m.activeInterfacesModel();
    EXPECT_EQ(list[2].toObject().value("metric").toInt(), 25);
    EXPECT_EQ(list[2].toObject().value("priority").toInt(), 3);
    EXPECT_EQ(added.count(), 4);
    EXPECT_TRUE(m.miInterfacesModel().isEmpty()); // multi-internet is off

    QSignalSpy activeChanged(&m, &NetworkInterfacesModel::activeInterfacesModelChanged);
    QSignalSpy changed(&m, &NetworkInterfacesModel::interfaceChanged);
    QSignalSpy removed(&m, &NetworkInterfacesModel::interfaceRemoved);
    m.refreshMetrics();
    EXPECT_EQ(activeChanged.count(), 0);
    EXPECT_EQ(changed.count(), 0);

    // b moves to the front: every record whose priority changed is reported, the list once.
    ASSERT_EQ(backend->set_interface_metric(AF_INET, 3, 1), 0);
    m.refreshMetrics();
    EXPECT_EQ(activeChanged.count(), 1);
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(m.primaryInterface()->index, 3u);

    // d loses its system connectivity: its probe cannot reach anything, so it leaves the active list.
    backend->set_connectivity({{2, {true, false}}, {3, {true, false}}, {4, {false, true}}});
    ASSERT_TRUE(waitFor([&] { return removed.count() == 1; }));
    EXPECT_EQ(removed.takeFirst().at(0).toInt(), 5);
    EXPECT_EQ(m.activeInterfaces().size(), 3u);
}

TEST_F(NetworkInterfacesModelTest, MetricTableThatCannotBeReadGivesIndexOrder) {
    backend->set_links({link(3, "b", "aa:00:00:00:00:03", {addr("10.0.3.2", 24)}),
                        link(2, "a", "aa:00:00:00:00:02", {addr("10.0.2.2", 24)})});
    backend->set_routes({defaultRoute(2, 50), defaultRoute(3, 10)});
    backend->set_connectivity({{2, {true, false}}, {3, {true, false}}});
    auto& m = make();
    m.startMonitoring();
    EXPECT_EQ(m.primaryInterface()->index, 3u);
    backend->fail_routes(EIO);
    m.refreshMetrics();
    EXPECT_EQ(m.primaryInterface()->index, 2u);
    EXPECT_EQ(m.activeInterfacesModel()[0].toObject().value("metric").toInt(), 25);
    EXPECT_TRUE(logged("Getting interfaces metrics failed: 5"));
}

TEST_F(NetworkInterfacesModelTest, MonitoringStartsOnceAndStopsCleanly) {
    backend->set_links({link(2, "a", "aa:00:00:00:00:02", {addr("10.0.2.2", 24)})});
    backend->set_routes({defaultRoute(2, 10)});
    auto& m = make();
    EXPECT_FALSE(m.primaryInterface());
    EXPECT_TRUE(m.hasInternetConnection()); // until a complete update says otherwise
    m.stopMonitoring();
    m.rediscover();
    EXPECT_TRUE(m.interfaces().empty());
    EXPECT_TRUE(capture()->take().empty());

    m.startMonitoring();
    EXPECT_TRUE(m.nlmMonitor()->isRunning());
    EXPECT_EQ(countLines("[NetworkInterfaces] Monitoring started"), 1);
    m.startMonitoring();
    EXPECT_TRUE(logged("[NetworkInterfaces] Already monitoring"));
    EXPECT_EQ(countLines("[NetworkInterfaces] Monitoring started"), 1);
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));
    EXPECT_FALSE(m.hasInternetConnection()); // the probe failed
    m.stopMonitoring();
    EXPECT_FALSE(m.nlmMonitor()->isRunning());
    EXPECT_FALSE(m.interfaceByIndex(2)->addresses[0].probe);

    // Without the network-list side, only probes are used and no failure of it is logged.
    host.noNlm = true;
    model.reset();
    auto& quiet = make();
    quiet.startMonitoring();
    EXPECT_FALSE(quiet.nlmMonitor()->isRunning());
    EXPECT_TRUE(logged("[NetworkInterfaces] NLM disabled, relying only on fallback probes"));
    EXPECT_FALSE(logged("[NetworkInterfaces] Failed to start NLM monitor, relying on fallback probes"));
}

TEST_F(NetworkInterfacesModelTest, ABurstOfSystemEventsBecomesOneConnectivityPass) {
    NlmConnectivityMonitor monitor(backend);
    monitor.debounceTimer->setInterval(150);
    QSignalSpy changed(&monitor, &NlmConnectivityMonitor::connectivityChanged);
    EXPECT_TRUE(monitor.interfaceConnectivity().isEmpty()); // never started
    backend->set_connectivity({{2, {true, false}}});
    ASSERT_TRUE(monitor.start());
    EXPECT_TRUE(monitor.start());
    for (int i = 0; i < 5; ++i) {
        backend->notify();
        spin(30);
    }
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(waitFor([&] { return changed.count() == 1; }));
    spin(300);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(monitor.interfaceConnectivity().value(2), std::make_pair(true, false));
    monitor.stop();
    EXPECT_TRUE(monitor.interfaceConnectivity().isEmpty());
}

TEST_F(NetworkInterfacesModelTest, PauseStopsChecksAndProbesUntilItEnds) {
    backend->set_links({link(2, "a", "aa:00:00:00:00:02", {addr("10.0.2.2", 24)})});
    backend->set_routes({defaultRoute(2, 10)});
    auto& m = make();
    m.checkTimer->setInterval(3000);
    m.startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));
    m.pauseConnectivityCheck(0);
    EXPECT_FALSE(m.isConnectivityCheckPaused());
    m.pauseConnectivityCheck(200);
    EXPECT_TRUE(m.isConnectivityCheckPaused());
    EXPECT_FALSE(m.checkTimer->isActive());
    EXPECT_FALSE(m.interfaceByIndex(2)->addresses[0].probe->running);

    // The system's verdict arrives while paused: ignored until the pause ends.
    backend->set_connectivity({{2, {true, false}}});
    spin(100);
    EXPECT_FALSE(m.interfaceByIndex(2)->addresses[0].online);
    m.pauseConnectivityCheck(200); // moves the end
    ASSERT_TRUE(waitFor([&] { return !m.isConnectivityCheckPaused(); }));
    EXPECT_TRUE(m.checkTimer->isActive());
    EXPECT_TRUE(m.interfaceByIndex(2)->addresses[0].online);
    EXPECT_FALSE(m.interfaceByIndex(2)->addresses[0].probe);
    EXPECT_TRUE(logged("[NetworkInterfaces] Connectivity check resumed"));
}

TEST_F(NetworkInterfacesModelTest, PeriodicCheckFindsNewAddressesButNotReorderings) {
    backend->set_links({link(2, "a", "aa:00:00:00:00:02", {addr("10.0.2.2", 24), addr("10.0.2.3", 24)})});
    backend->set_routes({defaultRoute(2, 10)});
    backend->set_connectivity({{2, {true, false}}});
    auto& m = make();
    m.checkTimer->setInterval(30);
    m.startMonitoring();
    backend->set_links({link(2, "renamed", "aa:00:00:00:00:02", {addr("10.0.2.3", 24), addr("10.0.2.2", 24)})});
    spin(120);
    EXPECT_FALSE(logged("[NetworkInterfaces] Network interface changes detected"));
    backend->set_links({link(2, "a", "aa:00:00:00:00:02", {addr("10.0.2.4", 24)})});
    ASSERT_TRUE(waitFor([&] { return logged("[NetworkInterfaces] IP change detected for interface: #2"); }));
    ASSERT_TRUE(waitFor([&] { return addressTexts(*m.interfaceByIndex(2)) == std::vector<std::string>{"10.0.2.4"}; }));
    // An interface list that cannot be read changes nothing.
    backend->fail_links(EIO);
    ASSERT_TRUE(waitFor([&] { return logged("[NetworkInterfaces] Getting the interfaces failed: error 5"); }));
    m.rediscover();
    EXPECT_EQ(m.interfaces().size(), 1u);
    backend->fail_links(0);
    backend->set_links({});
    ASSERT_TRUE(waitFor([&] { return m.interfaces().empty(); }));
    EXPECT_TRUE(logged("[NetworkInterfaces] Interface removed: #2"));
}

} // namespace
} // namespace tarnova
