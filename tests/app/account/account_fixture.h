#pragma once

// A host standing where the application object stands, a real client base on its I/O thread pointed at the
// local test service over TLS, a real settings storage in a temporary folder, and a login controller.

#include "account/account_host.h"
#include "account/browser_opener.h"
#include "account/login_controller.h"
#include "core/client_base.h"
#include "core/disk_storage.h"
#include "core/log.h"

#include "platform/data_protection/data_protection.h"

#include "service/account/account_service.h"
#include "service/test_web_service.h"
#include "support/initial_data_builder.h"

#include <libtarnova/api.h>
#include <libtarnova/startup_options.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace account_test {

using tarnova::LoginController;
using tarnova_test_service::AccountService;
using tarnova_test_service::TestWebService;
namespace proto = Tarnova_WebService_Protocol_L2;

inline constexpr const char* kEmail = "player@example.com";
inline constexpr const char* kPassword = "correct horse battery";
inline constexpr const char* kToken = "service-token-1";

class CaptureLog : public tarnova::Log::Writer {
public:
    void write(tarnova::Log::Level level, std::string_view text) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(level, std::string(text));
    }
    void clear() {
        std::lock_guard lock(mutex);
        lines.clear();
    }
    bool contains(tarnova::Log::Level level, const std::string& text) {
        std::lock_guard lock(mutex);
        for (const auto& [l, t] : lines) {
            if (l == level && t == text) {
                return true;
            }
        }
        return false;
    }
    bool anyContains(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const auto& line : lines) {
            if (line.second.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::mutex mutex;
    std::vector<std::pair<tarnova::Log::Level, std::string>> lines;
};

inline std::shared_ptr<CaptureLog> logCapture() {
    static auto log = std::make_shared<CaptureLog>();
    return log;
}

inline void trustTestAuthority() {
    const auto& authority = tarnova_test_service::TestCertificateAuthority::shared();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(authority.certificate_pem())));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

