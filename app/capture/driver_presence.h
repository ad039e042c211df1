#pragma once

// Which packet-redirection facilities this machine offers. The packet-filter method needs /dev/net/tun and the
// names of a TAP pair; the connection-filter method needs the kernel's NFQUEUE facility. Cheap, stateless, any
// thread; nothing is created or loaded.

#include <functional>
#include <string>

namespace tarnova {

// `reason` (when given) says why the method is unavailable.
bool isWinpkFilterDriverPresent(bool respect_pending_reboot, std::string* reason = nullptr);
bool isNfsdkServiceRunning();
// Nothing can be started from here on Linux (loading kernel modules is the system's business): only reports a
// missing facility, as "The nfsdk driver is not installed".
void startNfsdkService();

// Whether a restart is pending after the capture's installation; none by default. The application installs its
// own answer.
void setRebootRequiredQuery(std::function<bool()> query);

} // namespace tarnova
