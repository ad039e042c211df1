#include "netifaces/physical_adapters.h"

#include "core/log.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tarnova {

QString errorCodeText(uint32_t code) {
    return QStringLiteral("0x") + QString::number(code, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

std::vector<PhysicalAdapterInfo> physicalNetworkAdapters(platform::netif::Backend& backend) {
    std::vector<PhysicalAdapterInfo> result;
    std::vector<platform::netif::PhysicalAdapter> adapters;
    if (const int error = backend.physical_adapters(adapters); error != 0) {
        logError(std::string("Cannot get adapters via WMI: ") + std::strerror(error));
        return result;
    }
    for (const auto& adapter : adapters) {
        result.push_back({QString::fromStdString(adapter.device_id), QString::fromStdString(adapter.product_name),
                          QString::fromStdString(adapter.mac_address)});
    }
    return result;
}

void setNetworkAdapterDisabled(platform::netif::Backend& backend, const QString& deviceId, bool disable) {
    bool ok = false;
    const uint index = deviceId.toUInt(&ok, 10);
    // Digits only: no sign, no blanks, no other base.
    const bool digits = !deviceId.isEmpty() &&
                        std::all_of(deviceId.begin(), deviceId.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !digits || index == 0) {
        throw std::runtime_error("Cannot get an object: " + errorCodeText(EINVAL).toStdString());
    }
    if (const int error = backend.set_link_up(index, !disable); error != 0) {
        throw std::runtime_error("Cannot execute method: " + errorCodeText(static_cast<uint32_t>(error)).toStdString());
    }
}

} // namespace tarnova
