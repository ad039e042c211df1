#pragma once

// Checks once that nothing blocks connections to the local server: a forged TCP SYN from the test host to the
// local server's port goes up the stack on the adapter that routes to that host, and the local server's answer
// must show up in the packet thread within five seconds. The answer is consumed there, so nothing of the test
// ever leaves the machine; the test host only picks the route and the adapter.

#include "platform/packet_device/packet_device.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tarnova {

// Hardware address of the interface that carries each local address.
class HardwareAddressCache {
public:
    void refreshLocalAddresses();
    std::optional<platform::MacAddress> localHardwareAddress(const QHostAddress& address) const;

private:
    QHash<QString, platform::MacAddress> addresses_;
};

bool parseMacAddress(const QString& text, platform::MacAddress& mac);

struct FirewallAdapterRef {
    platform::MacAddress mac{};
    platform::AdapterHandle handle = 0;
};

class FirewallDetector : public QObject {
    Q_OBJECT

public:
    using AdapterRef = FirewallAdapterRef;
    using Adapters = std::vector<FirewallAdapterRef>;

    explicit FirewallDetector(uint16_t local_server_port, QObject* parent = nullptr);

    // How long the answer is waited for; tests shorten it.
    std::chrono::milliseconds verdict_after{5000};

    // The probe's endpoints once sent (network order addresses as text), for the packet thread's check.
    bool is_probe_reply(const uint8_t* ipv4, const uint8_t* tcp) const;
    bool replied() const { return replied_.load(); }
    bool probe_sent() const { return probe_sent_.load(); }

    // Fake source address from the adapters' (exposed for tests); no value when the budget runs out.
    static std::optional<platform::MacAddress> generateUniqueMac(const Adapters& adapters);
    // The 54-byte test frame.
    static platform::FrameBuffer buildTestFrame(const platform::MacAddress& destination,
                                                const platform::MacAddress& source, const QHostAddress& test_host,
                                                uint16_t test_port, const QHostAddress& local, uint16_t local_port);

public slots:
    void start(std::shared_ptr<platform::PacketDevice> api, QString test_host, uint16_t test_port, Adapters adapters);
    void on_local_server_replied();

signals:
    void firewall_detected();

private:
    void test(const Adapters& adapters);

    uint16_t localServerPort;
    std::weak_ptr<platform::PacketDevice> winpkFilterApi;
    QPointer<QUdpSocket> routeSocket;
    std::atomic<bool> replied_{false};
    std::atomic<bool> probe_sent_{false};
    std::atomic<uint32_t> probe_host_{0}; // network order
    std::atomic<uint16_t> probe_port_{0}; // network order
};

} // namespace tarnova
