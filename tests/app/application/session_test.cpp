// A whole session of the application object with the real core library against the local test service:
// the update check before the first client base, sign-in completion, sign-out and the next client base, the
// forced and the password-expired sign-outs, and quitting in the middle of things.

#include "application_fixture.h"

#include "account/login_controller.h"
#include "interception/packet_redirection_method.h"
#include "platform/data_protection/data_protection.h"
#include "platform/instance_lock/reboot_marker.h"
#include "service/stats/stats_service.h"
#include "service/update/update_service.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/wait.h>

using namespace application_test;
using tarnova::AppStatus;
using tarnova_test_service::TestWebService;
using tarnova_test_service::UpdateService;

namespace {

std::string wsOption(const TestWebService& service) {
    return "localhost:" + std::to_string(service.port());
}

// The "App status: " lines since the log was cleared.
std::vector<std::string> statusLines() {
    return linesWith("App status: ");
}

TEST(UpdateCheck, AnswersOfTheServiceDecideWhatTheStartSaysButNeverInstall) {
    struct Case {
        const char* name;
        std::function<void(UpdateService&)> arrange;
        bool untrusted = false;
        const char* expectedLine;
        bool announced;
    };
    const std::vector<Case> cases = {
        {"no update", [](UpdateService& u) { u.offer("5.21.3", ""); }, false, "[AppUpdater] No update available",
         false},
        {"update", [](UpdateService& u) { u.offer("6.0.0", "https://localhost:1/installer.bin"); }, false,
         "[AppUpdater] New version is available: 6.0.0", true},
        {"malformed", [](UpdateService& u) { u.answer_raw(200, std::string("\x0a\xff\xff\xff", 4)); }, false,
         "[AppUpdater] Cannot deserialize update response: ", false},
        {"server error", [](UpdateService& u) { u.answer_raw(500, "busy"); }, false,
         "[AppUpdater] Cannot check updates: ", false},
        // A service whose certificate the program does not trust offers an update: it is never believed.
        {"untrusted", [](UpdateService& u) { u.offer("6.0.0", "https://localhost:1/installer.bin"); }, true,
         "[AppUpdater] Cannot check updates: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logCapture()->clear();
        std::unique_ptr<tarnova_test_service::TestCertificateAuthority> otherAuthority;
        TestWebService::Options options;
        if (c.untrusted) {
            otherAuthority = std::make_unique<tarnova_test_service::TestCertificateAuthority>();
            options.authority = otherAuthority.get();
        }
        TestWebService service({}, options);
        UpdateService updates(service);
        c.arrange(updates);

        AppRun run({"--ws", wsOption(service)});
        ASSERT_TRUE(run.opened);
        QSignalSpy checks(run.app.get(), &TarnovaApp::checkUpdates);
        QSignalSpy started(run.app.get(), &TarnovaApp::started);
        QSignalSpy announced(run.app.get(), &TarnovaApp::updateAvailable);
        run.init();
        ASSERT_TRUE(waitFor([&] { return started.count() == 1; }, 30000)) << "the start goes on in every case";
        ASSERT_EQ(checks.count(), 2);
        EXPECT_FALSE(checks.at(0).at(0).toBool());
        EXPECT_TRUE(checks.at(1).at(0).toBool());
        EXPECT_FALSE(linesWith(c.expectedLine).empty());
        EXPECT_EQ(announced.count(), c.announced ? 1 : 0);
        if (!c.untrusted) {
            ASSERT_EQ(updates.checks().size(), 1u);
            EXPECT_EQ(updates.checks().front().rfind("/check_update?os=linux&version=5.21.3&nocache=", 0), 0u);
        }
        EXPECT_TRUE(service.requests_for("/installer.bin").empty()) << "nothing is downloaded";
    }
}

TEST(UpdateCheck, SkipUpdateStartsAtOnceWithoutTheCheck) {
    AppRun run({"--skip-update"});
    ASSERT_TRUE(run.opened);
    QSignalSpy checks(run.app.get(), &TarnovaApp::checkUpdates);
    QSignalSpy started(run.app.get(), &TarnovaApp::started);
    run.init();
    ASSERT_TRUE(waitFor([&] { return started.count() == 1; }, 10000));
    EXPECT_EQ(checks.count(), 0);
    EXPECT_TRUE(run.app->clientBaseReady());
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        logCapture()->clear();
        // The dialog queue lives for the process: earlier tests may have left dialogs on it.
        for (std::size_t i = 0; i <= tarnova::ErrorInterface::kMaxQueuedDialogs; ++i) {
            tarnova::ErrorInterface::instance()->dismissed();
        }
        tarnova_test::InitialDataBuilder data;
        data.add_city(1, "Frankfurt", "DE");
        data.add_datacenter(10, 1, {{"10.0.0.0", 8}});
        data.add_final(101);
        data.add_app(1, {101});
        data.add_bridge(1);
        data.add_fs_to_bridge(101, 1, 10);
        service.set_initial_data(data.serialize());
        accounts.set_account_reply(account_test::kEmail, account_test::accountReply());
        run = std::make_unique<AppRun>(std::vector<std::string>{"--skip-update", "--ws", wsOption(service)});
        ASSERT_TRUE(run->opened);
        started = std::make_unique<QSignalSpy>(run->app.get(), &TarnovaApp::started);
        restarted = std::make_unique<QSignalSpy>(run->app.get(), &TarnovaApp::restarted);
        run->init();
        ASSERT_TRUE(waitFor([&] { return started->count() == 1; }, 10000));
        protection = std::make_shared<tarnova::platform::DataProtection>(
            QDir(run->folderPath()).filePath("protection.key").toStdString(),
            tarnova::platform::DataProtection::Binding{1000, "m-1"});
    }

    void TearDown() override {
        controller.reset();
        run.reset();
    }

    // Signs in through the login controller, which hands the session over to the application object.
    void signIn() {
        controller = std::make_unique<tarnova::LoginController>();
        controller->setDataProtection(protection);
        QSignalSpy succeeded(controller.get(), &tarnova::LoginController::loginSuccessful);
        ASSERT_TRUE(controller->startLogin(account_test::kEmail, account_test::kPassword, true));
        ASSERT_TRUE(waitFor([&] { return succeeded.count() == 1; }, 30000)) << "sign-in did not complete";
    }

    TestWebService service{account_test::accountScenario()};
    tarnova_test_service::AccountService accounts{service, account_test::accountScenario()};
    tarnova_test_service::StatsService stats{service};
    std::unique_ptr<AppRun> run;
    std::unique_ptr<QSignalSpy> started;
    std::unique_ptr<QSignalSpy> restarted;
    std::shared_ptr<tarnova::platform::DataProtection> protection;
    std::unique_ptr<tarnova::LoginController> controller;
};

TEST_F(SessionTest, SignInCompletionThenSignOutStartsTheNextClientBase) {
    TarnovaApp& app = *run->app;
    QSignalSpy loggedIn(&app, &TarnovaApp::loggedIn);
    QSignalSpy loggedOut(&app, &TarnovaApp::loggedOut);
    QSignalSpy statsChanged(&app, &TarnovaApp::tarnovaStatsJsonChanged);
    stats.answer(200, R"({"players":1234})");
    const auto firstBase = app.clientBase();
    signIn();
    ASSERT_EQ(loggedIn.count(), 1);
    EXPECT_EQ(app.sessionId(), "session-77");
    EXPECT_NE(app.domainNameServer(), nullptr);
    ASSERT_NE(app.account(), nullptr);
    ASSERT_FALSE(app.account()->hardwareId.empty());

    // The count's key names the user and a digest of the machine, never the machine's identity itself.
    const QString key = app.totalConnectionsId();
    EXPECT_TRUE(key.startsWith("77@"));
    EXPECT_FALSE(key.contains(QString::fromStdString(app.account()->hardwareId)));
    EXPECT_EQ(key.size(), 3 + 64);

    app.logout(true);
    ASSERT_TRUE(waitFor([&] { return restarted->count() == 1; }, 10000));
    EXPECT_EQ(loggedOut.count(), 1);
    EXPECT_EQ(app.status(), AppStatus::started);
    EXPECT_NE(app.clientBase(), nullptr);
    EXPECT_NE(app.clientBase(), firstBase) << "a new client base for the next sign-in";
    EXPECT_EQ(app.domainNameServer(), nullptr);
    EXPECT_EQ(app.account(), nullptr);
    EXPECT_TRUE(run->storage->user.email.read().toString().isEmpty()) << "logout(true) forgets the saved sign-in";

    const std::vector<std::string> expected = {"App status: login", "App status: do_logout", "App status: logout",
                                               "App status: started"};
    EXPECT_EQ(statusLines(), expected);
    EXPECT_EQ(app.portalApiUrl(), app.webServiceAddress() + "/portal-api");
    EXPECT_TRUE(app.webServiceAddress().startsWith("https://localhost:")) << "the endpoints the sign-in ranked";

    // The next sign-in works on the new client base.
    signIn();
    EXPECT_EQ(loggedIn.count(), 2);

    // The service statistics were asked once, at the first sign-in.
    ASSERT_TRUE(waitFor([&] { return statsChanged.count() == 1; }, 5000));
    EXPECT_EQ(app.statsJson(), R"({"players":1234})");
    EXPECT_EQ(stats.requests(), 1);
}

TEST_F(SessionTest, FailedStatisticsAreLoggedAndLeaveTheTextAsItWas) {
    TarnovaApp& app = *run->app;
    QSignalSpy statsChanged(&app, &TarnovaApp::tarnovaStatsJsonChanged);
    stats.answer(503, "busy");
    signIn();
    ASSERT_TRUE(waitFor([&] { return !linesWith("Cannot get tarnova stats: ").empty(); }, 5000));
    EXPECT_EQ(statsChanged.count(), 0);
    EXPECT_TRUE(app.statsJson().isEmpty());
}

TEST_F(SessionTest, RepeatedAuthenticationExpiryGivesOneSignOutAndTheReuseNotice) {
    TarnovaApp& app = *run->app;
    app.setForcedSignOutInterval(200);
    signIn();
    QSignalSpy notices(tarnova::ErrorInterface::instance(), &tarnova::ErrorInterface::displayNotification);
    QSignalSpy reuse(tarnova::ErrorInterface::instance(), &tarnova::ErrorInterface::reuseDetected);
    QSignalSpy loggedOut(&app, &TarnovaApp::loggedOut);
    app.onAuthenticationExpired();
    app.onAuthenticationExpired();
    app.onAuthenticationExpired();
    ASSERT_TRUE(waitFor([&] { return reuse.count() == 1; }, 5000));
    QTest::qWait(500);
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(loggedOut.count(), 1);
    EXPECT_EQ(reuse.count(), 1);
    EXPECT_EQ(restarted->count(), 1);
    EXPECT_FALSE(run->storage->user.email.read().toString().isEmpty()) << "the saved sign-in is kept";
}

TEST_F(SessionTest, PasswordExpiryAsksForANewPasswordOnceTheNextClientBaseIsUp) {
    TarnovaApp& app = *run->app;
    signIn();
    QSignalSpy expired(&app, &TarnovaApp::passwordExpired);
    app.onPasswordExpired();
    ASSERT_TRUE(waitFor([&] { return restarted->count() == 1; }, 10000));
    EXPECT_EQ(expired.count(), 1);
    signIn();
    app.logout(false);
    ASSERT_TRUE(waitFor([&] { return restarted->count() == 2; }, 10000));
    EXPECT_EQ(expired.count(), 1) << "only after the first restart";
}

// storage.db still opens and reads after the run, with the settings the run wrote.
void expectStorageIntact(const QString& folder) {
    const QString name = QStringLiteral("intact-check");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(folder).filePath(QStringLiteral("storage.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA integrity_check")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toString(), "ok");
    }
    QSqlDatabase::removeDatabase(name);
}

