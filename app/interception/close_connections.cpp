#include "interception/close_connections.h"

#include "core/log.h"
#include "platform/socket_table/socket_table.h"

#include <boost/format.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace tarnova {

namespace {

boost::asio::ip::address addressOf(const platform::SocketRow& row, const std::array<uint8_t, 16>& bytes) {
    if (row.family == AF_INET) {
        boost::asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), bytes.data(), 4);
        return boost::asio::ip::address_v4(b);
    }
    boost::asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), bytes.data(), 16);
    return boost::asio::ip::address_v6(b, 0);
}

bool walk(int family, const TcpTableFilter& filter) {
    std::vector<platform::SocketRow> rows;
    if (const auto error = platform::readSocketTable(6, family, rows)) {
        logError(family == AF_INET ? "Could not get active TCPv4 connections"
                                   : "Could not get active TCPv6 connections");
        return false;
    }
    platform::SocketInodeOwners owners;
    for (const platform::SocketRow& row : rows) {
        TcpTableConnection connection;
        static_cast<ConnectionInfo&>(connection) =
            ConnectionInfo(6, ntohs(row.local_port), ntohs(row.remote_port), addressOf(row, row.local_address),
                           addressOf(row, row.remote_address));
        connection.pid = owners.pidOf(row.inode).value_or(0);
        const uint8_t mask = filter(connection);
        if (mask & close_mask::close) {
            std::string error;
            const platform::DestroyResult result = platform::destroyTcpConnection(row, &error);
            if (result != platform::DestroyResult::destroyed && isLogEnabled()) {
                logWarning("Close TCP connection " + connection.toString() + " failed[" + std::to_string(int(result)) +
                           "]: " + error);
            }
        }
        if (mask & close_mask::stop) {
            break;
        }
    }
    return true;
}

boost::asio::ip::address unmapped(const boost::asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

// The same connection whether a side is written as IPv4 or as its mapped IPv6 form.
bool samePair(const ConnectionInfo& a, const ConnectionInfo& b) {
    return a.local_port == b.local_port && a.remote_port == b.remote_port &&
           unmapped(a.local_address) == unmapped(b.local_address) &&
           unmapped(a.remote_address) == unmapped(b.remote_address);
}

} // namespace

bool closeTcpConnectionsV4(const TcpTableFilter& filter) {
    return walk(AF_INET, filter);
}

bool closeTcpConnectionsV6(const TcpTableFilter& filter) {
    return walk(AF_INET6, filter);
}

bool closeTcpConnections(TcpTableFilter filter) {
    const bool v4 = closeTcpConnectionsV4(filter);
    const bool v6 = closeTcpConnectionsV6(filter);
    return v4 && v6;
}

void close_app_tcp_connections(ProtocolControlBlocks& table, libtarnova::AppID app) {
    struct Target {
        ConnectionInfo key;
        uint32_t pid;
    };
    std::unordered_multimap<uint16_t, Target> targets; // by the game's local port
    {
        std::lock_guard lock(table.tcp_lock);
        for (const auto& [key, block] : table.tcp_connections) {
            if (!block.app || block.app->id() != app || !block.owner) {
                continue;
            }
            if (isLogEnabled()) {
                logDebugFormat(boost::format("[proxy] Connection to close found #%1%: %2%") % block.nf_endpoint_id %
                               block.connection_info.toString());
            }
            targets.emplace(block.connection_info.local_port, Target{block.connection_info, block.owner->pid});
        }
    }
    if (targets.empty()) {
        return;
    }
    closeTcpConnections([&](const ConnectionInfo& row) -> uint8_t {
        const auto& connection = static_cast<const TcpTableConnection&>(row);
        const auto [first, last] = targets.equal_range(row.local_port);
        for (auto it = first; it != last; ++it) {
            if (samePair(it->second.key, row) && it->second.pid == connection.pid) {
                return close_mask::close;
            }
        }
        return 0;
    });
}

} // namespace tarnova
