#pragma once

// Resetting TCP connections of the machine (of the calling thread's network namespace) that a filter selects, so
// that a game makes them again: through the relay after its app was switched on, directly after it was
// switched off.

#include "interception/connection_info.h"

#include <cstdint>
#include <functional>

namespace tarnova {

// One row of the system's TCP table as the filter sees it.
struct TcpTableConnection : ConnectionInfo {
    uint32_t pid = 0; // the owning process; 0 when it cannot be named
};

// Mask bits a filter returns.
inline constexpr uint8_t kCloseConnection = 2; // reset this connection
inline constexpr uint8_t kStopWalk = 1;        // look at no further row of this table

using TcpConnectionFilter = std::function<uint8_t(const ConnectionInfo&)>;

// Both tables, IPv4 then IPv6, each walked with a copy of the filter; true when both could be read.
bool closeTcpConnections(TcpConnectionFilter filter);
bool closeTcpConnectionsV4(TcpConnectionFilter filter);
bool closeTcpConnectionsV6(TcpConnectionFilter filter);

} // namespace tarnova
