#include "model_fixture.h"

#include "netifaces/multi_internet_controller.h"
#include "netifaces/physical_adapters.h"

namespace tarnova {
namespace {

using namespace test;

class MultiInternetTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        backend->set_links({link(2, "Fibre", "aa:00:00:00:00:02", {addr("10.0.2.2", 24), addr("2001:db8:2::2", 64)}),
                            link(3, "Mobile", "aa:00:00:00:00:03", {addr("10.0.3.2", 24)}),
                            link(4, "Spare", "aa:00:00:00:00:04", {addr("10.0.4.2", 24)})});
        backend->set_routes({defaultRoute(2, 20), defaultRoute(2, 20, true), defaultRoute(3, 10), defaultRoute(4, 30)});
        backend->set_connectivity({{2, {true, true}}, {3, {true, false}}});
    }

    std::vector<int32_t> handedIds() {
        std::vector<int32_t> ids;
        for (const auto& item : handedOver()) {
            ids.push_back(item.id.value);
        }
        return ids;
    }

    FakeNetworkMapControl control;
};

TEST_F(MultiInternetTest, ReadyInterfacesReachTheCoreLibraryAndPingingFollowsPublicAddresses) {
    host.multiInternet = true;
    host.startClientBase(true);
    auto& m = make();
    QSignalSpy applied(&m, &NetworkInterfacesModel::miInterfacesApplied);
    m.startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));

    // Nothing was enabled: every interface with an online address is, and the choice is stored.
    EXPECT_TRUE(logged("[NetworkInterfaces] No multi-internet interface was enabled, enabling all"));
    EXPECT_EQ(host.storage.replication.mac_addrs.read().toString(), "aa:00:00:00:00:02,aa:00:00:00:00:03");
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(handedIds(), (std::vector<int32_t>{2, 3}));
    const auto fibre = handedOver()[0];
    const auto v4 = ip::make_address_v4("10.0.2.2").to_bytes();
    EXPECT_EQ(std::memcmp(&fibre.ipv4, v4.data(), 4), 0);
    const auto v6 = ip::make_address_v6("2001:db8:2::2").to_bytes();
    EXPECT_EQ(std::memcmp(fibre.ipv6, v6.data(), 16), 0);
    EXPECT_EQ(handedOver()[1].has_ipv6(), false);
    ASSERT_EQ(control.requests.size(), 1u);
    EXPECT_EQ(control.requests[0].reason, 4);
    EXPECT_TRUE(control.requests[0].noContinents);
    EXPECT_EQ(control.requests[0].attempt, 1u);
    // The list is ordered by metric; the spare interface without an online address is in neither list.
    ASSERT_EQ(m.miInterfaces().size(), 2u);
    EXPECT_EQ(m.miInterfaces()[0]->name, "Mobile");
    EXPECT_TRUE(m.miInterfacesModel()[0].toObject().value("miActive").toBool());

    // Pinged at these addresses: a new hand-over asks for nothing.
    emit control.networkMapCompleted(true);
    m.interfaceByIndex(3)->setMiEnabled(false);
    ASSERT_TRUE(m.enableMultiInternetInterface(3, true));
    EXPECT_EQ(control.requests.size(), 1u);

    // A changed public address asks for a new pinging.
    m.interfaceByIndex(2)->publicIPv4 = "198.51.100.2";
    ASSERT_TRUE(m.enableMultiInternetInterface(3, false));
    EXPECT_EQ(handedIds(), std::vector<int32_t>{2});
    // One interface is no multi-internet: handed over, but the map is not pinged for it.
    EXPECT_EQ(control.requests.size(), 1u);
    EXPECT_TRUE(logged("[NetworkInterfaces] Skipping network map: fewer than 2 active multi-internet interfaces"));
    EXPECT_EQ(host.storage.replication.mac_addrs.read().toString(), "aa:00:00:00:00:02");
    ASSERT_TRUE(m.enableMultiInternetInterface(3, true));
    ASSERT_TRUE(m.enableMultiInternetInterface(3, true));
    EXPECT_EQ(host.storage.replication.mac_addrs.read().toString(), "aa:00:00:00:00:02,aa:00:00:00:00:03");
    EXPECT_EQ(control.requests.size(), 2u);

    // An interface that is neither chosen nor online is unknown to multi-internet.
    EXPECT_FALSE(m.enableMultiInternetInterface(4, true));
    EXPECT_FALSE(m.enableMultiInternetInterface(99, true));
    EXPECT_TRUE(logged("[NetworkInterfaces] Unknown multi-internet interface: 4"));
}

