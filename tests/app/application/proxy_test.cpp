// The proxy epoch as the application object runs it: start, the turn-off question, stop with the connections it
// leaves, restarts with another method and the reactions to the proxy's failures. The packet capture itself is
// another subsystem; here a small proxy of the test's own stands where it stands, with a real local server whose
// callbacks the application object installs.

#include "application_fixture.h"

#include "application/proxy_control.h"
#include "core/blur_interface.h"
#include "interception/local_server.h"
#include "interception/packet_redirection_method.h"
#include "interception/protocol_control_blocks.h"

#include <boost/asio/io_context.hpp>

using namespace application_test;
using tarnova::DivertDriver;

namespace {

// Stops asynchronously, as the packet side does: `stopped` follows on a later turn of the event loop.
class TestProxy : public tarnova::ProxyControl {
public:
    bool start(DivertDriver method) override {
        startedWith = method;
        server = std::make_shared<tarnova::LocalServer>(method, std::make_shared<tarnova::ProtocolControlBlocks>(),
                                                        std::make_shared<boost::asio::io_context>(), nullptr);
        emit local_server_is_about_to_start(server);
        return startResult;
    }
    void stop() override {
        ++stops;
        if (stops == 1 && !silent) {
            QTimer::singleShot(20, this, [this]() { emit stopped(); });
        }
    }
    void stopForDestruction() override { ++stops; }

    bool startResult = true;
    bool silent = false; // never reports its stop
    int stops = 0;
    std::optional<DivertDriver> startedWith;
    std::shared_ptr<tarnova::LocalServer> server;
};

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        logCapture()->clear();
        for (std::size_t i = 0; i <= tarnova::ErrorInterface::kMaxQueuedDialogs; ++i) {
            tarnova::ErrorInterface::instance()->dismissed();
        }
        setMethods(true, true);
        run = std::make_unique<AppRun>(std::vector<std::string>{"--skip-update"});
        ASSERT_TRUE(run->opened);
        QSignalSpy started(run->app.get(), &TarnovaApp::started);
        run->init();
        ASSERT_TRUE(waitFor([&] { return started.count() == 1; }, 10000));
        run->app->setProxyFactory([this]() {
            auto proxy = std::make_shared<TestProxy>();
            proxies.push_back(proxy);
            return proxy;
        });
    }

    void TearDown() override {
        run.reset();
        tarnova::resetPacketRedirectionDetection();
        tarnova::redirectionProbes() = saved;
    }

    void setMethods(bool winpkf, bool nfsdk) {
        tarnova::resetPacketRedirectionDetection();
        auto& probes = tarnova::redirectionProbes();
        probes.network_admin_rights = [] { return true; };
        probes.tap_device = [winpkf] { return winpkf; };
        probes.netfilter_socket = [nfsdk] { return nfsdk; };
        probes.reboot_pending = [] { return false; };
    }

    TestProxy& current() { return *proxies.back(); }

    tarnova::RedirectionProbes saved = tarnova::redirectionProbes();
    std::unique_ptr<AppRun> run;
    std::vector<std::shared_ptr<TestProxy>> proxies;
};

TEST_F(ProxyTest, EpochStartsWithCallbacksInPlaceAndStopsOnlyAfterTheUserAgrees) {
    TarnovaApp& app = *run->app;
    QSignalSpy proxyStarted(&app, &TarnovaApp::proxy_started);
    QSignalSpy proxyStopped(&app, &TarnovaApp::proxy_stopped);
    QSignalSpy closed(&app, &TarnovaApp::connection_closed);
    ASSERT_TRUE(app.startProxy());
    EXPECT_FALSE(app.startProxy()) << "one proxy per epoch";
    ASSERT_EQ(proxyStarted.count(), 1);
    EXPECT_EQ(current().startedWith, DivertDriver::nfsdk) << "\"auto\" without a remote default";
    ASSERT_TRUE(current().server->on_connection_created) << "installed before the server accepts";

    auto live = makeConnection(11, 600);
    current().server->on_connection_created(live);
    ASSERT_TRUE(waitFor([&] { return app.findConnection(11) != nullptr; }, 3000));

    QSignalSpy dialogs(tarnova::ErrorInterface::instance(), &tarnova::ErrorInterface::displayDialog);
    app.stopProxy(true);
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.at(0).at(0).toString(), "Turn off Tarnova optimization");
    EXPECT_EQ(current().stops, 0) << "nothing stops until the user agrees";
    tarnova::ErrorInterface::instance()->leftButtonClicked(); // "Cancel"
    tarnova::ErrorInterface::instance()->dismissed();
    QTest::qWait(50);
    EXPECT_EQ(current().stops, 0);

    app.stopProxy(true);
    tarnova::ErrorInterface::instance()->rightButtonClicked(); // "Yes, turn off?"
    tarnova::ErrorInterface::instance()->dismissed();
    ASSERT_TRUE(waitFor([&] { return proxyStopped.count() == 1; }, 3000));
    EXPECT_EQ(app.proxy(), nullptr);
    EXPECT_EQ(closed.count(), 1) << "the stop closes what the epoch left open";
    EXPECT_TRUE(app.connections().empty());
    EXPECT_EQ(app.processConnectionCount(600), 0);
}

