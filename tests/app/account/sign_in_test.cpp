#include "account_fixture.h"

#include <libtarnova/remote_pings.h>

#include <QFile>
#include <QSemaphore>
#include <QThreadPool>

namespace account_test {
namespace {

using Reason = LoginController::LoginFailureReason;

TEST_F(AccountFixture, PasswordSignInFillsTheAccountSavesItProtectedAndReportsProgress) {
    accounts.set_ping_for_games(
        200,
        R"({"regionsByAppId":{"1":{"regions":[{"id":5,"name":"EU West","continent":"CONTINENT_EUROPE","datacenterIds":[10,3.5]}]},"999":{"regions":[1]}}})");
    QSignalSpy progress(controller.get(), &LoginController::loginProgressChanged);
    QSignalSpy started(controller.get(), &LoginController::loginStarted);
    ASSERT_TRUE(controller->startLogin(kEmail, kPassword, true));
    EXPECT_TRUE(controller->isLoginInProgress());
    EXPECT_FALSE(controller->startLogin(kEmail, "other", true)) << "a second sign-in while one runs";
    EXPECT_EQ(host.appStatus.load(), tarnova::AppStatus::login);
    ASSERT_TRUE(finished()) << lastMessage().toStdString();
    EXPECT_FALSE(controller->isLoginInProgress());
    EXPECT_EQ(started.count(), 1);

    auto data = succeeded->first().at(0).value<QSharedPointer<tarnova::InitialData>>();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->apps.size(), 1);
    ASSERT_EQ(data->apps[0].game_ping_regions.size(), 1u);
    EXPECT_EQ(data->apps[0].game_ping_regions[0].continent, 4);
    EXPECT_EQ(data->apps[0].game_ping_regions[0].datacenter_ids, (std::vector<uint32_t>{10, 0}));
    EXPECT_EQ(data->finalServers.size(), 1);
    EXPECT_EQ(data->bridgeServers.size(), 1);
    EXPECT_EQ(data->cities.size(), 1u);
    ASSERT_TRUE(host.sessionDatacenters());
    EXPECT_TRUE(tarnova::find_datacenter(*host.sessionDatacenters(), 10));

    auto account = host.account();
    ASSERT_TRUE(account);
    EXPECT_EQ(account->userId, 77);
    EXPECT_EQ(account->email, kEmail);
    EXPECT_EQ(account->countryCode, "DE");
    EXPECT_EQ(account->city, "Berlin");
    EXPECT_EQ(account->token, kToken);
    EXPECT_EQ(account->affiliateId, 12);
    EXPECT_EQ(account->clientId, 3456);
    EXPECT_EQ(account->productName, "Tarnova Pro");
    EXPECT_TRUE(account->autoRenew);
    EXPECT_TRUE(account->discordPrepaid);
    EXPECT_TRUE(account->redeemedDiscordPrepaid);
    EXPECT_EQ(account->hardwareId.size(), 64u);
    EXPECT_EQ(host.session, "session-77");
    EXPECT_TRUE(host.pingRuleMonitor);
    EXPECT_EQ(host.urls, QStringList{QStringLiteral("https://localhost:%1").arg(service.port())});
    EXPECT_TRUE(logCapture()->contains(tarnova::Log::Debug, "Updated pings to webservices: "));
    EXPECT_TRUE(logCapture()->anyContains("1) Ping localhost:" + std::to_string(service.port()) + " is "));
    EXPECT_TRUE(waitFor([&] { return account->continent == 4; }, 5000)) << "continent " << int(account->continent);

    // The loading screen saw the core library's phases, never above 79 before the apps load.
    ASSERT_GT(progress.count(), 0);
    for (const auto& value : progress) {
        EXPECT_LE(value.at(0).toInt(), 79);
    }
    emit host.statusChanged(tarnova::AppStatus::loading_apps);
    EXPECT_EQ(controller->loginProgress(), 80);
    EXPECT_EQ(controller->loginStatus(), "Loading apps");

