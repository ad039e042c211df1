#pragma once

// Resetting TCP connections of this machine so that a game makes them again: a walk over the system's TCP
// tables (IPv4, then IPv6) that asks a filter about each row and aborts the rows it selects.

#include "interception/connection_info.h"
#include "interception/protocol_control_blocks.h"

#include <cstdint>
#include <functional>

namespace tarnova {

// One row of a system TCP table as a filter sees it; the filter gets it as a ConnectionInfo.
struct TcpTableConnection : ConnectionInfo {
    uint32_t pid = 0; // 0 when no readable process holds the socket
};

namespace close_mask {
inline constexpr uint8_t stop = 1;  // end the walk of the current table after this row
inline constexpr uint8_t close = 2; // reset this row's connection
} // namespace close_mask

using TcpTableFilter = std::function<uint8_t(const ConnectionInfo&)>;

// Both tables, always both; true when both could be read. A failed reset is logged and the walk goes on.
bool closeTcpConnections(TcpTableFilter filter);
bool closeTcpConnectionsV4(const TcpTableFilter& filter);
bool closeTcpConnectionsV6(const TcpTableFilter& filter);

// Resets the system connections that the table's blocks of this app name: the whole address pair must be the
// block's and the connection must belong to the block's owner. The table's lock is held only while the blocks
// are copied, not while the system tables are walked.
void close_app_tcp_connections(ProtocolControlBlocks& table, libtarnova::AppID app);

} // namespace tarnova
