#include "interception/packet_redirection_method.h"

#include "core/log.h"
#include "platform/process/rights.h"

#include <mutex>

namespace tarnova {

namespace {

std::mutex detection_mutex;
bool methods_detected = false;
bool winpkf_available = false;
bool nfsdk_available = false;

} // namespace

RedirectionProbes& redirectionProbes() {
    static RedirectionProbes probes{&platform::hasNetworkAdminRights, &platform::canOpenTunDevice,
                                    &platform::canOpenNetfilterSocket, [] { return false; }};
    return probes;
}

QString packetRedirectionMethodToString(DivertDriver method) {
    switch (method) {
    case DivertDriver::winpkf:
        return QStringLiteral("winpkf");
    case DivertDriver::nfsdk:
        return QStringLiteral("nfsdk");
    }
    return {};
}

void detectPacketRedirectionMethods() {
    std::lock_guard lock(detection_mutex);
    if (methods_detected) {
        return;
    }
    const RedirectionProbes& probes = redirectionProbes();
    const bool rights = probes.network_admin_rights();
    if (!rights) {
        logWarning("not available: needs network administration rights");
    }
    winpkf_available = rights && probes.tap_device() && !probes.reboot_pending();
    nfsdk_available = rights && probes.netfilter_socket();
    logDebug(std::string("Winpkfilter available? ") + (winpkf_available ? "yes" : "no"));
    logDebug(std::string("Nfsdk available? ") + (nfsdk_available ? "yes" : "no"));
    methods_detected = true;
}

bool isPacketRedirectionMethodAvailable(DivertDriver method) {
    detectPacketRedirectionMethods();
    std::lock_guard lock(detection_mutex);
    switch (method) {
    case DivertDriver::winpkf:
        return winpkf_available;
    case DivertDriver::nfsdk:
        return nfsdk_available;
    }
    return false;
}

void resetPacketRedirectionDetection() {
    std::lock_guard lock(detection_mutex);
    methods_detected = false;
    winpkf_available = nfsdk_available = false;
}

} // namespace tarnova
