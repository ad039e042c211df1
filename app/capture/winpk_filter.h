#pragma once

// The packet loop's view of the packet device: WinpkFilter opens the device and lists its adapters;
// WinpkFilterAdapter puts one adapter into filtering mode with an event that is set while frames wait for the
// program, and takes it out again. Both live on the packet thread.

#include "platform/packet_device/packet_device.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace tarnova {

class WinpkFilterAdapter;

class WinpkFilter : public QObject {
    Q_OBJECT

public:
    explicit WinpkFilter(QObject* parent = nullptr);
    // Lets go of the device first, then deletes the adapters: an adapter reaches the device on release only
    // while another holder keeps it alive.
    ~WinpkFilter() override;

    std::shared_ptr<platform::PacketDevice> api() const { return api_; }
    // The adapters put into filtering mode, in the device's order; empty when nothing can be filtered.
    QList<WinpkFilterAdapter*> adapters();

    QString errorText;

private:
    std::shared_ptr<platform::PacketDevice> api_;
};

class WinpkFilterAdapter : public QObject {
    Q_OBJECT

public:
    explicit WinpkFilterAdapter(WinpkFilter* parent);
    ~WinpkFilterAdapter() override;

    bool init(const platform::MacAddress& mac, platform::AdapterHandle handle, std::uint32_t mode);
    void release();

    platform::AdapterHandle handle() const { return handle_; }
    const std::shared_ptr<platform::EventFd>& packetEvent() const { return packetEvent_; }
    const platform::MacAddress& mac() const { return mac_; }

    QString errorText;

private:
    std::weak_ptr<platform::PacketDevice> api_;
    platform::MacAddress mac_{};
    platform::AdapterHandle handle_ = 0;
    std::shared_ptr<platform::EventFd> packetEvent_;
    bool modeReset_ = false;
};

// Two hexadecimal digits per byte, separated by ':'.
std::string formatMacAddress(const platform::MacAddress& mac);
inline std::string macAddressToString(const platform::MacAddress& mac) {
    return formatMacAddress(mac);
}

} // namespace tarnova