TEST_F(ProxyTest, SignOutStopsTheProxyFirstAndDuringItNoProxyStarts) {
    TarnovaApp& app = *run->app;
    QSignalSpy restarted(&app, &TarnovaApp::restarted);
    ASSERT_TRUE(app.startProxy());
    QObject::connect(&app, &TarnovaApp::statusChanged, &app, [&](tarnova::AppStatus status) {
        if (status == tarnova::AppStatus::do_logout) {
            EXPECT_FALSE(app.startProxy()) << "refused during a sign-out";
        }
    });
    app.logout(false);
    EXPECT_EQ(current().stops, 1);
    EXPECT_TRUE(app.stopInProgress());
    ASSERT_TRUE(waitFor([&] { return restarted.count() == 1; }, 5000));
    EXPECT_EQ(app.proxy(), nullptr);
    EXPECT_EQ(proxies.size(), 1u);
    EXPECT_FALSE(linesWith("Proxy is now stopped").empty());
}

TEST_F(ProxyTest, AboutToQuitWaitsForTheProxyToStop) {
    TarnovaApp& app = *run->app;
    ASSERT_TRUE(app.startProxy());
    QTimer::singleShot(20, &app, []() { QCoreApplication::quit(); });
    QApplication::exec();
    // aboutToQuit ran the waiting stop: the proxy reported its stop before the loop was left.
    EXPECT_FALSE(linesWith("Waiting for proxy to stop...").empty());
    EXPECT_EQ(app.proxy(), nullptr);
    EXPECT_EQ(app.clientBase(), nullptr);
}

TEST_F(ProxyTest, AboutToQuitGivesUpOnAProxyThatNeverStopsAfterTheBound) {
    TarnovaApp& app = *run->app;
    app.setQuitDeadline(300);
    ASSERT_TRUE(app.startProxy());
    current().silent = true;
    QElapsedTimer timer;
    timer.start();
    QTimer::singleShot(20, &app, []() { QCoreApplication::quit(); });
    QApplication::exec();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_FALSE(linesWith("Proxy did not stop in time; going on without it").empty());
}

TEST_F(ProxyTest, FirewallBlockSwitchesToTheOtherMethodButNotBackAfterABadVersion) {
    TarnovaApp& app = *run->app;
    auto& method = run->storage->packetRedirection.method2;
    QSignalSpy driverChanged(&app, &TarnovaApp::divertDriverChanged);

    method.write(QStringLiteral("winpkf"));
    ASSERT_TRUE(app.startProxy());
    EXPECT_EQ(current().startedWith, DivertDriver::winpkf);
    app.showProxyError(1);
    EXPECT_EQ(method.read().toString(), "nfsdk");
    ASSERT_EQ(driverChanged.count(), 1);
    EXPECT_FALSE(linesWith("Firewall blocked Tarnova. Switching to NFSDK.").empty());
    ASSERT_TRUE(waitFor([&] { return proxies.size() == 2 && app.proxy() != nullptr; }, 3000)) << "restarted";
    EXPECT_EQ(current().startedWith, DivertDriver::nfsdk);

    // A bad driver version with the packet filter available switches back to it, for good.
    app.showProxyError(2);
    EXPECT_EQ(method.read().toString(), "winpkf");
    ASSERT_TRUE(waitFor([&] { return proxies.size() == 3 && app.proxy() != nullptr; }, 3000));
    EXPECT_EQ(current().startedWith, DivertDriver::winpkf);
    app.showProxyError(1);
    EXPECT_EQ(method.read().toString(), "winpkf") << "no switch back in the chained epochs";
    EXPECT_EQ(app.proxy(), proxies.back()) << "the proxy is left running";

    // The driver failing to load ends the epoch; an unknown code is refused.
    app.showProxyError(0);
    ASSERT_TRUE(waitFor([&] { return app.proxy() == nullptr; }, 3000));
    EXPECT_THROW(app.showProxyError(7), std::runtime_error);
}

TEST_F(ProxyTest, WithoutAnyMethodNothingStartsAndTheUserIsTold) {
    setMethods(false, false);
    TarnovaApp& app = *run->app;
    QSignalSpy dialogs(tarnova::ErrorInterface::instance(), &tarnova::ErrorInterface::displayDialog);
    EXPECT_FALSE(app.startProxy());
    EXPECT_TRUE(proxies.empty());
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.at(0).at(1).toString(), "No packet redirection methods available");
}

} // namespace
