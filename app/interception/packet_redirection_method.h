#pragma once

// The text form of the capture method and the one-time detection of which methods this machine can run. On
// this system the packet-filter method ("winpkf") is a pair of TAP devices and the connection-filter method
// ("nfsdk") an nftables table with a packet queue; both need network administration rights, which the
// detection tests together with the devices each method opens. The answers are never refreshed while the
// process lives.

#include "core/packet_redirection.h"

#include <QString>

#include <functional>

namespace tarnova {

// "winpkf", "nfsdk"; an empty text for any other value.
QString packetRedirectionMethodToString(DivertDriver method);

// Runs the detection once per process; later calls return at once.
void detectPacketRedirectionMethods();
// Detects first; false for an unknown method.
bool isPacketRedirectionMethodAvailable(DivertDriver method);

// What the detection asks of the system; tests replace it before the first detection.
struct RedirectionProbes {
    std::function<bool()> network_admin_rights;
    std::function<bool()> tap_device;
    std::function<bool()> netfilter_socket;
    // A restart is pending after a driver installation (the packet filter then counts as absent).
    std::function<bool()> reboot_pending;
};
RedirectionProbes& redirectionProbes();
// Forgets an earlier detection, for tests.
void resetPacketRedirectionDetection();

} // namespace tarnova
