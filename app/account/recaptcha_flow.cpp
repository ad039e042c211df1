#include "account/recaptcha_flow.h"

#include "account/account_host.h"
#include "account/http_request_reader.h"
#include "account/loopback_http_server.h"
#include "core/log.h"

#include <QFile>
#include <QRandomGenerator>

namespace tarnova {

namespace {

QString randomState() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

} // namespace

RecaptchaFlow::RecaptchaFlow(QObject* parent) : QObject(parent) {
    siteKey = []() {
        auto* host = AccountHost::instance();
        return host != nullptr ? host->recaptchaSiteKey() : QString();
    };
}

RecaptchaFlow::~RecaptchaFlow() = default;

quint16 RecaptchaFlow::port() const {
    return server_ != nullptr ? server_->port() : 0;
}

bool RecaptchaFlow::isValidSiteKey(const QString& key) {
    if (key.size() > 100) {
        return false;
    }
    for (QChar c : key) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_')) {
            return false;
        }
    }
    return true;
}

bool RecaptchaFlow::start() {
    if (server_ != nullptr && server_->isListening()) {
        stop();
    }
    server_ = new LoopbackHttpServer(
        [this](const std::string& method, const std::string& target) { return handleRequest(method, target); }, this);
    if (!server_->listen(0)) {
        emit errorOccurred(tr("Unable to start local server"));
        return false;
    }
    callbackHandled_ = false;
    state_ = randomState();
    emit urlReady(QStringLiteral("http://localhost:%1%2").arg(server_->port()).arg(QStringLiteral("/recaptcha.html")));
    return true;
}

void RecaptchaFlow::stop() {
    if (server_ == nullptr) {
        return;
    }
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
}

QByteArray RecaptchaFlow::readAsset(const QString& relativePath, bool textMode) {
    const QString path = QStringLiteral(":/qt/qml/tarnova/") + relativePath;
    QFile file(path);
    if (!file.open(textMode ? QIODevice::ReadOnly | QIODevice::Text : QIODevice::ReadOnly)) {
        if (isLogEnabled()) {
            logError("Recaptcha asset not found at:" + path.toStdString());
        }
        return {};
    }
    return file.readAll();
}

QByteArray RecaptchaFlow::handleRequest(const std::string& /*method*/, const std::string& target) {
    if (startsWith(target, "/recaptcha.html")) {
        QByteArray page = readAsset(QStringLiteral("content/assets/html/recaptcha.html"), true);
        if (page.isEmpty()) {
            return "HTTP/1.1 404 Not Found\r\n\r\nFile not found";
        }
        QString key = siteKey ? siteKey() : QString();
        if (!isValidSiteKey(key)) {
            // The key goes into a script: anything but a key's characters could change what the page runs.
            logError("Recaptcha site key holds characters a site key cannot hold; the page is served without it");
            key.clear();
        }
        page.replace("{{PORT}}", QByteArray::number(server_ != nullptr ? server_->port() : 0));
        page.replace("{{SITEKEY}}", key.toUtf8());
        page.replace("{{STATE}}", state_.toUtf8());
        return httpResponse(page, "text/html");
    }
    if (startsWith(target, "/logo.png")) {
        const QByteArray logo = readAsset(QStringLiteral("content/assets/images/logo-tarnova.png"), false);
        if (logo.isEmpty()) {
            return "HTTP/1.1 404 Not Found\r\n\r\n";
        }
        return httpResponse(logo, "image/png");
    }
    if (startsWith(target, "/callback")) {
        if (callbackHandled_) {
            return "HTTP/1.1 200 OK\r\n\r\n";
        }
        // Only the page this flow served knows the random value: another local program cannot post a token.
        if (queryItem(target, "state") != state_.toStdString()) {
            return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        }
        callbackHandled_ = true;
        const QString token = QString::fromStdString(queryItem(target, "token"));
        QMetaObject::invokeMethod(
            this,
            [this, token]() {
                if (token.isEmpty()) {
                    emit errorOccurred(QStringLiteral("Token not found"));
                } else {
                    emit finished(token);
                }
            },
            Qt::QueuedConnection);
        return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    }
    return "HTTP/1.1 404 Not Found\r\n\r\n";
}

} // namespace tarnova