TEST_F(SessionTest, QuitDuringASignInEndsWithinTheBoundAndKeepsTheStorage) {
    TarnovaApp& app = *run->app;
    app.setQuitDeadline(10000);
    controller = std::make_unique<tarnova::LoginController>();
    controller->setDataProtection(protection);
    ASSERT_TRUE(controller->startLogin(account_test::kEmail, account_test::kPassword, true));
    QTimer::singleShot(50, &app, [&app]() { app.requestQuit(false); });
    QElapsedTimer timer;
    timer.start();
    QApplication::exec();
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(app.quitRequested());
    EXPECT_TRUE(linesWith("did not finish in time").empty()) << "the sign-out finished by itself";
    const QString folder = run->folderPath();
    controller.reset();
    expectStorageIntact(folder);
}

TEST_F(SessionTest, QuitWithRelayedConnectionsAsksFirstAndQuitsOnYes) {
    TarnovaApp& app = *run->app;
    signIn();
    auto live = makeConnection(9, 500);
    app.onConnectionCreated(live);
    QSignalSpy dialogs(tarnova::ErrorInterface::instance(), &tarnova::ErrorInterface::displayDialog);
    app.requestQuit(false);
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.at(0).at(0).toString(), "Turn off Tarnova optimization");
    EXPECT_FALSE(app.quitRequested()) << "nothing stops until the user agrees";
    // "Yes, turn off?" is the right button.
    QTimer::singleShot(50, &app, []() {
        tarnova::ErrorInterface::instance()->rightButtonClicked();
        tarnova::ErrorInterface::instance()->dismissed();
    });
    QElapsedTimer timer;
    timer.start();
    QApplication::exec();
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(app.quitRequested());
    EXPECT_EQ(app.clientBase(), nullptr);
    app.onConnectionClosed(live);
    const QString folder = run->folderPath();
    controller.reset();
    expectStorageIntact(folder);
}

