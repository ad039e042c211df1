#include "account_fixture.h"

#include "account/recaptcha_flow.h"

#include <QTcpSocket>

namespace account_test {
namespace {

using Reason = LoginController::LoginFailureReason;
using ResendError = LoginController::TwoFactorResendError;

TEST_F(AccountFixture, TwoFactorWrongCodeCooldownResendAndRightCodeCompleteTheSameSignIn) {
    accounts.require_two_factor(kEmail, "424242");
    QSignalSpy resent(controller.get(), &LoginController::twoFactorResendResult);
    ASSERT_TRUE(controller->startLogin(kEmail, kPassword, true));
    EXPECT_FALSE(finished());
    EXPECT_EQ(lastReason(), Reason::TwoFactorAuthRequired);
    EXPECT_EQ(lastMessage(), AccountService::two_factor_required_id);
    EXPECT_EQ(accounts.codes_sent(kEmail), 1);

    controller->verifyTwoFactor("000000");
    ASSERT_TRUE(waitFor([&] { return failed->count() == 2; }));
    EXPECT_EQ(lastReason(), Reason::TwoFactorCodeInvalid);
    EXPECT_EQ(lastMessage(), "");

    // Asked again at once: the service refuses while its cooldown runs.
    controller->resendTwoFactorCode();
    ASSERT_TRUE(waitFor([&] { return resent.count() == 1; }));
    EXPECT_FALSE(resent.last().at(0).toBool());
    EXPECT_EQ(resent.last().at(1).value<ResendError>(), ResendError::OnCooldown);
    EXPECT_EQ(controller->loginStatus(), "Please wait before requesting another code.");

    accounts.set_resend_cooldown(std::chrono::milliseconds(0));
    controller->resendTwoFactorCode();
    ASSERT_TRUE(waitFor([&] { return resent.count() == 2; }));
    EXPECT_TRUE(resent.last().at(0).toBool());
    EXPECT_EQ(controller->loginStatus(), "A new code has been sent to your email.");
    EXPECT_EQ(accounts.codes_sent(kEmail), 2);

    // The two requests of one kind never overlap: a second one while the first runs is refused silently.
    controller->verifyTwoFactor("111111");
    controller->verifyTwoFactor("222222");
    ASSERT_TRUE(waitFor([&] { return failed->count() == 3; }));
    EXPECT_EQ(service.requests_for(AccountService::verify_target).size(), 2u);

    // The right code trusts this machine and repeats the kept sign-in, which then succeeds.
    controller->verifyTwoFactor("424242");
    ASSERT_TRUE(waitFor([&] { return succeeded->count() == 1; })) << lastMessage().toStdString();
    EXPECT_TRUE(accounts.trusted(kEmail, host.account()->hardwareId));
    EXPECT_TRUE(controller->hasSavedCredentials()) << "the repetition keeps the attempt's flags";
    const auto verify = service.requests_for(AccountService::verify_target).back();
    EXPECT_EQ(verify.body,
              R"({"code":"424242","email":"player@example.com","hwid":")" + host.account()->hardwareId + R"("})");
}

TEST_F(AccountFixture, TwoFactorRequestsFailInsteadOfStayingPending) {
    QSignalSpy resent(controller.get(), &LoginController::twoFactorResendResult);
    // No endpoint known yet (no sign-in has ranked them).
    host.urls.clear();
    controller->resendTwoFactorCode();
    ASSERT_TRUE(waitFor([&] { return resent.count() == 1; }));
    EXPECT_EQ(resent.last().at(1).value<ResendError>(), ResendError::InternalError);

    // A failing service and a malformed answer are internal errors; the service object is free again after each.
    host.urls << QStringLiteral("https://localhost:%1").arg(service.port());
    accounts.fail_two_factor_requests(500);
    controller->verifyTwoFactor("1");
    ASSERT_TRUE(waitFor([&] { return failed->count() == 1; }));
    EXPECT_EQ(lastReason(), Reason::InternalError);
    accounts.fail_two_factor_requests(0);
    tarnova_test_service::Fault malformed;
    malformed.set_target(AccountService::resend_target);
    malformed.set_status(200);
    malformed.set_body(R"({"success":"yes"})");
    service.add_fault(malformed);
    controller->resendTwoFactorCode();
    ASSERT_TRUE(waitFor([&] { return resent.count() == 2; }));
    EXPECT_EQ(resent.last().at(1).value<ResendError>(), ResendError::InternalError);
    EXPECT_TRUE(logCapture()->contains(tarnova::Log::Error, "[Remote2FAService] reply malformed"));
}

// One HTTP exchange with the local page server, the request written in the given pieces.
QByteArray exchange(quint16 port, const std::vector<QByteArray>& pieces) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000)) {
        return "no connection";
    }
    for (const auto& piece : pieces) {
        socket.write(piece);
        socket.flush();
        waitFor([] { return false; }, 20);
    }
    QByteArray answer;
    waitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        3000);
    answer += socket.readAll();
    return answer;
}

