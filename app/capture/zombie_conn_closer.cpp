#include "capture/zombie_conn_closer.h"

#include "core/client_base.h"
#include "core/log.h"
#include "core/app_frame.h"

#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <unordered_set>

namespace tarnova {

ZombieConnCloser::ZombieConnCloser(QObject* parent, std::shared_ptr<boost::asio::io_context> io_)
    : QObject(parent), io(std::move(io_)) {
    if (!io) {
        if (AppFrame* app = AppFrame::instance()) {
            if (auto base = app->clientBase()) {
                io = base->ioContext();
            }
        }
    }
}

void ZombieConnCloser::exclude_own_process() {
    own_pid = uint32_t(::getpid());
    for (int family : {0, 1}) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, family] { detect_zombie_connections(this, family); });
        timer->start(interval);
    }
}

void ZombieConnCloser::add_connection(const std::shared_ptr<Connection>& connection) {
    if (connection && connection->protocol == 2 && connection->owner) {
        connections.emplace(connection->owner->pid, connection);
    }
}

void ZombieConnCloser::detect_zombie_connections(ZombieConnCloser* closer, int family) {
    std::optional<std::chrono::steady_clock::time_point> start;
    if (isLogEnabled()) {
        start = std::chrono::steady_clock::now();
    }
    const bool ipv6 = family == 1;
    if (auto error = platform::readSocketTable(6, ipv6 ? AF_INET6 : AF_INET, closer->table_buffer)) {
        logError("Cannot get TCP-table: returned " + std::to_string(error->code));
        return;
    }
    struct KeyHash {
        size_t operator()(const std::pair<bool, uint16_t>& k) const noexcept { return k.second * 2 + k.first; }
    };
    std::unordered_set<std::pair<bool, uint16_t>, KeyHash> alive;
    for (const platform::SocketRow& row : closer->table_buffer) {
        if (row.state == 10) {
            continue; // listening sockets are no game connection
        }
        const auto pid = closer->inode_owners.pidOf(row.inode);
        if (!pid || *pid == closer->own_pid || closer->connections.count(*pid) == 0) {
            continue;
        }
        alive.insert({!ipv6, ntohs(row.local_port)});
    }
    bool closed_any = false;
    for (auto& [pid, weak] : closer->connections) {
        auto connection = weak.lock();
        if (!connection || connection->closed.load() || connection->is_ipv6 != ipv6) {
            continue;
        }
        if (alive.count({connection->local_address.is_v4(), connection->local_port})) {
            continue;
        }
        if (isLogEnabled()) {
            logDebugFormat(boost::format("Closing zombie connection: %1%:%2% -> %3%:%4%") %
                           connection->local_address.to_string() % connection->local_port %
                           connection->remote_address.to_string() % connection->remote_port);
        }
        if (closer->io) {
            boost::asio::post(*closer->io, [pool = connection->pool] {
                if (pool) {
                    pool->close("Original connection does not exist");
                }
            });
        }
        weak.reset();
        closed_any = true;
    }
    // Dead entries go on every pass, so that the registry stays as small as the live relayed connections.
    (void)closed_any;
    {
        for (auto it = closer->connections.begin(); it != closer->connections.end();) {
            it = it->second.expired() ? closer->connections.erase(it) : std::next(it);
        }
    }
    if (start) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *start).count();
        if (ms > 0) {
            logDebugFormat(boost::format("[Proxy] Time to detect %1% zombie connections: %2% ms.") %
                           (ipv6 ? "IPv6" : "IPv4") % ms);
        }
    }
}

} // namespace tarnova