TEST(StartupOptions, CarryTheMachineTheClientAndTheCommandLineRestrictions) {
    AppRun run({"--skip-update", "--bs-to-use", "3,x,5"});
    ASSERT_TRUE(run.opened);
    run.init();
    auto* host = tarnova::AccountHost::instance();
    ASSERT_NE(host, nullptr);
    libtarnova::StartupOptions options;
    host->fillStartupOptions(options);
    EXPECT_EQ(options.client_version, "5.21.3");
    EXPECT_EQ(options.user_agent, "desktop-client/5.21.3");
    EXPECT_EQ(options.language, "en");
    EXPECT_TRUE(QString::fromStdString(options.os_version).endsWith(" 64-bit"));
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{16}$").match(QString::fromStdString(options.hwid2)).hasMatch())
        << options.hwid2;
    const std::set<int32_t> bridges(options.allowed_bridge_ids.begin(), options.allowed_bridge_ids.end());
    EXPECT_EQ(bridges, (std::set<int32_t>{3, 5}));
}

TEST(PacketRedirection, FallbackRewritesTheStoredMethodOnlyWhenItChanges) {
    AppRun run({"--skip-update"});
    ASSERT_TRUE(run.opened);
    tarnova::resetPacketRedirectionDetection();
    auto& probes = tarnova::redirectionProbes();
    const auto saved = probes;
    probes.network_admin_rights = [] { return true; };
    probes.tap_device = [] { return false; };
    probes.netfilter_socket = [] { return true; };
    probes.reboot_pending = [] { return false; };
    run.init();
    TarnovaApp& app = *run.app;
    QSignalSpy changed(&app, &TarnovaApp::divertDriverChanged);
    run.storage->packetRedirection.method2.write(QStringLiteral("winpkf"));
    for (int i = 0; i < 3; ++i) {
        const auto choice = app.packetRedirectionMethod();
        EXPECT_TRUE(choice.valid);
        EXPECT_EQ(choice.method, tarnova::DivertDriver::nfsdk);
    }
    EXPECT_EQ(run.storage->packetRedirection.method2.read().toString(), "nfsdk");
    EXPECT_EQ(changed.count(), 1) << "a binding reading the method must not loop";

    // "auto" falls back without touching the setting.
    run.storage->packetRedirection.method2.write(QStringLiteral("auto"));
    EXPECT_TRUE(app.packetRedirectionMethod().valid);
    EXPECT_EQ(run.storage->packetRedirection.method2.read().toString(), "auto");
    EXPECT_EQ(changed.count(), 1);

    // Multi-internet needs the connection-filter method, which is the one in use here.
    QSignalSpy multi(&app, &TarnovaApp::enableMultiInternetChanged);
    EXPECT_TRUE(app.setMultiInternetEnabled(true));
    EXPECT_FALSE(app.setMultiInternetEnabled(true)) << "same value";
    EXPECT_EQ(multi.count(), 1);
    EXPECT_TRUE(run.storage->replication.is_enabled.read().toBool());
    tarnova::resetPacketRedirectionDetection();
    probes = saved;
}