    // Saved: the e-mail and the protected encryption of the password; nothing of the password in the clear.
    EXPECT_TRUE(controller->hasSavedCredentials());
    EXPECT_EQ(host.store->user.email.read().toString(), kEmail);
    const QByteArray stored = host.store->user.auth_token_enc2.read().toByteArray();
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_TRUE(host.store->user.jwt_token.read().toString().isEmpty()) << "a password sign-in keeps no token";
    EXPECT_EQ(service.last_decrypted_password(), kPassword);
    const QByteArray database = databaseBytes();
    EXPECT_FALSE(database.contains(kPassword));
    EXPECT_FALSE(database.contains(kToken));
    EXPECT_FALSE(logCapture()->anyContains(kPassword));
    EXPECT_FALSE(logCapture()->anyContains(kToken));
}

TEST_F(AccountFixture, SavedSignInIsUsedAfterARestartWithTheSameEncryptedBytes) {
    ASSERT_TRUE(controller->startLogin(kEmail, kPassword, true));
    ASSERT_TRUE(finished());
    const auto first = signInRequests();
    ASSERT_EQ(first.size(), 1u);

    restart();
    service.clear_log();
    ASSERT_TRUE(controller->hasSavedCredentials());
    ASSERT_TRUE(controller->startAutoLogin());
    ASSERT_TRUE(finished()) << lastMessage().toStdString();
    const auto second = signInRequests();
    ASSERT_EQ(second.size(), 1u);
    // No public key was fetched: the saved encryption went out as it was.
    EXPECT_EQ(second[0].encrypted_password(), first[0].encrypted_password());
    EXPECT_TRUE(service.requests_for("/054AEE0E-AE0B-4633-9C20-76E238EFEDDC").empty());
    EXPECT_EQ(host.account()->email, kEmail);
    // An automatic sign-in neither saves nor forgets the password.
    EXPECT_EQ(host.store->user.email.read().toString(), kEmail);

    // Another user's or machine's key does not open the saved password: no sign-in, an error shown.
    restart();
    controller->setDataProtection(std::make_shared<tarnova::platform::DataProtection>(
        protection->keyFile(), tarnova::platform::DataProtection::Binding{1001, "m-1"}));
    EXPECT_FALSE(controller->startAutoLogin());
    EXPECT_FALSE(host.errors.isEmpty());
    EXPECT_TRUE(logCapture()->contains(tarnova::Log::Debug, "cannot autologin: password not set"));
}

TEST_F(AccountFixture, SavingWithoutSaveFlagForgetsAndUpdateCredentialsRewritesTogether) {
    host.store->user.email.write("old@example.com");
    host.store->user.auth_token_enc2.write(QByteArray("stale"));
    ASSERT_TRUE(controller->startLogin(kEmail, kPassword, false));
    ASSERT_TRUE(finished());
    EXPECT_FALSE(controller->hasSavedCredentials());
    EXPECT_TRUE(host.store->user.email.read().toString().isEmpty());

    // With the key of this run a new password is encrypted and saved with the e-mail.
    controller->updateCredentials("new@example.com", "new password", true);
    EXPECT_EQ(host.store->user.email.read().toString(), "new@example.com");
    const QByteArray sealed = host.store->user.auth_token_enc2.read().toByteArray();
    std::string opened, error;
    ASSERT_TRUE(protection->unprotect(std::string_view(sealed.constData(), sealed.size()), opened, error)) << error;
    EXPECT_EQ(opened.size(), 256u) << "RSA-2048 ciphertext";

    controller->updateCredentials("x@example.com", "p", false);
    EXPECT_FALSE(controller->hasSavedCredentials());
    EXPECT_TRUE(host.store->user.email.read().toString().isEmpty());
}

TEST_F(AccountFixture, TamperedSavedTokenIsErasedAndNeverSentAsPlainText) {
    host.store->user.jwt_token.write(QString::fromLatin1(QByteArray(kToken).toBase64()));
    EXPECT_FALSE(controller->startAutoLogin());
    EXPECT_TRUE(host.store->user.jwt_token.read().toString().isEmpty());
    EXPECT_TRUE(signInRequests().empty());
}

struct RefusalCase {
    const char* id;
    Reason reason;
    const char* message;
};

TEST_F(AccountFixture, EachRefusalOfTheServiceBecomesItsReason) {
    const RefusalCase cases[] = {
        {"{0421372F-9B40-4D30-B169-C62D30E34E46}", Reason::TokenNotFound, "{0421372F-9B40-4D30-B169-C62D30E34E46}"},
        {"{fd40e9ec-4626-43cd-a173-d1340f59f29b};R62", Reason::RecaptchaRequiredClick,
         "{fd40e9ec-4626-43cd-a173-d1340f59f29b};R62"},
        {"{fd40e9ec-4626-43cd-a173-d1340f59f29b};R63", Reason::TokenNotFound,
         "{fd40e9ec-4626-43cd-a173-d1340f59f29b};R63"},
        {"{e2383ac2-7e4e-486e-9ad8-a099dc2665be}", Reason::RecaptchaInvalid, "{e2383ac2-7e4e-486e-9ad8-a099dc2665be}"},
        {"{07721a4f-69fb-4d24-b2ce-9e192d6f6dec};x", Reason::TwoFactorAuthRequired,
         "{07721a4f-69fb-4d24-b2ce-9e192d6f6dec};x"},
        {"{4C7E3A1A-25EB-40AA-9694-F03D2DA19795}", Reason::EmailNotApproved, "{4C7E3A1A-25EB-40AA-9694-F03D2DA19795}"},
        {"{3F0724D0-5062-4E98-A036-1F2008FDAA87}", Reason::EmailConfirmationRequired,
         "{3F0724D0-5062-4E98-A036-1F2008FDAA87}"},
        {"{7C4117B2-BFB6-4FE7-8F73-EE97816FEE72}", Reason::SocialAccountEmailRequired,
         "{7C4117B2-BFB6-4FE7-8F73-EE97816FEE72}"},
        {"{EB602EE5-68F8-4EB2-A6AD-E1DBC3A6D307}", Reason::AuthServerChanged, "{EB602EE5-68F8-4EB2-A6AD-E1DBC3A6D307}"},
        {"{2f2bc2cb-a80e-48a0-b56a-35dab33e968d};google_signin;", Reason::SocialAccountEmailAlreadyLinked, "google"},
        {"x{1423f340-b495-4aa2-98af-30d8251a1335}", Reason::PasswordExpired, "x{1423f340-b495-4aa2-98af-30d8251a1335}"},
        {"{4c7e3a1a-25eb-40aa-9694-f03d2da19795}", Reason::Other, "{4c7e3a1a-25eb-40aa-9694-f03d2da19795}"},
    };
    for (const auto& row : cases) {
        accounts.refuse(kEmail, row.id);
        const int before = failed->count();
        ASSERT_TRUE(controller->startLogin(kEmail, kPassword, true)) << row.id;
        EXPECT_FALSE(finished(0, before)) << row.id;
        EXPECT_EQ(lastReason(), row.reason) << row.id;
        EXPECT_EQ(lastMessage(), row.message) << row.id;
        EXPECT_FALSE(controller->hasSavedCredentials()) << "a refused sign-in saves nothing";
    }
    // Wrong password: the service's 401 becomes its wrong-credentials id.
    accounts.clear_refusal(kEmail);
    ASSERT_TRUE(controller->startLogin(kEmail, "wrong", true));
    EXPECT_FALSE(finished(0, failed->count()));
    EXPECT_EQ(lastReason(), Reason::TokenNotFound);
    EXPECT_EQ(lastMessage(), "{34C75CAC-9264-465F-AE51-531B95177E64}");
    EXPECT_EQ(succeeded->count(), 0);
}

TEST_F(AccountFixture, FailuresOfTheProgramsOwnStepsAreInternalErrors) {
    // An empty password signs in with nothing: the attempt fails on the I/O thread and a new one can start.
    ASSERT_TRUE(controller->startLogin(kEmail, "", true));
    EXPECT_FALSE(finished());
    EXPECT_EQ(lastReason(), Reason::InternalError);
    EXPECT_EQ(lastMessage(), "No login method available");
    EXPECT_FALSE(controller->isLoginInProgress());

    // The ping-for-games answer fails the sign-in, and the core library's session does not stay running.
    accounts.set_ping_for_games(204, "");
    ASSERT_TRUE(controller->startLogin(kEmail, kPassword, true));
    EXPECT_FALSE(finished(0, failed->count()));
    EXPECT_EQ(lastReason(), Reason::InternalError);
    EXPECT_EQ(lastMessage(), "Received HTTP 204: ");
    auto api = host.base->api();
    std::atomic<bool> timerStopped{false};
    EXPECT_TRUE(waitFor(
        [&] {
            host.base->run_in_io_thread([&] { timerStopped = api->get_stop_flag().is_stop_requested(); });
            return timerStopped.load();
        },
        5000));

    // A sign-in started while the client base is stopping fails at once instead of hanging.
    host.base->join();
    ASSERT_TRUE(controller->startLogin(kEmail, kPassword, true));
    EXPECT_FALSE(controller->isLoginInProgress());
    EXPECT_EQ(lastReason(), Reason::InternalError);
}

TEST_F(AccountFixture, AMonitorLeftFromAnEarlierSessionFailsTheCompletion) {
    host.pingRuleMonitor = true;
    ASSERT_TRUE(controller->startLogin(kEmail, kPassword, true));
    EXPECT_FALSE(finished());
    EXPECT_EQ(lastMessage(), "Ping rule monitor has been already created");
    EXPECT_FALSE(controller->hasSavedCredentials());
    auto api = host.base->api();
    std::atomic<bool> stopped{false};
    EXPECT_TRUE(waitFor(
        [&] {
            host.base->run_in_io_thread([&] { stopped = api->get_stop_flag().is_stop_requested(); });
            return stopped.load();
        },
        5000));
}

} // namespace
} // namespace account_test

