#include "netifaces/network_interface.h"

#include "netifaces/connectivity_probe.h"
#include "netifaces/ip_info.h"

namespace tarnova {

namespace {

QHostAddress toQt(const boost::asio::ip::address& address) {
    if (address.is_v4()) {
        return QHostAddress(address.to_v4().to_uint());
    }
    const auto bytes = address.to_v6().to_bytes();
    return QHostAddress(bytes.data());
}

} // namespace

void NetworkInterface::Address::releaseIpInfo() {
    if (ipInfo) {
        ipInfo->disconnect();
        ipInfo->deleteLater();
    }
    ipInfo = nullptr;
}

void NetworkInterface::Address::releaseProbe() {
    if (probe) {
        probe->stop();
        probe->disconnect();
        probe->deleteLater();
    }
    probe = nullptr;
}

void NetworkInterface::Address::release() {
    releaseIpInfo();
    releaseProbe();
}

QHostAddress NetworkInterface::preferredAddress() const {
    for (const Address& a : addresses) {
        if (a.online && a.address.is_v4()) {
            return toQt(a.address);
        }
    }
    for (const Address& a : addresses) {
        if (a.online && a.address.is_v6()) {
            return toQt(a.address);
        }
    }
    return {};
}

std::pair<boost::asio::ip::address_v4, boost::asio::ip::address_v6> NetworkInterface::bindAddresses() const {
    std::pair<boost::asio::ip::address_v4, boost::asio::ip::address_v6> result;
    bool haveV4 = false;
    bool haveV6 = false;
    for (const Address& a : addresses) {
        if (!a.online) {
            continue;
        }
        if (a.address.is_v4() && !haveV4) {
            result.first = a.address.to_v4();
            haveV4 = true;
        } else if (a.address.is_v6() && !haveV6) {
            result.second = a.address.to_v6();
            haveV6 = true;
        }
    }
    return result;
}

QString NetworkInterface::publicIpAddress() const {
    return publicIPv4.isEmpty() ? publicIPv6 : publicIPv4;
}

bool NetworkInterface::activeFamilies(bool& ipv4, bool& ipv6) const {
    ipv4 = false;
    ipv6 = false;
    for (const Address& a : addresses) {
        if (a.online) {
            (a.address.is_v4() ? ipv4 : ipv6) = true;
        }
    }
    return ipv4 || ipv6;
}

bool NetworkInterface::hasActiveAddress() const {
    for (const Address& a : addresses) {
        if (a.online) {
            return true;
        }
    }
    return false;
}

void NetworkInterface::dropStalePublicInfo() {
    bool ipv4 = false;
    bool ipv6 = false;
    activeFamilies(ipv4, ipv6);
    if (!ipv4) {
        publicIPv4.clear();
    }
    if (!ipv6) {
        publicIPv6.clear();
    }
    if (publicIPv4.isEmpty() && publicIPv6.isEmpty()) {
        isp.clear();
        city.clear();
        country.clear();
    }
}

void NetworkInterface::releaseIpInfos() {
    for (Address& a : addresses) {
        a.releaseIpInfo();
    }
}

void NetworkInterface::releaseProbes() {
    for (Address& a : addresses) {
        a.releaseProbe();
    }
}

void NetworkInterface::startProbes() {
    for (Address& a : addresses) {
        if (a.probe) {
            a.probe->start();
        }
    }
}

void NetworkInterface::stopProbes() {
    for (Address& a : addresses) {
        if (a.probe) {
            a.probe->stop();
        }
    }
}

QJsonObject NetworkInterface::toJson(int listSelector, bool multiInternetOn) const {
    QString ipv4;
    QString ipv6;
    for (const Address& a : addresses) {
        if (a.address.is_v4() && ipv4.isEmpty()) {
            ipv4 = QString::fromStdString(a.address.to_string());
        } else if (a.address.is_v6() && ipv6.isEmpty()) {
            // Without the scope suffix: the standard compressed form.
            ipv6 = QString::fromStdString(boost::asio::ip::address_v6(a.address.to_v6().to_bytes()).to_string());
        }
    }
    QJsonObject json;
    json.insert(QStringLiteral("index"), static_cast<qint64>(index));
    json.insert(QStringLiteral("name"), name);
    json.insert(QStringLiteral("device"), device);
    json.insert(QStringLiteral("macAddress"), macAddress);
    json.insert(QStringLiteral("publicIPv4"), publicIPv4);
    json.insert(QStringLiteral("publicIPv6"), publicIPv6);
    json.insert(QStringLiteral("isp"), isp);
    json.insert(QStringLiteral("metric"), static_cast<qint64>(metric));
    json.insert(QStringLiteral("miEnabled"), miEnabled_);
    json.insert(QStringLiteral("miActive"), multiInternetOn && isMiReady());
    json.insert(QStringLiteral("ipv4"), ipv4);
    json.insert(QStringLiteral("ipv6"), ipv6);
    json.insert(QStringLiteral("priority"), listSelector == 1 ? miPriority : activePriority);
    return json;
}

} // namespace tarnova
