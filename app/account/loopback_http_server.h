#pragma once

// A small HTTP server on the IPv4 loopback address for the pages of sign-in: it assembles each request head
// from however many reads it takes, hands the method and target to a handler, writes the handler's answer and
// closes the connection. Connections that send nothing usable within the idle time are closed.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace tarnova {

class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    // Returns the bytes to write; an empty answer closes the connection without a word.
    using Handler = std::function<QByteArray(const std::string& method, const std::string& target)>;

    LoopbackHttpServer(Handler handler, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1 with the port (0: the system chooses); false with the reason in errorString.
    bool listen(quint16 port);
    void close();
    bool isListening() const;
    quint16 port() const;
    QString errorString() const;

    // How long a connection may stay without a complete request.
    int idleTimeoutMs = 10000;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    Handler handler_;
    QTcpServer* server_ = nullptr;
};

// "HTTP/1.1 200 OK" with the content type and the exact length, then the body.
QByteArray httpResponse(const QByteArray& body, const QByteArray& contentType, int status = 200,
                        const QByteArray& reason = "OK");

} // namespace tarnova
