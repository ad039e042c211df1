#include "core/packet_redirection.h"

namespace tarnova {

std::optional<DivertDriver> packetRedirectionMethodFromString(const QString& text) {
    if (text == QLatin1String("winpkf")) {
        return DivertDriver::winpkf;
    }
    if (text == QLatin1String("nfsdk")) {
        return DivertDriver::nfsdk;
    }
    return std::nullopt;
}

} // namespace tarnova