TEST_F(AccountFixture, RecaptchaPageServesThePageAndTakesOnlyItsOwnCallback) {
    QSignalSpy startedSpy(controller.get(), &LoginController::recaptchaStarted);
    auto* flow = controller->recaptchaFlow();
    QSignalSpy tokens(flow, &tarnova::RecaptchaFlow::finished);
    ASSERT_TRUE(controller->startRecaptcha());
    ASSERT_EQ(startedSpy.count(), 1);
    const quint16 port = flow->port();
    EXPECT_EQ(startedSpy.last().at(0).toString(), QStringLiteral("http://localhost:%1/recaptcha.html").arg(port));

    // The request arrives in three pieces and is answered once, whole, then the connection is closed.
    const QByteArray page = exchange(port, {"GET /recaptcha.html?x=1 HT", "TP/1.1\r\nHost: localhost\r\n", "\r\n"});
    ASSERT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n")) << page.left(200).toStdString();
    const QByteArray body = page.mid(page.indexOf("\r\n\r\n") + 4);
    EXPECT_TRUE(page.contains("Content-Length: " + QByteArray::number(body.size()) + "\r\n"));
    EXPECT_FALSE(body.contains("{{"));
    EXPECT_TRUE(body.contains("http://localhost:" + QByteArray::number(port) + "/callback"));
    EXPECT_TRUE(body.contains("'sitekey': '6Lc-placeholder_site-key'"));
    EXPECT_TRUE(body.contains(flow->state().toUtf8()));

    EXPECT_TRUE(exchange(port, {"POST /logo.png HTTP/1.1\r\n\r\n"}).contains("Content-Type: image/png"));
    EXPECT_EQ(exchange(port, {"GET /RECAPTCHA.HTML HTTP/1.1\r\n\r\n"}), "HTTP/1.1 404 Not Found\r\n\r\n");

    // A site key that could break out of the script is not put into the page.
    host.siteKey = QStringLiteral("x'});alert(1);//");
    EXPECT_FALSE(exchange(port, {"GET /recaptcha.html HTTP/1.1\r\n\r\n"}).contains("alert"));

    // Without this flow's random value a token is refused; with it, the decoded token is taken once.
    EXPECT_TRUE(exchange(port, {"GET /callback?token=stolen HTTP/1.1\r\n\r\n"}).startsWith("HTTP/1.1 403"));
    const QByteArray callback = "GET /callback?state=" + flow->state().toUtf8() + "&token=a%2Bb%26c HTTP/1.1\r\n\r\n";
    EXPECT_EQ(exchange(port, {callback}), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(waitFor([&] { return tokens.count() == 1; }));
    EXPECT_EQ(tokens.last().at(0).toString(), "a+b&c");
    EXPECT_EQ(exchange(port, {callback}), "HTTP/1.1 200 OK\r\n\r\n");
    waitFor([] { return false; }, 50);
    EXPECT_EQ(tokens.count(), 1);

    // A new start replaces the server; the old port no longer answers.
    ASSERT_TRUE(controller->startRecaptcha());
    EXPECT_NE(flow->port(), port);
    EXPECT_EQ(exchange(port, {"GET /recaptcha.html HTTP/1.1\r\n\r\n"}), "no connection");
    controller->stopRecaptcha();
}

TEST_F(AccountFixture, RecaptchaDemandIsAnsweredAndTheKeptSignInRepeatedEvenTwice) {
    accounts.require_recaptcha(kEmail, "solved-2");
    QSignalSpy startedSpy(controller.get(), &LoginController::recaptchaStarted);
    ASSERT_TRUE(controller->startLogin(kEmail, kPassword, true));
    EXPECT_FALSE(finished());
    EXPECT_EQ(lastReason(), Reason::RecaptchaRequired);
    ASSERT_EQ(startedSpy.count(), 1) << "the completion opens the page itself";

    auto answer = [&](const QByteArray& token) {
        auto* flow = controller->recaptchaFlow();
        return exchange(flow->port(),
                        {"GET /callback?state=" + flow->state().toUtf8() + "&token=" + token + " HTTP/1.1\r\n\r\n"});
    };
    // A first, wrong token: the service demands the reCAPTCHA again, and that second demand can be answered.
    answer("solved-1");
    ASSERT_TRUE(waitFor([&] { return failed->count() == 2; }));
    EXPECT_EQ(lastReason(), Reason::RecaptchaRequired);
    ASSERT_EQ(startedSpy.count(), 2);
    answer("solved-2");
    ASSERT_TRUE(waitFor([&] { return succeeded->count() == 1; })) << lastMessage().toStdString();
    const auto requests = signInRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests.back().google_recaptcha_token(), "solved-2");
    EXPECT_EQ(requests.back().email(), kEmail);
}

} // namespace
} // namespace account_test