TEST_F(MultiInternetTest, SwitchedOffTheLibraryGetsNoInterfacesAndThePrimaryDecidesThePinging) {
    host.startClientBase(true);
    auto& m = make();
    m.setPingRoutesAllowed(false);
    m.startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));
    EXPECT_TRUE(handedIds().empty());
    EXPECT_TRUE(control.requests.empty());
    EXPECT_TRUE(logged("[NetworkInterfaces] Omit pinging routes, as it's currently inhibited"));

    m.setPingRoutesAllowed(true);
    emit control.networkMapCompleted(true);
    backend->set_connectivity({{2, {true, true}}, {3, {true, false}}, {4, {true, false}}});
    ASSERT_TRUE(waitFor([&] { return m.activeInterfaces().size() == 3; }));
    EXPECT_TRUE(control.requests.empty()); // same primary, same public addresses

    m.primaryInterface()->publicIPv4 = "198.51.100.3";
    backend->set_connectivity({{2, {true, true}}, {3, {true, false}}});
    ASSERT_TRUE(waitFor([&] { return m.activeInterfaces().size() == 2; }));
    EXPECT_EQ(control.requests.size(), 1u);
}

TEST_F(MultiInternetTest, NothingIsHandedOverWithoutAClientBaseOrANetworkMap) {
    host.multiInternet = true;
    auto& m = make();
    QSignalSpy applied(&m, &NetworkInterfacesModel::miInterfacesApplied);
    m.startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));
    EXPECT_TRUE(logged("[NetworkInterfaces] Multi-internet: cannot copy interfaces, client base undefined"));
    EXPECT_EQ(applied.count(), 0);

    host.startClientBase(false);
    m.stopMonitoring();
    m.startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));
    EXPECT_TRUE(logged("[NetworkInterfaces] Pointer to network map is undefined"));
    EXPECT_EQ(applied.count(), 0);
    EXPECT_TRUE(control.requests.empty());
}

TEST_F(MultiInternetTest, LosingAnInterfaceIsReportedOnceDiscoveryIsOver) {
    host.multiInternet = true;
    host.startClientBase(true);
    auto& m = make();
    MultiInternetController controller(&m, nullptr, &host);
    QSignalSpy lost(&controller, &MultiInternetController::interfaceDisconnected);
    m.startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));
    EXPECT_EQ(controller.numEnabledInterfaces(), 2);
    EXPECT_EQ(controller.numActiveInterfaces(), 2);
    EXPECT_EQ(controller.getEnabledInterfaces(), (QStringList{"Mobile", "Fibre"}));

    backend->set_connectivity({{2, {true, true}}});
    ASSERT_TRUE(waitFor([&] { return lost.count() == 1; }));
    EXPECT_EQ(lost.takeFirst().at(0).toString(), "Mobile");
    // Still chosen, so still listed, but no longer ready.
    EXPECT_EQ(controller.numEnabledInterfaces(), 2);
    EXPECT_EQ(controller.numActiveInterfaces(), 1);
    EXPECT_EQ(handedIds(), std::vector<int32_t>{2});

    // Switching off empties the list without any disconnection notice.
    host.multiInternet = false;
    m.rediscover();
    EXPECT_TRUE(m.miInterfacesModel().isEmpty());
    EXPECT_EQ(lost.count(), 0);
    EXPECT_TRUE(controller.getEnabledInterfaces().isEmpty());
}

