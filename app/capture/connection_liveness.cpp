#include "capture/connection_liveness.h"

namespace tarnova {

bool isLive(const std::weak_ptr<Connection>& connection) {
    return !connection.expired();
}

} // namespace tarnova
