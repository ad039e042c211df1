#pragma once

// Where the capture gets its packet device. The program opens the TAP pair named by its settings; tests install
// a factory that hands out their own device (a simulated adapter set, or TAP descriptors of their namespaces).

#include "platform/packet_device/packet_device.h"

#include <functional>
#include <memory>
#include <string>

namespace tarnova {

using PacketDeviceFactory = std::function<std::shared_ptr<platform::PacketDevice>()>;

// Replaces how devices are made; an empty factory restores the TAP pair of the settings.
void setPacketDeviceFactory(PacketDeviceFactory factory);

// The interfaces of the TAP pair that the program opens when no factory is installed.
struct TapPairNames {
    std::string stack = "tarnova0"; // the interface the game's network namespace uses
    std::string wire = "tarnova1";  // the interface that leads out of it
};
void setTapPairNames(const TapPairNames& names);
TapPairNames tapPairNames();

// A new device from the factory; never null (a device that cannot be used says why through
// unavailable_reason()).
std::shared_ptr<platform::PacketDevice> openPacketDevice();

} // namespace tarnova
