#pragma once

// Which public address, provider and place the service sees for requests from one local address: one HTTPS
// GET of "/public_ip" on the service's web host, bound to that address. Reports once through finished.

#include "netifaces/bound_https_get.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <string>

namespace tarnova {

class IpInfo : public QObject {
    Q_OBJECT

public:
    // Service hosts that have an alternative host reachable over IPv6; a failed IPv6 lookup on a host whose
    // name begins with the first of a pair is tried once more on the second.
    static void setAlternativeHosts(const QList<QPair<QString, QString>>& pairs);
    static QList<QPair<QString, QString>> alternativeHosts();

    explicit IpInfo(QObject* parent = nullptr);

    // A started lookup, child of `parent`; null (and nothing emitted) when the request cannot be bound to
    // `local` or started.
    static IpInfo* lookup(QObject* parent, const QHostAddress& local);

    bool isIPv6 = false;
    QString ip;
    QString region;
    QString countryCode;
    QString country;
    QString city;
    QString asn;
    QString isp;
    BoundHttpsGet* request = nullptr;
    QString host;
    int port = 443;
    std::string logLabel = "*";
    QHostAddress bindAddress;

signals:
    void finished(bool success);

private:
    bool startRequest();
    void onFinished(bool success);
    void parseReply(const QByteArray& body);
};

} // namespace tarnova
