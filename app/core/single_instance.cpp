#include "core/single_instance.h"

#include "core/log.h"

#include <QDebug>
#include <QLocalSocket>
#include <QMetaObject>

namespace tarnova {

NamedMutexHolder::NamedMutexHolder(const QString& folder, const QString& name)
    : mutex_(std::make_unique<platform::NamedMutex>(folder.toStdString(), name.toStdString())) {
    owned_ = mutex_->state() != platform::NamedMutex::State::held_elsewhere;
}

void NamedMutexHolder::release() noexcept {
    if (mutex_) {
        mutex_->release();
        mutex_.reset();
    }
}

void handOverToRunningInstance(const QString& serverName) {
    qDebug() << "Allowed only one running instance of the application";
    QLocalSocket socket;
    socket.connectToServer(serverName, QIODevice::ReadWrite);
    if (socket.waitForConnected(500)) {
        socket.write("show");
        socket.flush();
        socket.waitForBytesWritten(500);
    }
}

std::unique_ptr<QLocalServer> startInstanceServer(const QString& serverName, QObject* context,
                                                  std::function<void()> activate) {
    QLocalServer::removeServer(serverName);
    auto server = std::make_unique<QLocalServer>();
    if (!server->listen(serverName)) {
        logWarning("Failed to start IPC server for single instance activation");
        return nullptr;
    }
    QLocalServer* raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, context, [raw, context, activate]() {
        // onActivationConnection
        QLocalSocket* socket = raw->nextPendingConnection();
        if (socket == nullptr) {
            return;
        }
        QObject::connect(
            socket, &QLocalSocket::readyRead, socket,
            [socket, context, activate]() {
                // onActivationRequest: only the first chunk counts, so a request split or padded is refused.
                QByteArray request = socket->readAll();
                socket->close();
                socket->deleteLater();
                if (request == "show") {
                    QMetaObject::invokeMethod(
                        context,
                        [context, activate]() { QMetaObject::invokeMethod(context, activate, Qt::QueuedConnection); },
                        Qt::QueuedConnection);
                }
            },
            Qt::DirectConnection);
    });
    return server;
}

} // namespace tarnova