TEST(RebootMarker, MarkStartsTheMarkerNextToTheProgramAndTheProbeSeesIt) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // A private lock folder, so that no other test's marker is seen or disturbed.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    {
        AppRun run({"--skip-update"});
        ASSERT_TRUE(run.opened);
        run.init();
        TarnovaApp& app = *run.app;
        EXPECT_FALSE(app.isRebootRequired());
        const std::filesystem::path beside =
            std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
            tarnova::platform::kRebootMarkerProgram;
        std::filesystem::copy_file(TARNOVA_REBOOT_MARKER, beside, std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(app.markRebootRequired());
        ASSERT_GT(app.rebootMarkerPid(), 0);
        std::string error;
        const std::string locks = tarnova::platform::userLockDirectory(error);
        ASSERT_TRUE(waitFor([&] { return tarnova::platform::isRebootMarkerHeld(locks); }, 5000));
        EXPECT_TRUE(app.isRebootRequired()) << "the mark made the next probe ask again";
        EXPECT_TRUE(app.markRebootRequired()) << "a second mark finds it";
        ::kill(app.rebootMarkerPid(), SIGKILL);
        ::waitpid(app.rebootMarkerPid(), nullptr, 0);
        std::filesystem::remove(beside);
    }
    if (savedRuntime.isNull()) {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }
}

} // namespace
