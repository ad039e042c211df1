#include "capture/packet_device_access.h"

#include "platform/packet_device/tap_pair.h"

#include <mutex>

namespace tarnova {

namespace {

std::mutex mutex;
PacketDeviceFactory installed;
TapPairNames names;

} // namespace

void setPacketDeviceFactory(PacketDeviceFactory factory) {
    std::lock_guard lock(mutex);
    installed = std::move(factory);
}

void setTapPairNames(const TapPairNames& value) {
    std::lock_guard lock(mutex);
    names = value;
}

TapPairNames tapPairNames() {
    std::lock_guard lock(mutex);
    return names;
}

std::shared_ptr<platform::PacketDevice> openPacketDevice() {
    PacketDeviceFactory factory;
    TapPairNames pair;
    {
        std::lock_guard lock(mutex);
        factory = installed;
        pair = names;
    }
    if (factory) {
        if (auto device = factory()) {
            return device;
        }
    }
    auto device = std::make_shared<platform::TapPairDevice>();
    std::string error;
    if (device->is_driver_loaded() || device->unavailable_reason() == "no TAP pair is configured") {
        device->open_pair("tap", pair.stack, pair.wire, error);
    }
    return device;
}

} // namespace tarnova
