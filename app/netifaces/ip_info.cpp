#include "netifaces/ip_info.h"

#include "core/log.h"
#include "netifaces/netifaces_host.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <mutex>

namespace tarnova {

namespace {

std::mutex hostsMutex;
QList<QPair<QString, QString>> hostPairs{
    {QStringLiteral("ws.tarnova.net"), QStringLiteral("ws6.tarnova.net")},
    {QStringLiteral("staging-ws.tarnova.net"), QStringLiteral("staging-ws6.tarnova.net")},
};

// Tells the service which client asks; the service answers "/public_ip" only to its own clients.
constexpr const char* kClientHeaderName = "X-Tarnova-Client";
constexpr const char* kClientHeaderValue = "desktop";

} // namespace

void IpInfo::setAlternativeHosts(const QList<QPair<QString, QString>>& pairs) {
    std::lock_guard lock(hostsMutex);
    hostPairs = pairs;
}

QList<QPair<QString, QString>> IpInfo::alternativeHosts() {
    std::lock_guard lock(hostsMutex);
    return hostPairs;
}

IpInfo::IpInfo(QObject* parent) : QObject(parent) {
    if (NetworkInterfacesHost* app = NetworkInterfacesHost::instance()) {
        app->webServiceHostAndPort(host, port);
    }
}

IpInfo* IpInfo::lookup(QObject* parent, const QHostAddress& local) {
    auto* info = new IpInfo(parent);
    if (!local.isNull()) {
        info->bindAddress = local;
        info->logLabel = local.toString().toStdString();
    }
    if (!info->startRequest()) {
        logErrorFormat(boost::format("[IpInfo][%1%] Socket bind failed") % info->logLabel);
        info->deleteLater();
        return nullptr;
    }
    return info;
}

bool IpInfo::startRequest() {
    request = new BoundHttpsGet(this);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/public_ip"));
    request->url = url;
    request->setRawHeader("Accept", "application/json");
    request->setRawHeader(kClientHeaderName, kClientHeaderValue);
    if (!bindAddress.isNull()) {
        request->bindAddress = bindAddress;
    }
    connect(request, &BoundHttpsGet::finished, this, &IpInfo::onFinished);
    logDebugFormat(boost::format("[IpInfo][%1%] Connecting...") % logLabel);
    return request->start();
}

void IpInfo::onFinished(bool success) {
    if (success) {
        parseReply(request->responseBody);
        if (bindAddress.isNull()) {
            QHostAddress parsed;
            isIPv6 = parsed.setAddress(ip) && parsed.protocol() == QAbstractSocket::IPv6Protocol;
        } else {
            isIPv6 = bindAddress.protocol() == QAbstractSocket::IPv6Protocol;
        }
    } else {
        logWarningFormat(boost::format("[IpInfo][%1%] Request failed") % logLabel);
        if (!bindAddress.isNull() && bindAddress.protocol() == QAbstractSocket::IPv6Protocol) {
            for (const auto& [first, alternative] : alternativeHosts()) {
                if (!host.startsWith(first)) {
                    continue;
                }
                host = alternative;
                logDebugFormat(boost::format("[IpInfo][%1%] Retry with host %2%") % logLabel % host.toStdString());
                request->deleteLater();
                request = nullptr;
                if (startRequest()) {
                    return;
                }
                break;
            }
        }
    }
    logDebugFormat(boost::format("[IpInfo][%1%] Done (success=%2%)") % logLabel % (ip.isEmpty() ? 0 : 1));
    emit finished(!ip.isEmpty());
}

void IpInfo::parseReply(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        logErrorFormat(boost::format("[IpInfo][%1%] Invalid response") % logLabel);
        return;
    }
    const QJsonObject object = document.object();
    auto text = [&](const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    };
    ip = text("ip");
    region = text("region");
    countryCode = text("countryCode");
    country = text("country");
    city = text("city");
    asn = text("asn");
    isp = text("isp");
    logDebugFormat(boost::format("[IpInfo][%1%] Parsed successfully") % logLabel);
}

} // namespace tarnova
