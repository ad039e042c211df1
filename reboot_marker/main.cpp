// tarnova_reboot_required: marks a pending restart by holding a lock for as long as it runs. It reads no
// arguments, writes nothing and never ends by itself; the kernel drops the lock when it is ended.

#include "platform/instance_lock/reboot_marker.h"

#include <string>

int main() {
    std::string error;
    std::string folder = tarnova::platform::userLockDirectory(error);
    if (folder.empty()) {
        return 1;
    }
    tarnova::platform::holdRebootMarkerForever(folder, error);
    return 1;
}
