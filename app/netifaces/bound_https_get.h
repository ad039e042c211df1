#pragma once

// One HTTPS GET from an optional local address: what the public-address lookup needs of an HTTP client.
// The peer's certificate is verified against the trusted authorities and the host name; there is no way to
// turn that off. The response is read with a size limit and reported once through finished.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

namespace tarnova {

class BoundHttpsGet : public QObject {
    Q_OBJECT

public:
    explicit BoundHttpsGet(QObject* parent = nullptr);

    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray userAgent = "Mozilla/5.0";
    QHostAddress bindAddress; // null: no binding
    int timeoutMs = 0;        // 0: none
    int status = 0;
    QByteArray responseBody;

    void setRawHeader(const QByteArray& name, const QByteArray& value) { headers.append({name, value}); }

    // False when already running or when the socket cannot be bound to the bind address (logged).
    bool start();

signals:
    void finished(bool success);

private:
    void onEncrypted();
    void onReadyRead();
    void onDisconnected();
    void onError();
    void finish(bool success);
    // Complete or malformed responses end the exchange; true when it ended.
    bool tryComplete(bool endOfStream);

    QSslSocket* socket_ = nullptr;
    QTimer* timer_ = nullptr;
    QByteArray received_;
    bool running_ = false;
    bool done_ = false;
};

} // namespace tarnova
