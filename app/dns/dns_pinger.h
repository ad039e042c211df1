#pragma once

// Measures DNS servers: one query for a fixed name per ping, timed from sending to the matching reply.
// A reply matches a query only by its identifier and by coming from the queried server.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include <QByteArray>
#include <QHash>

class QTimer;

namespace tarnova {

class DnsPinger : public QObject {
    Q_OBJECT

public:
    explicit DnsPinger(QObject* parent = nullptr);

    void setQueryName(const QString& name);
    // When set, each accepted reply is also checked for address records and dnsReply is emitted.
    void setReportReplies(bool report) { reportReplies_ = report; }
    // The servers' port: 53 unless a test points the pinger elsewhere.
    void setPort(quint16 port) { port_ = port; }

    // Sends one query to the server and waits at most `timeoutMs` for its reply.
    void ping(const QHostAddress& address, int timeoutMs);

signals:
    void success(int rttMs, int extra);
    void failed(QAbstractSocket::SocketError error);
    void dnsReply(QHostAddress dns_server, bool has_ip_records, int rtt);

private:
    struct Pending {
        QHostAddress address;
        QElapsedTimer sent;
        QTimer* timer = nullptr;
    };

    void readReplies();
    QByteArray buildQuery(quint16 id) const;

    QUdpSocket socket_;
    QByteArray queryName_;
    quint16 nextId_;
    quint16 port_ = 53;
    bool reportReplies_ = false;
    QHash<quint16, Pending> pending_;
};

} // namespace tarnova
