#include "account_fixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QUrlQuery>

namespace account_test {
namespace {

using Reason = LoginController::LoginFailureReason;

// What the browser does with the provider's page: the user signs in there, the provider redirects to the
// client's loopback address, and the browser follows. Returns the redirect's answer.
QByteArray actAsBrowser(const QUrl& authorization) {
    QNetworkAccessManager browser;
    QNetworkRequest request(authorization);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = browser.get(request);
    waitFor([&] { return reply->isFinished(); }, 10000);
    const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
    reply->deleteLater();
    if (!location.isValid()) {
        return "no redirect: " + reply->readAll();
    }
    QNetworkReply* back = browser.get(QNetworkRequest(location));
    waitFor([&] { return back->isFinished(); }, 10000);
    back->deleteLater();
    return back->readAll();
}

class SsoTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        controller->ssoFlow()->redirectPort = 0;
    }
};

TEST_F(SsoTest, GoogleSignInThroughTheLoopbackProviderSavesTheServiceToken) {
    host.store->user.email.write(kEmail);
    host.store->user.auth_token_enc2.write(QByteArray("saved"));
    accounts.idp_sign_in_as("social@example.com");
    ASSERT_TRUE(controller->startGoogleAuth());
    ASSERT_EQ(opened.size(), 1);
    const QUrl page = opened.front();
    const QUrlQuery query(page);
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(query.queryItemValue("client_id"), "test-client");
    EXPECT_TRUE(query.queryItemValue("redirect_uri").startsWith("http://127.0.0.1:"));
    EXPECT_EQ(controller->ssoFlow()->redirectUri(), query.queryItemValue("redirect_uri", QUrl::FullyDecoded));

    const QByteArray shown = actAsBrowser(page);
    EXPECT_EQ(shown, "Authentication successful. You may close this page and go back to the Tarnova app");
    ASSERT_TRUE(finished()) << lastMessage().toStdString();
    EXPECT_FALSE(controller->ssoFlow()->isRunning());
    EXPECT_EQ(accounts.idp_tokens_issued(), 1u);
    const auto requests = signInRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].auth_method(), proto::AuthRequest::AUTH_METHOD_GOOGLE_OAUTH);
    EXPECT_EQ(host.account()->email, "social@example.com") << "learnt from the service's answer";
    EXPECT_GE(host.raised, 1);

    // A single sign-on forgets the saved password and keeps the service's token, protected.
    EXPECT_TRUE(host.store->user.email.read().toString().isEmpty());
    EXPECT_TRUE(host.store->user.auth_token_enc2.read().toByteArray().isEmpty());
    EXPECT_TRUE(controller->hasSavedCredentials());
    EXPECT_FALSE(databaseBytes().contains("service-token-social"));

    // The next run signs in with that token.
    restart();
    service.clear_log();
    ASSERT_TRUE(controller->startAutoLogin());
    ASSERT_TRUE(finished()) << lastMessage().toStdString();
    ASSERT_EQ(signInRequests().size(), 1u);
    EXPECT_EQ(signInRequests()[0].authentication_token(), "service-token-social");

    // The account link opens the portal's sign-in page and never puts a token into an address.
    opened.clear();
    controller->startLinkSSOAccount();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().toString(), "https://portal.example.invalid/login");
}

TEST_F(SsoTest, SingleSignOnThatAsksForACodeCompletesAsTheSameSingleSignOn) {
    accounts.idp_sign_in_as("social@example.com");
    accounts.require_two_factor("social@example.com", "777");
    ASSERT_TRUE(controller->startDiscordAuth());
    actAsBrowser(opened.front());
    EXPECT_FALSE(finished());
    EXPECT_EQ(lastReason(), Reason::TwoFactorAuthRequired);
    host.urls << QStringLiteral("https://localhost:%1").arg(service.port());
    controller->verifyTwoFactor("777");
    ASSERT_TRUE(waitFor([&] { return succeeded->count() == 1; })) << lastMessage().toStdString();
    const auto requests = signInRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].auth_method(), proto::AuthRequest::AUTH_METHOD_DISCORD_OAUTH);
    EXPECT_EQ(requests[1].discord_account_credential(), requests[0].discord_account_credential());
    EXPECT_EQ(host.account()->email, "social@example.com");
}

TEST_F(SsoTest, RedirectsWithoutTheFlowsStateProviderErrorsAndATakenPortEndTheFlowCleanly) {
    QSignalSpy errors(controller->ssoFlow(), &tarnova::SsoFlow::errorOccurred);
    QSignalSpy ends(controller->ssoFlow(), &tarnova::SsoFlow::finished);
    ASSERT_TRUE(controller->startGoogleAuth());
    const QUrl redirect(QUrlQuery(opened.front()).queryItemValue("redirect_uri", QUrl::FullyDecoded));
    QNetworkAccessManager browser;
    auto get = [&](const QString& query) {
        QUrl url = redirect;
        url.setQuery(query);
        QNetworkReply* reply = browser.get(QNetworkRequest(url));
        waitFor([&] { return reply->isFinished(); }, 5000);
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    // Another program's request with a guessed state is refused and the flow goes on waiting.
    EXPECT_EQ(get("code=forged&state=guess"), 400);
    EXPECT_TRUE(controller->ssoFlow()->isRunning());
    EXPECT_EQ(ends.count(), 0);

    const QString state = QUrlQuery(opened.front()).queryItemValue("state");
    EXPECT_EQ(get("error=access_denied&error_description=no&state=" + state), 200);
    ASSERT_TRUE(waitFor([&] { return ends.count() == 1; }));
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().at(0).toString(), "access_denied");
    EXPECT_TRUE(ends.first().at(1).toString().isEmpty());
    EXPECT_FALSE(controller->ssoFlow()->isRunning());
    EXPECT_TRUE(logCapture()->contains(tarnova::Log::Error, "[OAuth2] Error: access_denied - no - "));
    EXPECT_EQ(host.snackbars.size(), 1);

    // A sign-in abandoned in the browser ends after its time-out.
    controller->ssoFlow()->timeoutMs = 50;
    ASSERT_TRUE(controller->startGoogleAuth());
    ASSERT_TRUE(waitFor([&] { return ends.count() == 2; }, 3000));
    EXPECT_FALSE(controller->ssoFlow()->isRunning());

    // The redirect port taken by another program: reported, not left waiting.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    controller->ssoFlow()->redirectPort = squatter.serverPort();
    EXPECT_FALSE(controller->startGoogleAuth());
    EXPECT_EQ(errors.count(), 3);
    EXPECT_FALSE(controller->ssoFlow()->isRunning());
}

} // namespace
} // namespace account_test
