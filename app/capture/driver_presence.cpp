#include "capture/driver_presence.h"

#include "capture/packet_device_access.h"
#include "core/log.h"

#include "platform/packet_device/tap_pair.h"

#include <mutex>
#include <unistd.h>

namespace tarnova {

namespace {

std::mutex mutex;
std::function<bool()> rebootRequired;

// The kernel lists the queue facility here once nfnetlink_queue is loaded (or built in).
constexpr const char* kQueueFacility = "/proc/net/netfilter/nfnetlink_queue";

} // namespace

void setRebootRequiredQuery(std::function<bool()> query) {
    std::lock_guard lock(mutex);
    rebootRequired = std::move(query);
}

bool isWinpkFilterDriverPresent(bool respect_pending_reboot, std::string* reason) {
    std::function<bool()> query;
    {
        std::lock_guard lock(mutex);
        query = rebootRequired;
    }
    if (respect_pending_reboot && query && query()) {
        if (reason) {
            *reason = "a restart is pending";
        }
        return false;
    }
    std::string error;
    if (!platform::tap_facility_available(error)) {
        if (reason) {
            *reason = error;
        }
        return false;
    }
    const TapPairNames names = tapPairNames();
    if (names.stack.empty() || names.wire.empty()) {
        if (reason) {
            *reason = "no TAP pair is configured";
        }
        return false;
    }
    return true;
}

bool isNfsdkServiceRunning() {
    return ::access(kQueueFacility, R_OK) == 0;
}

void startNfsdkService() {
    if (!isNfsdkServiceRunning()) {
        logInfo("The nfsdk driver is not installed");
    }
}

} // namespace tarnova
