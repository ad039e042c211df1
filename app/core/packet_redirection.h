#pragma once

#include <QString>

#include <optional>

namespace tarnova {

// The packet-interception method: the NDIS packet filter or the WFP-based one.
enum class DivertDriver : int { winpkf = 0, nfsdk = 1 };

// "winpkf" and "nfsdk" exactly (case-sensitive); any other text gives no value.
std::optional<DivertDriver> packetRedirectionMethodFromString(const QString& text);

} // namespace tarnova
