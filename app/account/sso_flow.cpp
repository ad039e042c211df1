#include "account/sso_flow.h"

#include "account/account_host.h"
#include "account/browser_opener.h"
#include "account/digest.h"
#include "account/http_request_reader.h"
#include "account/loopback_http_server.h"
#include "core/log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <boost/format.hpp>

namespace tarnova {

namespace {

QString randomUrlSafe(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i) {
        raw[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QString pkceChallenge(const QString& verifier) {
    return QString::fromLatin1(digestBytes(Sha256, verifier.toLatin1())
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

SsoFlow::SsoFlow(QObject* parent) : QObject(parent) {
    // Every error report stops the running sign-in before anyone else hears of it.
    connect(this, &SsoFlow::errorOccurred, this, &SsoFlow::stop, Qt::DirectConnection);
}

SsoFlow::~SsoFlow() = default;

QString SsoFlow::redirectUri() const {
    return server_ != nullptr ? QStringLiteral("http://127.0.0.1:%1/callback").arg(server_->port()) : QString();
}

bool SsoFlow::start(Provider provider) {
    if (server_ != nullptr) {
        stop();
    }
    provider_ = provider;
    auto* host = AccountHost::instance();
    const SsoProviderSettings settings = host != nullptr ? host->ssoProvider(provider) : SsoProviderSettings{};

    server_ = new LoopbackHttpServer(
        [this](const std::string&, const std::string& target) { return handleRequest(target); }, this);
    if (!server_->listen(redirectPort)) {
        const QString reason = server_->errorString();
        logErrorFormat(boost::format("[OAuth2] Cannot listen for the redirect on port %1%: %2%") % redirectPort %
                       reason.toStdString());
        emit errorOccurred(tr("Unable to start local server"));
        emit finished(provider_, QString());
        return false;
    }
    network_ = new QNetworkAccessManager(this);
    network_->setTransferTimeout(30000);
    timeout_ = new QTimer(this);
    timeout_->setSingleShot(true);
    connect(timeout_, &QTimer::timeout, this,
            [this]() { onServerError(QStringLiteral("timeout"), tr("Sign-in timed out"), {}); });
    timeout_->start(timeoutMs);

    state_ = randomUrlSafe(24);
    verifier_ = randomUrlSafe(48);
    tokenUrl_ = settings.accessTokenUrl;
    clientId_ = settings.clientId;
    clientSecret_ = settings.clientSecret;
    codeReceived_ = false;

    QUrl authorization = settings.authorizationUrl;
    QUrlQuery query(authorization);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), clientId_);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri());
    query.addQueryItem(QStringLiteral("scope"), settings.scope);
    query.addQueryItem(QStringLiteral("state"), state_);
    query.addQueryItem(QStringLiteral("code_challenge"), pkceChallenge(verifier_));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    authorization.setQuery(query);

    logDebug("[OAuth2] Start authentication flow");
    if (!openInBrowser(authorization)) {
        logError("[OAuth2] Cannot open the sign-in page in the browser");
    }
    return true;
}

void SsoFlow::stop() {
    if (server_ == nullptr) {
        return;
    }
    logDebug("[OAuth2] Stop flow");
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
    if (network_ != nullptr) {
        network_->deleteLater();
        network_ = nullptr;
    }
    if (timeout_ != nullptr) {
        timeout_->stop();
        timeout_->deleteLater();
        timeout_ = nullptr;
    }
    verifier_.clear();
    state_.clear();
}

QByteArray SsoFlow::handleRequest(const std::string& target) {
    if (targetPath(target) != "/callback") {
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    }
    // The state ties the redirect to the page this flow opened; anything else is not an answer to it.
    if (codeReceived_ || state_.isEmpty() || queryItem(target, "state") != state_.toStdString()) {
        return httpResponse("Invalid request", "text/plain", 400, "Bad Request");
    }
    const QString error = QString::fromStdString(queryItem(target, "error"));
    if (!error.isEmpty()) {
        const QString description = QString::fromStdString(queryItem(target, "error_description"));
        const QString uri = QString::fromStdString(queryItem(target, "error_uri"));
        QMetaObject::invokeMethod(
            this, [this, error, description, uri]() { onServerError(error, description, uri); }, Qt::QueuedConnection);
        return httpResponse(
            tr("Authentication failed. You may close this page and go back to the Tarnova app").toUtf8(),
            "text/plain; charset=utf-8");
    }
    const QString code = QString::fromStdString(queryItem(target, "code"));
    if (code.isEmpty()) {
        return httpResponse("Invalid request", "text/plain", 400, "Bad Request");
    }
    codeReceived_ = true;
    QMetaObject::invokeMethod(
        this, [this, code]() { exchangeCode(code); }, Qt::QueuedConnection);
    return httpResponse(
        tr("Authentication successful. You may close this page and go back to the Tarnova app").toUtf8(),
        "text/plain; charset=utf-8");
}

void SsoFlow::exchangeCode(const QString& code) {
    if (network_ == nullptr) {
        return;
    }
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code);
    form.addQueryItem(QStringLiteral("redirect_uri"), redirectUri());
    form.addQueryItem(QStringLiteral("client_id"), clientId_);
    form.addQueryItem(QStringLiteral("code_verifier"), verifier_);
    if (!clientSecret_.isEmpty()) {
        form.addQueryItem(QStringLiteral("client_secret"), clientSecret_);
    }
    QNetworkRequest request(tokenUrl_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = network_->post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { onTokenReply(reply); });
}

void SsoFlow::onTokenReply(QNetworkReply* reply) {
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    if (reply->error() != QNetworkReply::NoError) {
        const QString error = answer.value(QStringLiteral("error")).toString();
        onServerError(error.isEmpty() ? QStringLiteral("token_request_failed") : error,
                      answer.value(QStringLiteral("error_description")).toString(reply->errorString()),
                      reply->url().toString());
        return;
    }
    const QString token = answer.value(QStringLiteral("access_token")).toString();
    if (token.isEmpty()) {
        onServerError(QStringLiteral("invalid_token_response"), tr("The provider sent no access token"),
                      reply->url().toString());
        return;
    }
    onGranted(token);
}

void SsoFlow::onGranted(const QString& token) {
    stop();
    emit finished(provider_, token);
}

void SsoFlow::onServerError(const QString& error, const QString& description, const QString& uri) {
    if (isLogEnabled()) {
        logErrorFormat(boost::format("[OAuth2] Error: %1% - %2% - %3%") % error.toStdString() %
                       description.toStdString() % uri.toStdString());
    }
    emit errorOccurred(error);
    emit finished(provider_, QString());
}

} // namespace tarnova
