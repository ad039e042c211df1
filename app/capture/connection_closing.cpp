#include "capture/connection_closing.h"

#include "core/log.h"

#include "platform/socket_table/socket_table.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace tarnova {

namespace {

bool closeInTable(int family, const TcpConnectionFilter& filter) {
    std::vector<platform::SocketRow> rows;
    if (auto error = platform::readSocketTable(6, family, rows)) {
        logError(family == AF_INET ? "Could not get active TCPv4 connections"
                                   : "Could not get active TCPv6 connections");
        return false;
    }
    platform::SocketInodeOwners owners;
    for (const platform::SocketRow& row : rows) {
        TcpTableConnection connection;
        boost::asio::ip::address local, remote;
        if (family == AF_INET) {
            std::array<uint8_t, 4> l, r;
            std::copy_n(row.local_address.begin(), 4, l.begin());
            std::copy_n(row.remote_address.begin(), 4, r.begin());
            local = boost::asio::ip::address_v4(l);
            remote = boost::asio::ip::address_v4(r);
        } else {
            local = boost::asio::ip::address_v6(row.local_address);
            remote = boost::asio::ip::address_v6(row.remote_address);
        }
        static_cast<ConnectionInfo&>(connection) =
            ConnectionInfo(6, ntohs(row.local_port), ntohs(row.remote_port), local, remote);
        connection.pid = owners.pidOf(row.inode).value_or(0);
        const uint8_t mask = filter(connection);
        if (mask & kCloseConnection) {
            std::string error;
            const auto result = platform::destroyTcpConnection(row, &error);
            if (result != platform::DestroyResult::destroyed) {
                logWarningFormat(boost::format("Close TCP connection %1% failed[%2%]: %3%") % connection.toString() %
                                 int(result) % error);
            }
        }
        if (mask & kStopWalk) {
            break;
        }
    }
    return true;
}

} // namespace

bool closeTcpConnectionsV4(TcpConnectionFilter filter) {
    return closeInTable(AF_INET, filter);
}

bool closeTcpConnectionsV6(TcpConnectionFilter filter) {
    return closeInTable(AF_INET6, filter);
}

bool closeTcpConnections(TcpConnectionFilter filter) {
    const bool v4 = closeTcpConnectionsV4(filter);
    const bool v6 = closeTcpConnectionsV6(filter);
    return v4 && v6;
}

} // namespace tarnova