inline bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class TestHost : public tarnova::AccountHost {
public:
    std::shared_ptr<tarnova::ClientBase> clientBase() const override { return base; }
    tarnova::DiskStorage* storage() const override { return store; }
    std::shared_ptr<tarnova::Account> account() const override { return currentAccount; }
    void setAccount(std::shared_ptr<tarnova::Account> account) override { currentAccount = std::move(account); }
    tarnova::AppStatus status() const override { return appStatus.load(); }
    void setStatus(tarnova::AppStatus status) override {
        if (appStatus.exchange(status) != status) {
            emit statusChanged(status);
        }
    }
    void showError(const QString& title, const QString& text) override { errors << title + ": " + text; }
    void showSnackbar(const QString& title, const QString& text, const QString& severity) override {
        snackbars << title + ": " + text + " (" + severity + ")";
    }
    QNetworkInformation* networkInformation() const override { return nullptr; }
    void setWebServiceUrls(const libtarnova::PingedWebServices& pinged) override {
        urls.clear();
        for (const auto& endpoint : pinged) {
            urls << QStringLiteral("https://%1:%2").arg(QString::fromStdString(endpoint.host)).arg(endpoint.port);
        }
    }
    QStringList webServiceUrls() const override { return urls; }
    void setSessionDatacenters(std::shared_ptr<tarnova::Datacenters> d) override { std::atomic_store(&datacenters, d); }
    std::shared_ptr<tarnova::Datacenters> sessionDatacenters() const override { return std::atomic_load(&datacenters); }
    void setSessionIpGroups(std::shared_ptr<tarnova::IpGroupMap> groups) override {
        std::atomic_store(&ipGroups, groups);
    }
    bool createPingRuleMonitor(const std::optional<AuthenticationPingRule>& rule) override {
        if (pingRuleMonitor) {
            return false;
        }
        pingRuleMonitor = true;
        pingRule = rule;
        return true;
    }
    void onLoggedIn(const QString& id) override {
        session = id;
        emit loggedIn();
    }
    QString sessionId() const override { return session; }
    bool isDiagnosticsConnected() const override { return diagnosticsConnected; }
    void sendDiagnostics(const char* kind, const QJsonObject& object) override {
        diagnostics.emplace_back(kind, object);
    }
    bool lookupPublicAddress(QObject* context, std::function<void(bool, tarnova::PublicAddressInfo)> done) override {
        ++lookups;
        if (!lookupResult) {
            return false;
        }
        QPointer<QObject> guard(context);
        auto result = *lookupResult;
        QTimer::singleShot(0, context, [guard, done, result]() {
            if (guard) {
                done(result.first, result.second);
            }
        });
        return true;
    }
    bool trackAnalyticsEvent(const QString& name) override {
        events << name;
        return true;
    }
    QString recaptchaSiteKey() const override { return siteKey; }
    bool isStaging() const override { return false; }
    QString portalAddress() const override { return QStringLiteral("https://portal.example.invalid"); }
    tarnova::SsoProviderSettings ssoProvider(int provider) const override { return sso[provider == 1 ? 1 : 0]; }
    void bringMainWindowToFront() override { ++raised; }
    bool quitRequested() const override { return quitting; }
    void requestQuit(bool) override { ++quitRequests; }
    void logout(bool flush) override { logouts.push_back(flush); }
    bool isOptionSet(const char* name) const override { return options.contains(QString::fromLatin1(name)); }
    void notifyMainScreenShown() override { ++mainScreens; }
    void fillStartupOptions(libtarnova::StartupOptions& o) const override {
        o.client_version = "5.21.3";
        o.user_agent = "desktop-client/5.21.3";
        o.language = "en";
    }

    std::shared_ptr<tarnova::ClientBase> base;
    tarnova::DiskStorage* store = nullptr;
    std::shared_ptr<tarnova::Account> currentAccount;
    std::atomic<tarnova::AppStatus> appStatus{tarnova::AppStatus::started};
    QStringList errors, snackbars, urls, events, options;
    std::shared_ptr<tarnova::Datacenters> datacenters;
    std::shared_ptr<tarnova::IpGroupMap> ipGroups;
    bool pingRuleMonitor = false;
    std::optional<AuthenticationPingRule> pingRule;
    QString session;
    bool diagnosticsConnected = false;
    std::vector<std::pair<std::string, QJsonObject>> diagnostics;
    QString siteKey = QStringLiteral("6Lc-placeholder_site-key");
    tarnova::SsoProviderSettings sso[2];
    int raised = 0, quitRequests = 0, mainScreens = 0;
    bool quitting = false;
    std::vector<bool> logouts;
    int lookups = 0;
    std::optional<std::pair<bool, tarnova::PublicAddressInfo>> lookupResult;
};

inline tarnova_test_service::Scenario accountScenario() {
    tarnova_test_service::Scenario scenario;
    auto* account = scenario.add_accounts();
    account->set_email(kEmail);
    account->set_password(kPassword);
    account->set_authentication_token(kToken);
    account->set_session_id("session-77");
    auto* user = account->mutable_user();
    user->set_id(77);
    user->set_country("Germany");
    user->set_country_code("DE");
    user->set_city("Berlin");
    user->set_region("BE");
    user->set_asn("AS3320");
    user->set_isp("Telekom");
    user->set_ip("127.0.0.1");
    auto* social = scenario.add_accounts();
    social->set_email("social@example.com");
    social->set_password("unused password");
    social->set_authentication_token("service-token-social");
    return scenario;
}

inline std::string accountReply(const std::string& token = kToken) {
    return R"({"token":")" + token +
           R"(","requirePasswordChange":false,"user":{"affiliateId":12,"clientId":3456,"subscription":{"billingCycle":"monthly","productName":"Tarnova Pro","productType":"subscription","autoRenew":true,"origin":"prepaid-discord"},"contextualFlags":{"hasRedeemedDiscordPrepaid":true}}})";
}

