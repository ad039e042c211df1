#include "netifaces/connectivity_probe.h"

#include "support.h"

#include <QTcpServer>

namespace tarnova {
namespace {

using test::waitFor;

#define IN_NETNS(...)                                                                                                  \
    do {                                                                                                               \
        const std::string failure = test::run_in_new_netns({}, [&] { __VA_ARGS__; });                                  \
        if (!failure.empty()) {                                                                                        \
            GTEST_SKIP() << failure;                                                                                   \
        }                                                                                                              \
    } while (false)

class ProbeTiming {
public:
    ProbeTiming(double scale, int timeoutMs) : saved_(ConnectivityProbe::timing()) {
        ConnectivityProbe::setTiming({timeoutMs, scale});
    }
    ~ProbeTiming() { ConnectivityProbe::setTiming(saved_); }

private:
    ConnectivityProbe::Timing saved_;
};

// The probe's own clock runs a hundred times faster here: the waits it chooses stay the product's.
TEST(ConnectivityProbe, GoesOnlineThenOfflineAtTheThirdFailureWithDoublingWaits) {
    IN_NETNS({
        QEventLoop loop; // gives this thread its event dispatcher
        test::addVeth("wan0", "10.1.0.2/24");
        test::sh("ip addr add 10.9.0.1/32 dev lo");
        QTcpServer service;
        ASSERT_TRUE(service.listen(QHostAddress("10.9.0.1")));
        test::FakeHost host;
        host.webHost = "10.9.0.1";
        host.webPort = service.serverPort();
        NetworkInterfacesHost::setInstance(&host);
        ConnectivityProbe::setTargets({"10.9.0.2", "::2", service.serverPort()});
        ProbeTiming timing(0.01, 1000);

        ConnectivityProbe probe(false);
        probe.setBindAddress(QHostAddress("10.1.0.2"));
        EXPECT_EQ(probe.label, "IPv4 (10.1.0.2)");
        std::vector<bool> reports;
        QObject::connect(&probe, &ConnectivityProbe::onlineChanged, [&](bool online) { reports.push_back(online); });
        probe.start();
        ASSERT_TRUE(waitFor([&] { return probe.known; }));
        EXPECT_EQ(reports, std::vector<bool>{true});
        EXPECT_EQ(probe.interval, 120000);
        EXPECT_FALSE(probe.useAlternativeTarget); // a success keeps the target

        service.close();
        std::vector<int> waits;
        std::vector<bool> alternatives;
        for (int n = 1; n <= 10; ++n) {
            ASSERT_TRUE(waitFor([&] { return probe.failures >= n; }, 10000)) << n;
            ASSERT_EQ(probe.failures, n);
            waits.push_back(probe.interval);
            alternatives.push_back(probe.useAlternativeTarget);
            if (n < 3) {
                EXPECT_EQ(reports.size(), 1u) << "online survives failure " << n;
            }
        }
        EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 32000, 64000, 120000, 120000, 120000}));
        EXPECT_EQ(alternatives, (std::vector<bool>{true, false, true, false, true, false, true, false, true, false}));
        EXPECT_EQ(reports, (std::vector<bool>{true, false}));
        EXPECT_TRUE(test::logged("[ConnectivityProbe] IPv4 (10.1.0.2) offline (consecutive failures: 3)"));

        // Back online: one report, and the next run comes two minutes later.
        ASSERT_TRUE(service.listen(QHostAddress("10.9.0.1"), static_cast<quint16>(host.webPort)));
        ASSERT_TRUE(waitFor([&] { return probe.failures == 0; }, 10000));
        EXPECT_EQ(reports, (std::vector<bool>{true, false, true}));

        // Stopped: nothing is scheduled any more, and a second start of a running probe changes nothing.
        probe.stop();
        EXPECT_FALSE(probe.scheduleTimer->isActive());
        probe.start();
        const int failures = probe.failures;
        probe.start();
        EXPECT_EQ(probe.failures, failures);
        probe.stop();
        NetworkInterfacesHost::setInstance(nullptr);
        ConnectivityProbe::setTargets(test::loopbackTargets());
    });
}

TEST(ConnectivityProbe, AddressThatCannotBeBoundFailsWithoutConnecting) {
    QTcpServer service;
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost));
    int accepted = 0;
    QObject::connect(&service, &QTcpServer::newConnection, [&] { ++accepted; });
    ConnectivityProbe::setTargets({"127.0.0.1", "::1", service.serverPort()});
    ProbeTiming timing(1.0, 1000);
    ConnectivityProbe probe(false);
    probe.setBindAddress(QHostAddress("192.0.2.123")); // not an address of this machine
    std::vector<bool> reports;
    QObject::connect(&probe, &ConnectivityProbe::onlineChanged, [&](bool online) { reports.push_back(online); });
    probe.start();
    EXPECT_EQ(probe.failures, 1);
    EXPECT_TRUE(probe.known);
    EXPECT_FALSE(probe.online);
    EXPECT_EQ(reports, std::vector<bool>{false});
    EXPECT_TRUE(probe.scheduleTimer->isActive());
    test::spin(50);
    EXPECT_EQ(accepted, 0);

    // A new bind address applies at the next run.
    probe.setBindAddress(QHostAddress("127.0.0.1"));
    probe.stop();
    probe.start();
    ASSERT_TRUE(waitFor([&] { return probe.online; }));
    EXPECT_EQ(accepted, 1);
    probe.stop();
    ConnectivityProbe::setTargets(test::loopbackTargets());
}

} // namespace
} // namespace tarnova
