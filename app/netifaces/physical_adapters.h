#pragma once

// The machine's physical network adapters, and switching one off and on again. Adapters are named by their
// interface index, never by a text that reaches a query or a command.

#include "platform/netif/netif.h"

#include <QString>

#include <vector>

namespace tarnova {

struct PhysicalAdapterInfo {
    QString deviceId; // the interface index in decimal
    QString productName;
    QString macAddress;
};

// In index order; a failure is logged and gives what was gathered (nothing).
std::vector<PhysicalAdapterInfo> physicalNetworkAdapters(platform::netif::Backend& backend);

// Takes the adapter down (true) or up (false). Throws std::runtime_error: "Cannot get an object: " when the id
// names no interface index, "Cannot execute method: " when the system refuses; both end with the error code.
void setNetworkAdapterDisabled(platform::netif::Backend& backend, const QString& deviceId, bool disable);

// "0x" and eight upper-case hexadecimal digits.
QString errorCodeText(uint32_t code);

} // namespace tarnova
