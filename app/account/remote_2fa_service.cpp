#include "account/remote_2fa_service.h"

#include "account/account_host.h"
#include "core/log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tarnova {

Remote2FAService::Remote2FAService(QObject* parent) : QObject(parent) {
    endpoints = []() {
        auto* host = AccountHost::instance();
        return host != nullptr ? host->webServiceUrls() : QStringList();
    };
}

void Remote2FAService::resendCode(const QString& email, const QString& hwid) {
    QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("hwid"), hwid}};
    startRequest(resendPath, QJsonDocument(body).toJson(QJsonDocument::Compact), 2);
}

void Remote2FAService::verifyCode(const QString& email, const QString& hwid, const QString& code) {
    QJsonObject body{{QStringLiteral("code"), code}, {QStringLiteral("email"), email}, {QStringLiteral("hwid"), hwid}};
    startRequest(verifyPath, QJsonDocument(body).toJson(QJsonDocument::Compact), 1);
}

void Remote2FAService::startRequest(const char* path, const QByteArray& body, int operation) {
    if (pending_ != 0) {
        logWarning("[Remote2FAService] Cannot start a new request, another operation is pending");
        return;
    }
    const QStringList bases = endpoints ? endpoints() : QStringList();
    if (bases.isEmpty()) {
        // Without an endpoint nothing can be sent: the caller hears of it instead of waiting for ever.
        logError("[Remote2FAService] request failed: WS Endpoints not defined");
        QMetaObject::invokeMethod(
            this, [this, operation]() { report(operation, false, InternalError); }, Qt::QueuedConnection);
        return;
    }
    pending_ = operation;
    manager_ = new QNetworkAccessManager(this);
    manager_->setTransferTimeout(transferTimeoutMs);
    connect(manager_, &QNetworkAccessManager::finished, this, &Remote2FAService::onFinished);
    QNetworkRequest request(QUrl(bases.front() + QString::fromLatin1(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    manager_->post(request, body);
}

void Remote2FAService::onFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (manager_ != nullptr) {
        manager_->deleteLater();
        manager_ = nullptr;
    }
    const int operation = pending_;
    pending_ = 0;
    if (reply->error() != QNetworkReply::NoError) {
        logError("[Remote2FAService] request failed: " + reply->errorString().toStdString());
        report(operation, false, InternalError);
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    if (!document.isObject() || !document.object().value(QStringLiteral("success")).isBool()) {
        logError("[Remote2FAService] reply malformed");
        report(operation, false, InternalError);
        return;
    }
    const QJsonObject answer = document.object();
    if (answer.value(QStringLiteral("success")).toBool()) {
        report(operation, true, None);
        return;
    }
    const QString code = answer.value(QStringLiteral("error_code")).toString();
    TwoFAError error = Unknown;
    for (int i = 0; i < 4; ++i) {
        if (code == QLatin1String(errorCodes[i])) {
            error = static_cast<TwoFAError>(i + 1);
            break;
        }
    }
    report(operation, false, error);
}

void Remote2FAService::report(int operation, bool success, TwoFAError error) {
    if (operation == 1) {
        emit trustResult(success, error);
    } else {
        emit resendResult(success, error);
    }
}

} // namespace tarnova