TEST_F(MultiInternetTest, GamePageListsAllThenTheReadyInterfaces) {
    host.multiInternet = true;
    auto& m = make();
    GamePageNetworkInterfacesModel page(&m);
    EXPECT_EQ(page.rowCount(), 1);
    EXPECT_EQ(page.data(page.index(0), GamePageNetworkInterfacesModel::ConnectionNameRole).toString(), "All");
    EXPECT_EQ(page.roleNames().value(257), "connectionName");
    m.startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));
    ASSERT_EQ(page.rowCount(), 3);
    EXPECT_EQ(page.data(page.index(1), 257).toString(), "Mobile");
    EXPECT_EQ(page.data(page.index(2), 257).toString(), "Fibre");
    EXPECT_FALSE(page.data(page.index(1), Qt::UserRole).isValid());
    EXPECT_FALSE(page.data(page.index(1), Qt::DisplayRole).isValid());
    EXPECT_FALSE(page.data(page.index(3), 257).isValid());
    EXPECT_EQ(page.at(-1), nullptr);
    EXPECT_EQ(page.at(3), nullptr);
    ASSERT_NE(page.at(0), nullptr);
    EXPECT_TRUE(std::holds_alternative<int>(*page.at(0)));

    // Chosen but not online: no row; the dropped record shows nothing until the next refresh.
    m.enableMultiInternetInterface(4, true); // not listed: refused
    backend->set_links({backend->current_links()[0], backend->current_links()[2]});
    m.rediscover();
    EXPECT_EQ(page.rowCount(), 2);
    EXPECT_EQ(page.data(page.index(1), 257).toString(), "Fibre");
}

TEST_F(MultiInternetTest, DiscoveryIndicatorIsDebouncedAndRenewalActsPerInterface) {
    host.multiInternet = true;
    auto& m = make();
    MultiInternetController controller(&m, nullptr, &host);
    controller.discoveryDebounceTimer.setInterval(150);
    controller.renewSettleMs = 100;
    QSignalSpy running(&controller, &MultiInternetController::interfacesDiscoveryRunningChanged);
    QSignalSpy finished(&controller, &MultiInternetController::finished);
    QSignalSpy listChanged(&controller, &MultiInternetController::networkInterfacesModelChanged);
    EXPECT_EQ(controller.numEnabledInterfaces(), 0);

    emit m.discoveryStarted();
    emit m.discoveryFinished();
    spin(50);
    emit m.discoveryStarted();
    emit m.discoveryFinished();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    spin(200);
    EXPECT_EQ(running.count(), 2);
    EXPECT_EQ(finished.count(), 1);

    m.startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));
    EXPECT_GE(listChanged.count(), 1);

    // Renewal: one job for two calls; each known interface renews on its own; a restart asked meanwhile runs
    // once at the end.
    QSignalSpy renewNeeded(&controller, &MultiInternetController::ipAddressRenewNeededChanged);
    controller.renewIpAddresses();
    controller.renewIpAddresses();
    EXPECT_EQ(renewNeeded.count(), 1);
    EXPECT_TRUE(m.isConnectivityCheckPaused());
    controller.restartInterfacesDiscovery();
    EXPECT_TRUE(logged("Discovery requested during IP renew \u2014 scheduling deferred restart."));
    ASSERT_TRUE(waitFor([&] { return !controller.renewInProgress(); }));
    EXPECT_EQ(backend->renewed(), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_TRUE(logged("Running deferred discovery after IP renew."));
    EXPECT_EQ(countLines("[NetworkInterfaces] Stop monitoring"), 1);

    capture()->clear();
    controller.renewIpAddresses();
    ASSERT_TRUE(waitFor([&] { return !controller.renewInProgress(); }));
    EXPECT_TRUE(logged("IP renew completed \u2014 no pending discovery."));

    // Switched off: no restart, no indicator, no finished.
    host.multiInternet = false;
    capture()->clear();
    controller.restartInterfacesDiscovery();
    EXPECT_FALSE(logged("[NetworkInterfaces] Stop monitoring"));
    emit m.discoveryStarted();
    emit m.discoveryFinished();
    spin(250);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(running.count(), 2);

    // The switch goes through the host, which may refuse.
    QSignalSpy switched(&controller, &MultiInternetController::enableMultiInternetChanged);
    host.refuseOn = true;
    controller.setEnableMultiInternet(true);
    EXPECT_EQ(switched.count(), 0);
    host.refuseOn = false;
    controller.setEnableMultiInternet(true);
    EXPECT_EQ(switched.count(), 1);
    controller.resetEnableMultiInternet();
    EXPECT_FALSE(controller.enableMultiInternet());
    EXPECT_EQ(switched.count(), 2);

    controller.setIpAddressRenewNeeded(false);
    EXPECT_EQ(renewNeeded.count(), 2); // the second renewal's false only
}