class AccountFixture : public ::testing::Test {
protected:
    void SetUp() override {
        logCapture()->clear();
        tarnova_test::InitialDataBuilder data;
        data.add_city(1, "Frankfurt", "DE");
        data.add_datacenter(10, 1, {{"10.0.0.0", 8}});
        data.add_final(101);
        data.add_app(1, {101});
        data.add_bridge(1);
        data.add_fs_to_bridge(101, 1, 10);
        service.set_initial_data(data.serialize());
        accounts.set_account_reply(kEmail, accountReply());
        accounts.set_account_reply("social@example.com", accountReply("service-token-social"));
        ASSERT_TRUE(folder.isValid());
        openStorage();
        protection = std::make_shared<tarnova::platform::DataProtection>(
            folder.filePath("protection.key").toStdString(), tarnova::platform::DataProtection::Binding{1000, "m-1"});
        host.sso[1] = {QUrl(QString::fromStdString(accounts.idp_base() + AccountService::authorize_path)),
                       QUrl(QString::fromStdString(accounts.idp_base() + AccountService::token_path)),
                       QStringLiteral("test-client"), QString(), QStringLiteral("openid email")};
        host.sso[0] = host.sso[1];
        tarnova::AccountHost::install(&host);
        tarnova::setBrowserOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
        startClientBase();
        makeController();
    }

    void TearDown() override {
        controller.reset();
        stopClientBase();
        tarnova::setBrowserOpener({});
        tarnova::AccountHost::install(nullptr);
        delete host.store;
        host.store = nullptr;
    }

    void openStorage() {
        delete host.store;
        host.store = new tarnova::DiskStorage();
        QString error;
        ASSERT_TRUE(host.store->open(QDir(folder.path()), error)) << error.toStdString();
        host.store->user.email.setCacheEnabled(false);
        host.store->user.auth_token_enc2.setCacheEnabled(false);
        host.store->user.jwt_token.setCacheEnabled(false);
    }

    void startClientBase() {
        tarnova::CommandLineInterface options;
        options.ws = "localhost:" + std::to_string(service.port());
        host.base = std::make_shared<tarnova::ClientBase>();
        ASSERT_TRUE(host.base->init(options));
    }

    void stopClientBase() {
        if (host.base) {
            host.base->join();
            host.base.reset();
        }
    }

    // A new run of the program: the controller and client base of the last one end, the storage stays.
    void restart() {
        controller.reset();
        stopClientBase();
        host.pingRuleMonitor = false;
        host.currentAccount.reset();
        openStorage();
        startClientBase();
        makeController();
    }

    void makeController() {
        controller = std::make_unique<LoginController>();
        controller->setDataProtection(protection);
        controller->progressIntervalMs = 20;
        succeeded = std::make_unique<QSignalSpy>(controller.get(), &LoginController::loginSuccessful);
        failed = std::make_unique<QSignalSpy>(controller.get(), &LoginController::loginFailed);
    }

    // Waits for the attempt to end; true on success.
    bool finished(int before_success = -1, int before_failed = -1) {
        const int s = before_success < 0 ? 0 : before_success;
        const int f = before_failed < 0 ? 0 : before_failed;
        EXPECT_TRUE(waitFor([&] { return succeeded->count() > s || failed->count() > f; })) << "sign-in did not end";
        return succeeded->count() > s;
    }

    LoginController::LoginFailureReason lastReason() const {
        return failed->last().at(0).value<LoginController::LoginFailureReason>();
    }
    QString lastMessage() const { return failed->last().at(1).toString(); }

    // The bytes of storage.db as they are on disk.
    QByteArray databaseBytes() const {
        QFile file(QDir(folder.path()).filePath("storage.db"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    std::vector<proto::AuthRequest> signInRequests() const {
        std::vector<proto::AuthRequest> out;
        for (const auto& request : service.requests_for("/v2/client/login")) {
            proto::AuthRequest parsed;
            parsed.ParseFromString(request.body);
            out.push_back(parsed);
        }
        return out;
    }

    tarnova_test_service::Scenario scenario = accountScenario();
    TestWebService service{scenario};
    AccountService accounts{service, scenario};
    QTemporaryDir folder;
    TestHost host;
    std::shared_ptr<tarnova::platform::DataProtection> protection;
    std::unique_ptr<LoginController> controller;
    std::unique_ptr<QSignalSpy> succeeded;
    std::unique_ptr<QSignalSpy> failed;
    QList<QUrl> opened;
};

} // namespace account_test
