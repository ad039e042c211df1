#include "capture/connection_liveness.h"

#include "interception/connection.h"

namespace tarnova {

bool isLive(const std::weak_ptr<Connection>& weak) {
    auto connection = weak.lock();
    return connection && !connection->closed.load();
}

} // namespace tarnova
