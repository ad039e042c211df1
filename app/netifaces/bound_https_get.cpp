#include "netifaces/bound_https_get.h"

#include "core/log.h"
#include "netifaces/http_response.h"

#include <QNetworkProxy>

namespace tarnova {

namespace {
// Far above any answer of the services this client talks to.
constexpr int kMaxResponseBytes = 96 * 1024;
} // namespace

BoundHttpsGet::BoundHttpsGet(QObject* parent) : QObject(parent) {}

bool BoundHttpsGet::start() {
    if (running_) {
        return false;
    }
    delete socket_;
    socket_ = new QSslSocket(this);
    // The lookups made with this ask what this machine's own path looks like (from one interface's address or
    // from the default route): through a proxy they would see the proxy's.
    socket_->setProxy(QNetworkProxy::NoProxy);
    received_.clear();
    responseBody.clear();
    status = 0;
    done_ = false;
    if (!bindAddress.isNull() && !socket_->bind(bindAddress, 0)) {
        logErrorFormat(boost::format("[HttpRequest] bind to %1% failed: %2%") % bindAddress.toString().toStdString() %
                       socket_->errorString().toStdString());
        return false;
    }
    running_ = true;
    connect(socket_, &QSslSocket::encrypted, this, &BoundHttpsGet::onEncrypted);
    connect(socket_, &QSslSocket::readyRead, this, &BoundHttpsGet::onReadyRead);
    connect(socket_, &QSslSocket::disconnected, this, &BoundHttpsGet::onDisconnected);
    connect(socket_, &QSslSocket::errorOccurred, this, &BoundHttpsGet::onError);
    // Certificate or name errors are never ignored: they end the request through errorOccurred.
    if (timeoutMs > 0) {
        if (timer_ == nullptr) {
            timer_ = new QTimer(this);
            timer_->setSingleShot(true);
            connect(timer_, &QTimer::timeout, this, [this] { finish(false); });
        }
        timer_->start(timeoutMs);
    }
    const bool tls = url.scheme() == QLatin1String("https");
    const quint16 port = static_cast<quint16>(url.port(tls ? 443 : 80));
    QAbstractSocket::NetworkLayerProtocol family = QAbstractSocket::AnyIPProtocol;
    if (!bindAddress.isNull()) {
        family = bindAddress.protocol() == QAbstractSocket::IPv6Protocol ? QAbstractSocket::IPv6Protocol
                                                                         : QAbstractSocket::IPv4Protocol;
    }
    if (tls) {
        socket_->connectToHostEncrypted(url.host(), port, QIODevice::ReadWrite, family);
    } else {
        connect(socket_, &QSslSocket::connected, this, &BoundHttpsGet::onEncrypted);
        socket_->connectToHost(url.host(), port, QIODevice::ReadWrite, family);
    }
    return true;
}

void BoundHttpsGet::onEncrypted() {
    QByteArray request = "GET " + url.path(QUrl::FullyEncoded).toUtf8();
    if (request.size() == 4) {
        request += "/";
    }
    if (url.hasQuery()) {
        request += "?" + url.query(QUrl::FullyEncoded).toUtf8();
    }
    const bool tls = url.scheme() == QLatin1String("https");
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':')) {
        host = "[" + host + "]";
    }
    request += " HTTP/1.1\r\nHost: " + host;
    if (url.port(-1) != -1 && url.port() != (tls ? 443 : 80)) {
        request += ":" + QByteArray::number(url.port());
    }
    request += "\r\nUser-Agent: " + userAgent + "\r\n";
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    request += "Connection: close\r\n\r\n";
    socket_->write(request);
}

void BoundHttpsGet::onReadyRead() {
    received_ += socket_->readAll();
    if (received_.size() > kMaxResponseBytes) {
        finish(false);
        return;
    }
    tryComplete(false);
}

void BoundHttpsGet::onDisconnected() {
    if (!done_) {
        received_ += socket_->readAll();
        if (!tryComplete(true)) {
            finish(false);
        }
    }
}

void BoundHttpsGet::onError() {
    if (done_) {
        return;
    }
    // The peer closing after a complete answer is how this exchange ends.
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError) {
        received_ += socket_->readAll();
        if (tryComplete(true)) {
            return;
        }
    }
    finish(false);
}

bool BoundHttpsGet::tryComplete(bool endOfStream) {
    HttpResponse response;
    const auto result =
        parseHttpResponse(std::string_view(received_.constData(), static_cast<size_t>(received_.size())), endOfStream,
                          response, kMaxResponseBytes);
    if (result == HttpParseResult::incomplete) {
        return false;
    }
    if (result == HttpParseResult::malformed) {
        finish(false);
        return true;
    }
    status = response.status;
    responseBody = QByteArray::fromStdString(response.body);
    finish(status >= 200 && status < 300);
    return true;
}

void BoundHttpsGet::finish(bool success) {
    if (done_) {
        return;
    }
    done_ = true;
    running_ = false;
    if (timer_ != nullptr) {
        timer_->stop();
    }
    if (socket_ != nullptr) {
        socket_->disconnect(this);
        socket_->abort();
    }
    emit finished(success);
}

} // namespace tarnova
