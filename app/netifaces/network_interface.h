#pragma once

// The program's record of one local network interface: identity, usable addresses with their connectivity,
// metric, what the service reports as its public addresses, and the user's multi-internet choice. A plain
// record held through shared pointers, read and written on the GUI thread only.

#include <boost/asio/ip/address.hpp>

#include <QHostAddress>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace tarnova {

class ConnectivityProbe;
class IpInfo;

class NetworkInterface {
public:
    struct Address {
        boost::asio::ip::address address;
        bool online = false;
        // Both are Qt children of the interfaces model, released with deleteLater.
        QPointer<ConnectivityProbe> probe;
        QPointer<IpInfo> ipInfo;

        void releaseIpInfo();
        void releaseProbe();
        void release();
    };

    uint32_t id = 0;
    bool pinged = false;
    QString pingedPublicIPv4;
    QString pingedPublicIPv6;
    uint32_t index = 0;
    int32_t miPriority = 0;
    int32_t activePriority = 0;
    uint32_t metric = 0;
    QString name;
    QString device;
    QString macAddress;
    QString publicIPv4;
    QString publicIPv6;
    QString isp;
    QString city;
    QString country;
    std::vector<Address> addresses;

    QHostAddress preferredAddress() const;
    // First online IPv4 and first online IPv6 entry; unspecified for a family without one.
    std::pair<boost::asio::ip::address_v4, boost::asio::ip::address_v6> bindAddresses() const;
    QString publicIpAddress() const;
    bool activeFamilies(bool& ipv4, bool& ipv6) const;
    bool hasActiveAddress() const;
    bool miEnabled() const { return miEnabled_; }
    void setMiEnabled(bool enabled) {
        if (miEnabled_ != enabled) {
            miEnabled_ = enabled;
        }
    }
    bool isMiReady() const { return miEnabled_ && hasActiveAddress(); }
    bool isMiListed() const { return miEnabled_ || hasActiveAddress(); }
    void dropStalePublicInfo();
    void releaseIpInfos();
    void releaseProbes();
    void startProbes();
    void stopProbes();

    // `listSelector` 1 for the multi-internet list, 0 for the list of active interfaces; `multiInternetOn`
    // is the application's multi-internet switch.
    QJsonObject toJson(int listSelector, bool multiInternetOn) const;

private:
    bool miEnabled_ = false;
};

} // namespace tarnova