namespace account_test {
namespace {

// The continent lookup a sign-in starts runs on the thread pool and may end after its controller is gone: its
// result is then dropped, without touching the controller from the worker thread.
TEST_F(AccountFixture, ContinentLookupEndingAfterItsControllerIsGoneIsDropped) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore gate;
    pool->start([&gate] { gate.acquire(); });
    const bool signedIn = controller->startLogin(kEmail, kPassword, false) && finished();
    auto account = host.account();
    controller.reset();
    gate.release();
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(signedIn);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->continent, 0);
}

TEST_F(AccountFixture, IspContractIsMarkedUpdatedOnceAfterItChanges) {
    auto signIn = [&]() -> std::optional<tarnova::IspContract> {
        const int before = succeeded->count();
        EXPECT_TRUE(controller->startLogin(kEmail, kPassword, false));
        EXPECT_TRUE(finished(before, failed->count())) << lastMessage().toStdString();
        auto contract = host.account()->ispContract;
        restart();
        return contract;
    };
    accounts.set_isp_contract(kEmail, "Fibre Plus", "https://img.example/fibre.png");
    auto first = signIn();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->updated);
    EXPECT_EQ(first->imageUrl, "https://img.example/fibre.png");
    EXPECT_EQ(host.store->ispContract.name.read().toString(), "Fibre Plus");
    auto second = signIn();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->updated);
    // A sign-in without a contract leaves the stored name for the next one.
    accounts.set_isp_contract(kEmail, "", "");
    EXPECT_FALSE(signIn());
    EXPECT_EQ(host.store->ispContract.name.read().toString(), "Fibre Plus");
    accounts.set_isp_contract(kEmail, "Cable", "");
    auto changed = signIn();
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->updated);
}

