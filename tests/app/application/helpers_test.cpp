// Small services of the application object: the stored connection total, window activation and the status.

#include "application_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWindow>

using namespace application_test;

namespace {

TEST(TotalConnections, OnlyAPositiveCountUnderTheAccountsKeyIsTaken) {
    AppRun run({"--skip-update"});
    ASSERT_TRUE(run.opened);
    run.init();
    TarnovaApp& app = *run.app;
    auto account = std::make_shared<tarnova::Account>();
    account->userId = 42;
    account->hardwareId = "HWID-OF-THIS-MACHINE";
    app.setAccount(account);
    const QString key = app.totalConnectionsId();
    auto& stored = run.storage->state.total_connections_json;

    struct Row {
        QString json;
        int64_t expected;
    };
    const std::vector<Row> rows = {
        {QString(), 0},
        {QStringLiteral("[1,2]"), 0},
        {QStringLiteral("{\"other\":5}"), 0},
        {QStringLiteral("{\"%1\":0}").arg(key), 0},
        {QStringLiteral("{\"%1\":-3}").arg(key), 0},
        {QStringLiteral("{\"%1\":2.5}").arg(key), 0},
        {QStringLiteral("{\"%1\":17}").arg(key), 17},
    };
    for (const auto& row : rows) {
        stored.write(row.json);
        app.loadTotalConnections();
        EXPECT_EQ(app.totalConnections(), row.expected) << row.json.toStdString();
    }

    // Saving keeps the other entries; a count of 0 leaves the setting alone.
    stored.write(QStringLiteral("{\"someone-else\":3,\"%1\":17}").arg(key));
    app.loadTotalConnections();
    app.onConnectionCreated(makeConnection(21, 700));
    app.saveTotalConnections();
    const QJsonObject saved = QJsonDocument::fromJson(stored.read().toString().toUtf8()).object();
    EXPECT_EQ(saved.value(key).toInteger(), 18);
    EXPECT_EQ(saved.value("someone-else").toInteger(), 3);
    EXPECT_FALSE(stored.read().toString().contains("HWID-OF-THIS-MACHINE"));

    stored.write(QStringLiteral("{}"));
    app.loadTotalConnections();
    app.saveTotalConnections();
    EXPECT_EQ(stored.read().toString(), "{}") << "nothing to count, nothing rewritten";
    app.onConnectionClosed(app.connections().front());
}

TEST(WindowActivation, RestoresAMinimizedMainWindow) {
    AppRun run({"--skip-update"});
    ASSERT_TRUE(run.opened);
    QWindow other;
    other.show();
    QWindow main;
    main.setObjectName(QStringLiteral("main"));
    main.show();
    main.setWindowStates(Qt::WindowMinimized);
    run.app->showMainWindow();
    EXPECT_FALSE(main.windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(main.isVisible());
}

TEST(MemoryReport, NamesEachCounterAndItsChangeSinceTheLastReport) {
    logCapture()->clear();
    AppRun run({"--skip-update"});
    ASSERT_TRUE(run.opened);
    run.app->reportMemoryUsage();
    std::vector<char> grown(4 << 20, 1); // touched, so that the working set grows between the two reports
    run.app->reportMemoryUsage();
    const auto reports = linesWith("Memory usage: ");
    ASSERT_EQ(reports.size(), 2u);
    for (const char* counter : {"PageFaultCount", "PeakWorkingSetSize", "WorkingSetSize", "PrivateUsage"}) {
        EXPECT_NE(reports[1].find(counter), std::string::npos) << counter;
    }
    EXPECT_NE(reports[1].find("(+"), std::string::npos) << "the growth since the first report:\n" << reports[1];
    EXPECT_GT(grown[grown.size() - 1], 0);
}

TEST(Status, OnlyAChangeIsSignalledAndLogged) {
    logCapture()->clear();
    AppRun run({"--skip-update"});
    ASSERT_TRUE(run.opened);
    QSignalSpy changes(run.app.get(), &TarnovaApp::statusChanged);
    run.app->setStatus(tarnova::AppStatus::started);
    EXPECT_EQ(changes.count(), 0) << "the status starts at started";
    run.app->setStatus(tarnova::AppStatus::login);
    run.app->setStatus(tarnova::AppStatus::login);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(linesWith("App status: "), std::vector<std::string>{"App status: login"});
}

} // namespace
