#include "capture/firewall_detector.h"

#include "capture/winpk_filter.h"
#include "core/log.h"
#include "interception/packet_headers.h"

#include <QNetworkInterface>
#include <QNetworkProxy>

#include <arpa/inet.h>
#include <cstring>

namespace tarnova {

bool parseMacAddress(const QString& text, platform::MacAddress& mac) {
    const QStringList fields = text.split(':');
    if (fields.size() != 6) {
        return false;
    }
    platform::MacAddress parsed{};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint value = fields[i].toUInt(&ok, 16);
        if (!ok || value > 0xFF) {
            return false;
        }
        parsed[i] = uint8_t(value);
    }
    mac = parsed;
    return true;
}

void HardwareAddressCache::refreshLocalAddresses() {
    addresses_.clear();
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        platform::MacAddress mac;
        if (!parseMacAddress(interface.hardwareAddress(), mac)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            addresses_[entry.ip().toString()] = mac;
        }
    }
}

std::optional<platform::MacAddress> HardwareAddressCache::localHardwareAddress(const QHostAddress& address) const {
    auto found = addresses_.constFind(address.toString());
    if (found == addresses_.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

FirewallDetector::FirewallDetector(uint16_t local_server_port, QObject* parent)
    : QObject(parent), localServerPort(local_server_port) {}

std::optional<platform::MacAddress> FirewallDetector::generateUniqueMac(const Adapters& adapters) {
    logDebug("[FirewallDetector] Generate unique MAC...");
    if (adapters.empty()) {
        const platform::MacAddress predefined{0x02, 0x54, 0x4E, 0x56, 0x00, 0x01};
        logWarning("[FirewallDetector] No network adapters, use predefined unique MAC: " +
                   formatMacAddress(predefined));
        return predefined;
    }
    platform::MacAddress candidate = adapters.front().mac;
    int budget = 255;
    for (;;) {
        bool clash = false;
        for (const auto& adapter : adapters) {
            if (adapter.mac == candidate) {
                clash = true;
                break;
            }
        }
        if (!clash) {
            break;
        }
        if (--budget == 0) {
            logError("[FirewallDetector] Excedeed maximum number of attempts to generate an unique MAC to detect "
                     "firewall");
            return std::nullopt;
        }
        candidate[5] = candidate[5] == 255 ? 1 : uint8_t(candidate[5] + 1);
    }
    logDebug("[FirewallDetector] Generated new MAC: " + formatMacAddress(candidate));
    return candidate;
}

platform::FrameBuffer FirewallDetector::buildTestFrame(const platform::MacAddress& destination,
                                                       const platform::MacAddress& source,
                                                       const QHostAddress& test_host, uint16_t test_port,
                                                       const QHostAddress& local, uint16_t local_port) {
    platform::FrameBuffer frame;
    frame.device_flags = platform::kFrameFromWire;
    frame.length = 54;
    uint8_t* f = frame.data.data();
    std::memcpy(f, destination.data(), 6);
    std::memcpy(f + 6, source.data(), 6);
    f[12] = 0x08;
    f[13] = 0x00;
    uint8_t* ip = f + 14;
    ip[0] = 0x45;
    ip[2] = 0;
    ip[3] = 40;
    ip[8] = 64;
    ip[9] = 6;
    const uint32_t from = htonl(test_host.toIPv4Address());
    const uint32_t to = htonl(local.toIPv4Address());
    std::memcpy(ip + 12, &from, 4);
    std::memcpy(ip + 16, &to, 4);
    uint8_t* tcp = ip + 20;
    tcp[0] = uint8_t(test_port >> 8);
    tcp[1] = uint8_t(test_port);
    tcp[2] = uint8_t(local_port >> 8);
    tcp[3] = uint8_t(local_port);
    tcp[12] = 0x50;
    tcp[13] = 0x02;
    tcp[14] = 0xFF;
    tcp[15] = 0xFF;
    recomputeIpv4TcpChecksums(ip, tcp);
    return frame;
}

bool FirewallDetector::is_probe_reply(const uint8_t* ipv4, const uint8_t* tcp) const {
    if (!probe_sent_.load() || !ipv4 || !tcp) {
        return false;
    }
    uint32_t destination;
    std::memcpy(&destination, ipv4 + 16, 4);
    uint16_t port;
    std::memcpy(&port, tcp + 2, 2);
    return destination == probe_host_.load() && port == probe_port_.load();
}

void FirewallDetector::start(std::shared_ptr<platform::PacketDevice> api, QString test_host, uint16_t test_port,
                             Adapters adapters) {
    if (routeSocket) {
        logError("[FirewallDetector] Has been already started");
        return;
    }
    winpkFilterApi = api;
    routeSocket = new QUdpSocket(this);
    // The socket stands for the route this machine itself takes to the host: never through a proxy.
    routeSocket->setProxy(QNetworkProxy::NoProxy);
    connect(routeSocket, &QUdpSocket::connected, this, [this, adapters] { test(adapters); });
    // Connecting a datagram socket sends nothing: it only resolves the host and fixes the route to it.
    routeSocket->connectToHost(test_host, test_port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
}

void FirewallDetector::on_local_server_replied() {
    replied_ = true;
}

void FirewallDetector::test(const Adapters& adapters) {
    const QHostAddress local = routeSocket->localAddress();
    const QHostAddress peer = routeSocket->peerAddress();
    const uint16_t peer_port = routeSocket->peerPort();
    HardwareAddressCache cache;
    cache.refreshLocalAddresses();
    const auto local_mac = cache.localHardwareAddress(local);
    if (!local_mac) {
        return;
    }
    const auto fake = generateUniqueMac(adapters);
    if (!fake) {
        return;
    }
    auto api = winpkFilterApi.lock();
    if (!api) {
        logError("[FirewallDetector] WinpkFilter API is not available");
        return;
    }
    probe_host_ = htonl(peer.toIPv4Address());
    probe_port_ = htons(peer_port);
    bool timer_started = false;
    for (const auto& adapter : adapters) {
        if (adapter.mac != *local_mac) {
            logDebug("[FirewallDetector] Test packet will not be sent via adapter " + macAddressToString(adapter.mac) +
                     " because it has no access to Internet");
            continue;
        }
        logDebug("[FirewallDetector] Send test packet via adapter " + macAddressToString(adapter.mac));
        const platform::FrameBuffer frame = buildTestFrame(adapter.mac, *fake, peer, peer_port, local, localServerPort);
        probe_sent_ = true;
        api->send_packet_to_stack(adapter.handle, frame);
        if (!timer_started) {
            timer_started = true;
            QTimer::singleShot(verdict_after, this, [this] {
                if (replied_.load()) {
                    logDebug("[FirewallDetector] Received reply from LS (firewall is not blocking us)");
                } else {
                    logWarning("[FirewallDetector] Reply from LS has not been received. Perhaps firewall is blocking "
                               "us");
                    emit firewall_detected();
                }
            });
        }
    }
}

} // namespace tarnova