TEST_F(AccountFixture, RemotePingsSwapADataCentresListWholeAndSkipUnknownOnes) {
    auto datacenters = std::make_shared<tarnova::Datacenters>();
    DatacenterRecord record;
    record.id = 10;
    auto dc = tarnova::insert_datacenter(*datacenters, record);
    host.setSessionDatacenters(datacenters);
    dc->set_final_server_pings({{101, 50}});
    auto held = dc->final_server_pings();

    auto pings = std::make_shared<libtarnova::RemotePings>();
    {
        libtarnova::AccessGuard<libtarnova::RemotePings::DatacenterToFs>::Mutable table(pings->datacenter_to_fs);
        (*table)[libtarnova::DatacenterID(10)][libtarnova::FinalServerID(101)] = libtarnova::Ping{12};
        (*table)[libtarnova::DatacenterID(10)][libtarnova::FinalServerID(102)] = libtarnova::Ping{30};
        (*table)[libtarnova::DatacenterID(99)][libtarnova::FinalServerID(101)] = libtarnova::Ping{1};
    }
    LoginController::on_remote_pings_received(pings);
    const auto now = dc->final_server_pings();
    EXPECT_EQ(*now, (tarnova::Datacenter::FinalServerPings{{101, 12}, {102, 30}}));
    // A reader that took the list before keeps it unchanged.
    EXPECT_EQ(*held, (tarnova::Datacenter::FinalServerPings{{101, 50}}));
    EXPECT_FALSE(tarnova::find_datacenter(*datacenters, 99));

    // While the library holds the table for writing, the callback refuses to read it.
    libtarnova::AccessGuard<libtarnova::RemotePings::DatacenterToFs>::Mutable writing(pings->datacenter_to_fs);
    EXPECT_THROW(LoginController::on_remote_pings_received(pings), std::logic_error);
}

} // namespace
} // namespace account_test

namespace account_test {
namespace {

TEST_F(AccountFixture, ForwardedSignalsAndSmallInvokables) {
    QSignalSpy loggedOut(controller.get(), &LoginController::loggedOut);
    QSignalSpy updates(controller.get(), &LoginController::checkUpdates);
    controller->logout(true);
    ASSERT_EQ(host.logouts, std::vector<bool>{true});
    emit host.loggedOut();
    ASSERT_EQ(loggedOut.count(), 1);
    EXPECT_TRUE(loggedOut.last().at(0).toBool());
    EXPECT_FALSE(loggedOut.last().at(1).toBool());

    emit host.passwordExpired();
    EXPECT_EQ(lastReason(), LoginController::LoginFailureReason::PasswordExpired);
    EXPECT_EQ(lastMessage(), "");
    emit host.checkUpdates(false);
    emit host.checkUpdates(true);
    ASSERT_EQ(updates.count(), 2);
    EXPECT_TRUE(updates.last().at(0).toBool());

    EXPECT_FALSE(controller->isDevMode());
    EXPECT_FALSE(controller->shouldStartMinimized());
    host.options << "minimized";
    EXPECT_TRUE(controller->shouldStartMinimized());
    controller->mainScreenShown();
    controller->mainScreenShown();
    EXPECT_EQ(host.mainScreens, 2);
    controller->onCloseRequested();
    EXPECT_EQ(host.quitRequests, 1);
    EXPECT_FALSE(controller->isLoginInProgress());
}

} // namespace
} // namespace account_test