TEST_F(MultiInternetTest, PrioritiesAreCheckedBeforeAnyMetricChanges) {
    host.multiInternet = true;
    auto& m = make();
    MultiInternetController controller(&m, nullptr, &host);
    m.startMonitoring();
    ASSERT_TRUE(waitFor([&] { return !m.isDiscovering(); }));
    const auto before = backend->current_routes();
    auto unchanged = [&] {
        const auto now = backend->current_routes();
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i].metric != before[i].metric) {
                return false;
            }
        }
        return true;
    };
    struct Row {
        QVariantMap map;
        const char* log;
    } rows[] = {
        {{{"aa:00:00:00:00:02", 1}}, "Not all the interfaces priorities have been specified"},
        {{{"AA:00:00:00:00:02", 1}, {"aa:00:00:00:00:03", 2}},
         "Interface with mac address AA:00:00:00:00:02 not found"},
        {{{"aa:00:00:00:00:02", 0}, {"aa:00:00:00:00:03", 2}}, "Invalid interface priority for aa:00:00:00:00:02: 0"},
        {{{"aa:00:00:00:00:02", -1}, {"aa:00:00:00:00:03", 2}}, "Invalid interface priority for aa:00:00:00:00:02: -1"},
        {{{"aa:00:00:00:00:02", "x"}, {"aa:00:00:00:00:03", 2}}, "Invalid interface priority for aa:00:00:00:00:02: x"},
    };
    for (const Row& row : rows) {
        capture()->clear();
        EXPECT_FALSE(controller.setNetworkInterfacesPriorities(row.map)) << row.log;
        EXPECT_TRUE(logged(row.log)) << row.log;
        EXPECT_TRUE(unchanged()) << row.log;
        EXPECT_FALSE(controller.ipAddressRenewNeeded());
    }

    // A refusal in the middle keeps what was done, refreshes the lists and raises nothing.
    backend->fail_metric_for(2, EPERM);
    EXPECT_FALSE(controller.setNetworkInterfacesPriorities({{"aa:00:00:00:00:02", 1}, {"aa:00:00:00:00:03", "2"}}));
    EXPECT_TRUE(logged("Setting interface #2 (#IPv4) metric to 10 failed: 1"));
    EXPECT_TRUE(logged("[NetworkInterfaces] Interface priorities not available: needs network administration rights"));
    EXPECT_FALSE(controller.ipAddressRenewNeeded());
    backend->fail_metric_for(2, 0);

    // Equal priorities are accepted; the text "3" is the number 3.
    QSignalSpy renew(&controller, &MultiInternetController::ipAddressRenewNeededChanged);
    EXPECT_TRUE(controller.setNetworkInterfacesPriorities({{"aa:00:00:00:00:02", "3"}, {"aa:00:00:00:00:03", 3}}));
    EXPECT_EQ(m.interfaceByIndex(2)->metric, 12u);
    EXPECT_EQ(m.interfaceByIndex(3)->metric, 12u);
    EXPECT_TRUE(controller.ipAddressRenewNeeded());
    EXPECT_EQ(renew.count(), 1);
    EXPECT_TRUE(logged("Cannot persist interface Fibre (#2) priority across reboots"));
}

TEST_F(MultiInternetTest, PhysicalAdaptersAreNamedByIndex) {
    backend->set_physical_adapters({{3, "3", "e1000e 0x8086:0x15b8", "aa:00:00:00:00:03"}});
    const auto adapters = physicalNetworkAdapters(*backend);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].deviceId, "3");
    EXPECT_EQ(adapters[0].productName, "e1000e 0x8086:0x15b8");

    setNetworkAdapterDisabled(*backend, "3", true);
    EXPECT_FALSE(backend->current_links()[1].up);
    setNetworkAdapterDisabled(*backend, "3", false);
    EXPECT_TRUE(backend->current_links()[1].up);
    for (const char* bad : {"", "3 ", "+3", "0x3", "3\" OR 1=1", "0", "-3"}) {
        try {
            setNetworkAdapterDisabled(*backend, bad, true);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot get an object: 0x00000016") << bad;
        }
    }
    try {
        setNetworkAdapterDisabled(*backend, "77", true);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot execute method: 0x00000013");
    }
}

} // namespace
} // namespace tarnova
