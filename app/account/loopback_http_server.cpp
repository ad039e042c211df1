#include "account/loopback_http_server.h"

#include "account/http_request_reader.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace tarnova {

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

bool LoopbackHttpServer::listen(quint16 port) {
    return server_->listen(QHostAddress(QHostAddress::LocalHost), port);
}

void LoopbackHttpServer::close() {
    server_->close();
    // Accepted connections are children of the server object and end with it.
    for (auto* socket : server_->findChildren<QTcpSocket*>()) {
        socket->abort();
        socket->deleteLater();
    }
}

bool LoopbackHttpServer::isListening() const {
    return server_->isListening();
}

quint16 LoopbackHttpServer::port() const {
    return server_->serverPort();
}

QString LoopbackHttpServer::errorString() const {
    return server_->errorString();
}

void LoopbackHttpServer::onNewConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto reader = std::make_shared<HttpRequestReader>();
        QPointer<QTcpSocket> guard(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, guard, reader]() {
            if (!guard) {
                return;
            }
            const QByteArray bytes = guard->readAll();
            if (reader->state() != HttpRequestReader::State::incomplete) {
                return;
            }
            switch (reader->feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
            case HttpRequestReader::State::incomplete:
                return;
            case HttpRequestReader::State::malformed:
                guard->disconnectFromHost();
                return;
            case HttpRequestReader::State::complete:
                break;
            }
            const QByteArray answer = handler_ ? handler_(reader->method(), reader->target()) : QByteArray();
            if (!guard) {
                return;
            }
            if (!answer.isEmpty()) {
                guard->write(answer);
                guard->flush();
            }
            guard->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(idleTimeoutMs, socket, [guard]() {
            if (guard) {
                guard->abort();
            }
        });
    }
}

QByteArray httpResponse(const QByteArray& body, const QByteArray& contentType, int status, const QByteArray& reason) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
    if (!contentType.isEmpty()) {
        out += "Content-Type: " + contentType + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace tarnova
