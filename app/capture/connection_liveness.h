#pragma once

#include <memory>

namespace tarnova {

class Connection;

// A relayed connection that still relays: it exists and has not ended.
bool isLive(const std::weak_ptr<Connection>& connection);

} // namespace tarnova
