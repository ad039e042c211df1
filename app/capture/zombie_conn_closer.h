#pragma once

// Closes relayed TCP connections whose game side is gone: every five seconds per address family, a relayed
// connection whose game-side port is no longer the local end of any TCP connection of a process that owns
// relayed connections has its bridge pool closed with "Original connection does not exist". Entries of
// connections that are gone are dropped on every pass.

#include "interception/connection.h"

#include "platform/socket_table/socket_table.h"

#include <QObject>
#include <QTimer>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tarnova {

class ZombieConnCloser : public QObject {
    Q_OBJECT

public:
    // Closing work goes to `io` (the I/O thread); the application's when not given.
    explicit ZombieConnCloser(QObject* parent = nullptr, std::shared_ptr<boost::asio::io_context> io = nullptr);

    // Remembers this process (never a game) and starts the two timers.
    void exclude_own_process();
    void add_connection(const std::shared_ptr<Connection>& connection);

    // How often each family is checked; tests shorten it before exclude_own_process.
    std::chrono::milliseconds interval{5000};
    size_t registered() const { return connections.size(); }

private:
    static void detect_zombie_connections(ZombieConnCloser* closer, int family);

    std::shared_ptr<boost::asio::io_context> io;
    uint32_t own_pid = 0;
    std::vector<platform::SocketRow> table_buffer;
    platform::SocketInodeOwners inode_owners;
    std::unordered_multimap<uint32_t, std::weak_ptr<Connection>> connections;
};

} // namespace tarnova
