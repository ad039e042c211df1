#include "application/app_updater.h"

#include "core/client_base.h"
#include "core/log.h"
#include "core/version.h"

#include <libtarnova/api.h>
#include <libtarnova/plain.h>
#include <libtarnova/webservice.h>

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/asio/io_context.hpp>
#include <boost/format.hpp>

#include <chrono>

namespace tarnova {

namespace {

void collectAnswer(const char* version, const char* url, void* user) {
    auto* response = static_cast<AppUpdaterResponse*>(user);
    if (version != nullptr) {
        response->version = version;
    }
    if (url != nullptr) {
        response->url = url;
    }
}

// The endpoints of a facade that is never started, as the `ws` option leaves them, fastest first.
QStringList rankedEndpoints(const CommandLineInterface& commandLine) {
    auto io = std::make_shared<boost::asio::io_context>();
    auto api = std::make_shared<libtarnova::API>(io);
    QStringList urls;
    if (!api->web_service) {
        return urls;
    }
    if (auto endpoint = ClientBase::parseWebServiceOption(commandLine.ws)) {
        const char* host = endpoint->first.c_str();
        const uint16_t port = endpoint->second;
        api->web_service->set_endpoints__threadsafe(&host, &port, 1);
    }
    for (const auto& endpoint : api->web_service->ping_webservices_and_sort_by_ping__threadsafe()) {
        urls.push_back(QStringLiteral("https://%1:%2").arg(QString::fromStdString(endpoint->host)).arg(endpoint->port));
    }
    return urls;
}

} // namespace

AppUpdater::AppUpdater(const CommandLineInterface* commandLine, QObject* parent)
    : QObject(parent), commandLine_(commandLine != nullptr ? *commandLine : CommandLineInterface{}) {
    qRegisterMetaType<std::optional<AppUpdaterResponse>>();
}

void AppUpdater::startCheck() {
    QPointer<AppUpdater> self(this);
    const CommandLineInterface commandLine = commandLine_;
    (void)QtConcurrent::run(QThreadPool::globalInstance(), [self, commandLine]() {
        QStringList urls;
        try {
            urls = rankedEndpoints(commandLine);
        } catch (const std::exception& e) {
            logError(std::string("[AppUpdater] Cannot rank the endpoints: ") + e.what());
        }
        if (self) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, urls]() {
                    if (self) {
                        self->onEndpointsPinged(urls);
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

QString AppUpdater::checkPath(const QString& version, quint32 nocache) {
    return QStringLiteral("/check_update?os=linux&version=%1&nocache=%2").arg(version).arg(nocache);
}

std::optional<AppUpdaterResponse> AppUpdater::parseAnswer(const QByteArray& body, std::string& error) {
    AppUpdaterResponse response;
    const int code =
        tarnova_parse_update_response(body.constData(), static_cast<size_t>(body.size()), &collectAnswer, &response);
    if (code != 0) {
        error = tarnova_error_to_string(code);
        return std::nullopt;
    }
    return response;
}

void AppUpdater::onEndpointsPinged(const QStringList& baseUrls) {
    logInfo("[AppUpdater] Checking for updates..");
    logInfoFormat(boost::format("[AppUpdater] Pinged %1% WS endpoints") % baseUrls.size());
    if (baseUrls.isEmpty()) {
        logError("[AppUpdater] No default endpoints");
        emit updates_checked(std::nullopt);
        return;
    }
    // One attempt at the fastest endpoint; a failure lets the start go on at once.
    auto* manager = new QNetworkAccessManager(this);
    manager->setTransferTimeout(transferTimeoutMs);
    connect(manager, &QNetworkAccessManager::finished, this,
            [this, manager](QNetworkReply* reply) { onCheckFinished(reply, manager); });
    const auto ticks = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()) * 10000ULL;
    QUrl url(baseUrls.front() + checkPath(QString::fromLatin1(kProgramVersion), static_cast<quint32>(ticks)));
    QNetworkRequest request(url);
    request.setRawHeader("X-Tarnova-Client", "desktop-linux");
    // Certificate errors are never ignored: an answer that does not come over a verified connection is none.
    manager->get(request);
}

void AppUpdater::onCheckFinished(QNetworkReply* reply, QNetworkAccessManager* manager) {
    reply->deleteLater();
    manager->deleteLater();
    const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    logDebug("[AppUpdater] SSL cert subject/issuer Name: " + peer.subjectDisplayName().toStdString() + "/" +
             peer.issuerDisplayName().toStdString());
    if (reply->error() != QNetworkReply::NoError) {
        logError("[AppUpdater] Cannot check updates: " + reply->errorString().toStdString());
        emit updates_checked(std::nullopt);
        return;
    }
    std::string error;
    auto response = parseAnswer(reply->readAll(), error);
    if (!response) {
        logError("[AppUpdater] Cannot deserialize update response: " + error);
        emit updates_checked(std::nullopt);
        return;
    }
    if (response->url.empty()) {
        logDebug("[AppUpdater] No update available");
        emit updates_checked(std::nullopt);
        return;
    }
    logDebug("[AppUpdater] New version is available: " + response->version);
    emit updates_checked(response);
}

} // namespace tarnova
