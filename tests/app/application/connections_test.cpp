// The bookkeeping of relayed connections and bridge sockets, fed with recorded events through the callbacks the
// application object installs into a local server and into the core library, called from another thread as the
// I/O thread calls them.

#include "application_fixture.h"

#include "interception/local_server.h"
#include "interception/protocol_control_blocks.h"

#include <boost/asio/io_context.hpp>

#include <thread>

using namespace application_test;
using tarnova::Connection;

namespace {

// Runs `work` on a thread of its own, as the I/O thread would, and waits for it.
void onOtherThread(const std::function<void()>& work) {
    std::thread thread(work);
    thread.join();
}

std::shared_ptr<tarnova::LocalServer> makeServer() {
    return std::make_shared<tarnova::LocalServer>(tarnova::DivertDriver::nfsdk,
                                                  std::make_shared<tarnova::ProtocolControlBlocks>(),
                                                  std::make_shared<boost::asio::io_context>(), nullptr);
}

TEST(ConnectionBookkeeping, CountsPerProcessReportsAfterTheLifetimeAndForgetsClosedOnesOneSecondLater) {
    logCapture()->clear();
    AppRun run({"--skip-update", "--debug-report"});
    ASSERT_TRUE(run.opened);
    run.init();
    TarnovaApp& app = *run.app;
    app.setReportLifetimeScale(0.05); // 10 s becomes 500 ms
    auto server = makeServer();
    app.installConnectionCallbacks(*server);

    QSignalSpy created(&app, &TarnovaApp::connection_created);
    QSignalSpy closed(&app, &TarnovaApp::connection_closed);
    QSignalSpy firstOfProcess(&app, &TarnovaApp::first_app_connection_created);
    QSignalSpy lastOfProcess(&app, &TarnovaApp::last_app_connection_closed);

    auto a = makeConnection(1, 100);
    auto b = makeConnection(2, 100);
    auto shortLived = makeConnection(3, 200);
    onOtherThread([&] {
        server->on_connection_created(a);
        server->on_connection_created(b);
        server->on_connection_created(shortLived);
    });
    ASSERT_TRUE(waitFor([&] { return created.count() == 3; }));
    EXPECT_EQ(firstOfProcess.count(), 2) << "one per process";
    EXPECT_EQ(app.processConnectionCount(100), 2);
    EXPECT_EQ(app.processConnectionCount(200), 1);
    EXPECT_EQ(app.totalConnections(), 3);
    EXPECT_EQ(linesWith("Required lifetime to send report is 10 seconds").size(), 3u)
        << "debug-report: 10 s whatever the connection asks";

    // The short-lived one closes before its lifetime: the local server sets the closed flag first.
    shortLived->closed = true;
    onOtherThread([&] { server->on_connection_closed(shortLived); });
    QTest::qWait(400);
    EXPECT_NE(app.findConnection(3), nullptr) << "still listed during the one-second delay";
    ASSERT_TRUE(waitFor([&] { return app.findConnection(3) == nullptr; }, 3000));
    EXPECT_EQ(lastOfProcess.count(), 1);
    EXPECT_EQ(lastOfProcess.last().at(0).value<tarnova::ProcessID>(), 200u);

    // The two that lived past their lifetime reach the start report, which has no event sender to go to.
    ASSERT_TRUE(waitFor([&] { return linesWith("Cannot send connection start report").size() >= 2; }, 3000));
    QTest::qWait(300);
    EXPECT_EQ(linesWith("Cannot send connection start report").size(), 2u) << "none for the closed one";

    onOtherThread([&] { server->on_connection_closed(a); });
    ASSERT_TRUE(waitFor([&] { return closed.count() == 2; }, 3000));
    EXPECT_EQ(lastOfProcess.count(), 1) << "process 100 still has a connection";
    onOtherThread([&] { server->on_connection_closed(b); });
    ASSERT_TRUE(waitFor([&] { return closed.count() == 3; }, 3000));
    EXPECT_EQ(lastOfProcess.count(), 2);
    EXPECT_TRUE(app.connections().empty());

    // A late second close of the same connection finds nothing.
    app.onConnectionClosed(a);
    EXPECT_EQ(linesWith("[Connections] Closed connection 1 not found").size(), 1u);
}

TEST(ConnectionBookkeeping, RejectedConnectionsNotifyWithTheReasonUnlessTheFinalServerIsOffline) {
    logCapture()->clear();
    AppRun run({"--skip-update"});
    ASSERT_TRUE(run.opened);
    run.init();
    auto server = makeServer();
    run.app->installConnectionCallbacks(*server);
    QSignalSpy notices(tarnova::ErrorInterface::instance(), &tarnova::ErrorInterface::displayNotification);
    auto connection = makeConnection(5, 300);
    onOtherThread([&] {
        server->on_connection_rejected(connection, "Route limit reached");
        server->on_connection_rejected(connection, tarnova::kFinalServerOfflineReason);
    });
    ASSERT_TRUE(waitFor([&] { return !linesWith("BS notified that used FS is offline").empty(); }, 3000));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), "Connected rejected");
    EXPECT_EQ(notices.at(0).at(1).toString(), "Route limit reached");
    EXPECT_EQ(notices.at(0).at(2).toString(), "error");
}

} // namespace
