#include "interception/local_server.h"

#include "core/app_frame.h"
#include "core/client_base.h"
#include "core/log.h"
#include "platform/process/process_name.h"

#include <libtarnova/plain.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <fmt/format.h>

#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tarnova {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

std::mutex instance_mutex;
std::weak_ptr<LocalServer> running_instance;

asio::ip::address unmapped(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

// Runs `close` with "Exception in Client" unless disarmed: a connection whose set-up fails half-way must not
// leave its pool open.
class PoolGuard {
public:
    explicit PoolGuard(std::shared_ptr<libtarnova::BridgePool> pool) : pool(std::move(pool)) {}
    ~PoolGuard() {
        if (pool) {
            pool->close("Exception in Client");
        }
    }
    void disarm() { pool.reset(); }

private:
    std::shared_ptr<libtarnova::BridgePool> pool;
};

bool ipVersionAdmits(const InterceptionRule& rule, const asio::ip::address& remote) {
    return remote.is_v4() ? (rule.flags & InterceptionRule::flag_ipv4) : (rule.flags & InterceptionRule::flag_ipv6);
}

} // namespace

// The core library's connection callbacks: each finds the running server and the connection by the pool's id.
struct LocalServerCallbacks {
    static void rejected(libtarnova::BridgePool& pool, const char* reason) {
        if (auto server = LocalServer::instance()) {
            server->rejected(pool, reason);
        }
    }
    static void payload(libtarnova::BridgePool& pool, const char* data, size_t size) {
        if (auto server = LocalServer::instance()) {
            server->payload_received(pool, data, size);
        }
    }
    static void buffer_state(libtarnova::BridgePool& pool, bool has_room) {
        if (auto server = LocalServer::instance()) {
            server->upstream_buffer_state_changed(pool, has_room);
        }
    }
    static void ping(libtarnova::BridgePool& pool, libtarnova::Ping rtt) {
        if (auto server = LocalServer::instance()) {
            server->ping_measured(pool, rtt);
        }
    }
    static void fin(libtarnova::BridgePool& pool) {
        if (auto server = LocalServer::instance()) {
            server->tcp_fin_received(pool);
        }
    }
    static void close_initiated(libtarnova::BridgePool& pool) {
        if (auto server = LocalServer::instance()) {
            server->close_initiated(pool);
        }
    }
    static void closed(libtarnova::BridgePool& pool) {
        if (auto server = LocalServer::instance()) {
            server->closed(pool);
        }
    }
};

bool toHostAddress(const asio::ip::address& address, TARNOVA_HOST_ADDRESS& out) {
    if (address.is_v4()) {
        out.set_ipv4(address.to_v4().to_uint());
        return true;
    }
    if (address.is_v6()) {
        const auto bytes = address.to_v6().to_bytes();
        uint8_t raw[16];
        std::memcpy(raw, bytes.data(), 16);
        std::memset(&out, 0, sizeof(out));
        out.set_ipv6(raw);
        return true;
    }
    return false;
}

std::optional<libtarnova::CreateConnectionArgs>
make_create_connection_args(const InterceptedApp& app, const InterceptionRule* rule, bool tcp_flow,
                            const TARNOVA_HOST_ADDRESS& destination, uint16_t port, const ProxyConnOwner& owner) {
    libtarnova::CreateConnectionArgs args;
    if (app.automatic_fs()) {
        if (app.has_regions()) {
            if (const auto region = app.chosen_region()) {
                args.final_server_choice = *region;
            }
        } else if (app.chosen_continent() != 0) {
            args.final_server_choice = app.chosen_continent();
        }
    } else {
        const auto fs = app.get_static_fs_id();
        if (!fs) {
            if (isLogEnabled()) {
                logErrorFormat(boost::format("[Proxy] Static FS ID is undefined for app #%1%") % app.id().value);
            }
            return std::nullopt;
        }
        args.final_server_choice = *fs;
    }
    const RouteNumbers routes = app.route_numbers_for(tcp_flow ? 6 : 17, rule);
    args.tcp_routes = routes.tcp;
    args.udp_routes = routes.udp;
    const SelectedServer selected = app.get_selected_server_id();
    if (selected.is_community_server) {
        args.application = libtarnova::CommunityServerID(selected.id);
    } else {
        args.application = libtarnova::AppID(int32_t(selected.id));
    }
    args.protocol = tcp_flow ? 2 : 4;
    args.destination = destination;
    args.destination_port = port;
    args.route_flags = uint8_t((app.prefer_local_bridges() ? 1 : 0) | (app.prefer_ipv6_routes() ? 2 : 0));
    auto process = std::make_shared<libtarnova::ProcessInformation>();
    process->name = platform::narrowUtf8(owner.name);
    process->pid = owner.pid;
    args.process_information = std::move(process);
    return args;
}

std::optional<uint32_t> find_log_connection_rule(const InterceptedApp& app, const ConnectionInfo& info,
                                                 const std::wstring& process_name) {
    if (!app.has_log_conn_rules()) {
        return std::nullopt;
    }
    const auto rules = app.active_rules();
    if (!rules) {
        return std::nullopt;
    }
    for (const auto& rule : *rules) {
        if (!rule || rule->kind != rule_log_conn || rule->matches_nothing ||
            !ipVersionAdmits(*rule, info.remote_address)) {
            continue;
        }
        if ((rule->flags & InterceptionRule::flag_protocol) && rule->protocol != info.protocol) {
            continue;
        }
        if (!portInRanges(rule->remote_ports, info.remote_port)) {
            continue;
        }
        if (rule->local_ports && !portInRanges(*rule->local_ports, info.local_port)) {
            continue;
        }
        if (!rule->files.empty() && std::none_of(rule->files.begin(), rule->files.end(),
                                                 [&](const auto& t) { return t.matches(process_name); })) {
            continue;
        }
        return rule->log_duration_ms;
    }
    return std::nullopt;
}

LocalServer::LocalServer(DivertDriver method, std::shared_ptr<ProtocolControlBlocks> table,
                         std::shared_ptr<asio::io_context> io, std::shared_ptr<libtarnova::API> api)
    : method(method), table(std::move(table)), io(std::move(io)), api(std::move(api)) {}

std::shared_ptr<LocalServer> LocalServer::create(DivertDriver method, std::shared_ptr<ProtocolControlBlocks> table) {
    AppFrame* app = AppFrame::instance();
    std::shared_ptr<ClientBase> base = app ? app->clientBase() : nullptr;
    if (!base) {
        throw std::runtime_error("[Proxy] Client base is not available");
    }
    return std::make_shared<LocalServer>(method, std::move(table), base->ioContext(), base->api());
}

LocalServer::~LocalServer() = default;

std::shared_ptr<LocalServer> LocalServer::instance() {
    std::lock_guard lock(instance_mutex);
    return running_instance.lock();
}

std::shared_ptr<Connection> LocalServer::find_connection(libtarnova::BridgePoolID id) const {
    const auto found = connections.find(id);
    return found == connections.end() ? nullptr : found->second;
}

LocalServer::Ports LocalServer::start() {
    {
        std::lock_guard lock(instance_mutex);
        running_instance = weak_from_this();
    }
    Ports ports;
    ports.tcp_ipv4 = start_tcp_local_server(4);
    ports.tcp_ipv6 = start_tcp_local_server(6);
    accept_next(*acceptor_v4);
    accept_next(*acceptor_v6);
    ports.udp = start_udp();
    tarnova_callback_connection_rejected = &LocalServerCallbacks::rejected;
    tarnova_callback_connection_payload_received = &LocalServerCallbacks::payload;
    tarnova_callback_connection_upstream_buffer_state_changed = &LocalServerCallbacks::buffer_state;
    tarnova_callback_connection_ping_measured = &LocalServerCallbacks::ping;
    tarnova_callback_connection_tcp_fin_received = &LocalServerCallbacks::fin;
    tarnova_callback_connection_close_initiated = &LocalServerCallbacks::close_initiated;
    tarnova_callback_connection_closed = &LocalServerCallbacks::closed;
    return ports;
}

uint16_t LocalServer::start_tcp_local_server(int version) {
    auto& acceptor = version == 4 ? acceptor_v4 : acceptor_v6;
    acceptor.reset();
    acceptor.emplace(*io);
    const tcp::endpoint endpoint = version == 4 ? tcp::endpoint(listen.ipv4, 0) : tcp::endpoint(listen.ipv6, 0);
    acceptor->open(endpoint.protocol());
    if (version != 4) {
        acceptor->set_option(asio::ip::v6_only(true));
    }
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    const uint16_t port = acceptor->local_endpoint().port();
    if (isLogEnabled()) {
        logDebugFormat(boost::format("TCP%1% proxy listening on port %2%") % version % port);
    }
    return port;
}

void LocalServer::accept_next(tcp::acceptor& acceptor) {
    auto socket = std::make_shared<tcp::socket>(*io);
    acceptor.async_accept(*socket, [self = shared_from_this(), socket](const boost::system::error_code& error) {
        self->accept_tcp_connection(socket, error);
    });
}

bool LocalServer::matches_redirection(const tcp::socket& socket, const asio::ip::address& peer,
                                      const ConnectionInfo& info) const {
    if (method == DivertDriver::nfsdk) {
        // A redirected connect keeps the game's own source address.
        return peer == unmapped(info.local_address);
    }
    // A reflected segment comes from the game server's address to the game's own address.
    return peer == unmapped(info.remote_address) &&
           unmapped(socket.local_endpoint().address()) == unmapped(info.local_address);
}

void LocalServer::accept_tcp_connection(const std::shared_ptr<tcp::socket>& socket,
                                        const boost::system::error_code& error) {
    if (error) {
        if (!stopped.load()) {
            logError("[Proxy] Cannot accept LS TCP-connection: " + error.message());
        }
        return;
    }
    if (!stopped.load()) {
        const tcp::endpoint local = socket->local_endpoint();
        accept_next(local.address().is_v4() ? *acceptor_v4 : *acceptor_v6);
    }
    socket->set_option(tcp::no_delay(true));
    const tcp::endpoint remote = socket->remote_endpoint();
    const asio::ip::address peer = unmapped(remote.address());
    const uint16_t peer_port = remote.port();

    std::optional<TcpControlBlock> block;
    {
        std::lock_guard lock(table->tcp_lock);
        const auto found = table->tcp_connections.find({peer.is_v4(), peer_port});
        if (found != table->tcp_connections.end()) {
            block = found->second;
        }
    }
    if (!block || !block->app || !block->rule || !block->owner) {
        if (isLogEnabled()) {
            logErrorFormat(
                boost::format("[Proxy] No app, rule, or owner found for local port %1% and remote address %2%") %
                peer_port % peer.to_string());
        }
        return;
    }
    if (!matches_redirection(*socket, peer, block->connection_info)) {
        if (isLogEnabled()) {
            logErrorFormat(boost::format("[Proxy] Connection from %1%:%2% is not the redirected %3%") %
                           peer.to_string() % peer_port % block->connection_info.toString());
        }
        return;
    }
    TARNOVA_HOST_ADDRESS destination{};
    if (!toHostAddress(block->connection_info.matchAddress(), destination)) {
        logError("[Proxy] Cannot convert DS IP-address");
        return;
    }
    const auto args = make_create_connection_args(*block->app, block->rule.get(), true, destination,
                                                  block->connection_info.remote_port, *block->owner);
    if (!args) {
        return;
    }
    const auto pool = make_pool(*args, "TCP");
    if (!pool) {
        return;
    }
    PoolGuard guard(pool);
    const auto log_duration = find_log_connection_rule(*block->app, block->connection_info, block->owner->name);
    auto connection = std::make_shared<Connection>(*args, pool, block->app, block->owner,
                                                   block->connection_info.remote_address.is_v6(),
                                                   block->rule->not_main_connection, log_duration);
    TcpRelayState state;
    state.socket = socket;
    connection->relay = std::move(state);
    connection->setEndpoints(block->connection_info);
    connections[connection->id] = connection;
    if (const int result = pool->start(nullptr, 0); result != 0) {
        logError(std::string("[Proxy] Cannot start TCP-connection: ") + tarnova_get_error_string(result));
        return; // the guard closes the pool, whose close removes the connection again
    }
    auto& relay = std::get<TcpRelayState>(connection->relay);
    relay.read_buffers[0] = std::make_shared<std::vector<char>>(2048);
    relay.read_buffers[1] = std::make_shared<std::vector<char>>(2048);
    read_from_app(connection);
    on_connection_created(connection);
    connection->announced = true;
    guard.disarm();
}

std::shared_ptr<libtarnova::BridgePool> LocalServer::make_pool(const libtarnova::CreateConnectionArgs& args,
                                                               const char* what) {
    auto made = api->create_bridge_pool(args);
    if (auto* error = std::get_if<libtarnova::Error>(&made)) {
        logError(fmt::format("[Proxy] Cannot create {}-connection: {}", what, error->what()));
        return nullptr;
    }
    auto pool = std::get<std::shared_ptr<libtarnova::BridgePool>>(std::move(made));
    if (!pool) {
        logError("[Proxy] Result does not contain a bridge pool");
        return nullptr;
    }
    if (pool_timings) {
        pool->set_timings(*pool_timings);
    }
    return pool;
}

void LocalServer::read_from_app(const std::shared_ptr<Connection>& connection) {
    if (stopped.load()) {
        return;
    }
    auto& relay = std::get<TcpRelayState>(connection->relay);
    size_t index;
    if (!(relay.reads_in_flight & 1)) {
        index = 0;
    } else if (!(relay.reads_in_flight & 2)) {
        index = 1;
    } else {
        return;
    }
    relay.reads_in_flight |= 1u << index;
    SharedBuffer buffer = relay.read_buffers[index];
    relay.socket->async_read_some(asio::buffer(*buffer), [self = shared_from_this(), connection, buffer,
                                                          index](const boost::system::error_code& error, size_t bytes) {
        self->on_app_payload(connection, index, error, bytes);
    });
}

void LocalServer::on_app_payload(const std::shared_ptr<Connection>& connection, size_t index,
                                 const boost::system::error_code& error, size_t bytes) {
    if (stopped.load() || connection->closed.load()) {
        return;
    }
    auto& relay = std::get<TcpRelayState>(connection->relay);
    auto& pool = *connection->pool;
    if (error) {
        relay.reads_in_flight &= ~(1u << index);
        if (error == asio::error::eof) {
            if (!relay.app_fin) { // the other outstanding read ends the same way
                logDebug("[Proxy] Proxified app sent TCP FIN");
                relay.app_fin = true;
                pool.send_tcp_fin();
            }
        } else if (error == asio::error::operation_aborted) {
            pool.close("Reading payload from app socket was cancelled");
        } else if (error == asio::error::connection_reset) {
            pool.send_tcp_rst();
        } else {
            if (isLogEnabled()) {
                logErrorFormat(boost::format("[BridgePool #%1%] Cannot receive payload from app socket: %2%") %
                               connection->id.value % error.message());
            }
            pool.close("Cannot receive payload from app socket");
        }
        return;
    }
    if (relay.upstream_open) {
        read_from_app(connection);
    }
    SharedBuffer buffer = relay.read_buffers[index];
    if (bytes > 0) {
        const int result = pool.send_payload(buffer->data(), bytes);
        if (result == 0) {
            connection->upstream_bytes.fetch_add(bytes);
            connection->upstream_rate.add(bytes);
        } else if (isLogEnabled()) {
            logErrorFormat(boost::format("[Connection #%1%] Cannot send upstream data: %2%") % connection->id.value %
                           tarnova_get_error_string(result));
        }
    }
    if (bytes == buffer->size() && buffer->size() < 0x8000) {
        buffer->resize(0x8000);
    }
    relay.reads_in_flight &= ~(1u << index);
}

SharedBuffer LocalServer::acquire_buffer(size_t size) {
    SharedBuffer taken;
    for (const SharedBuffer& buffer : buffer_pool) {
        if (buffer.use_count() == 1) {
            taken = buffer;
            break;
        }
    }
    if (!taken) {
        taken = std::make_shared<std::vector<char>>();
        if (buffer_pool.size() < buffer_pool_limit) {
            buffer_pool.push_back(taken);
        }
    }
    if (taken->capacity() < size) {
        taken->reserve(size);
    }
    return taken;
}

void LocalServer::write_to_app(const std::shared_ptr<Connection>& connection) {
    auto& relay = std::get<TcpRelayState>(connection->relay);
    if (relay.downstream_queue.empty()) {
        return;
    }
    auto socket = relay.socket;
    asio::async_write(*socket, asio::buffer(*relay.downstream_queue.front()),
                      [self = shared_from_this(), connection, socket](const boost::system::error_code& error, size_t) {
                          self->on_app_write_done(connection, error);
                      });
}

void LocalServer::on_app_write_done(const std::shared_ptr<Connection>& connection,
                                    const boost::system::error_code& error) {
    auto& relay = std::get<TcpRelayState>(connection->relay);
    // A closed connection still delivers what it had queued when its pool closed, unless the server stopped.
    if (stopped.load() || !relay.socket->is_open() || (connection->closed.load() && relay.downstream_queue.empty())) {
        return;
    }
    if (error) {
        if (isLogEnabled()) {
            logErrorFormat(boost::format("[BridgePool #%1%] Cannot write payload to app socket: %2%") %
                           connection->id.value % error.message());
        }
        boost::system::error_code ignored;
        relay.socket->close(ignored);
        relay.downstream_queue.clear();
        // Without a read in flight (the game half-closed, or the upstream is paused) nothing else would notice.
        if (relay.reads_in_flight == 0 && !connection->closed.load()) {
            connection->pool->close("Cannot write payload to app socket");
        }
        return;
    }
    relay.downstream_queue.pop_front();
    if (!relay.downstream_queue.empty()) {
        write_to_app(connection);
        return;
    }
    // Drained: a FIN or a close that waited for the queue goes out now.
    boost::system::error_code ignored;
    if (connection->closed.load()) {
        relay.socket->shutdown(tcp::socket::shutdown_both, ignored);
        relay.socket->close(ignored);
    } else if (relay.remote_fin) {
        relay.socket->shutdown(tcp::socket::shutdown_send, ignored);
    }
}

void LocalServer::payload_received(libtarnova::BridgePool& pool, const char* data, size_t size) {
    const auto connection = find_connection(pool.get_id());
    if (!connection || connection->closed.load()) {
        return;
    }
    connection->downstream_bytes.fetch_add(size);
    connection->downstream_rate.add(size);
    if (connection->protocol == 2) {
        auto& relay = std::get<TcpRelayState>(connection->relay);
        SharedBuffer buffer = acquire_buffer(size);
        buffer->assign(data, data + size);
        relay.downstream_queue.push_back(std::move(buffer));
        const size_t queued = relay.downstream_queue.size();
        if (queued == 1) {
            write_to_app(connection);
        } else {
            if (isLogEnabled()) {
                logDebugFormat(
                    boost::format(
                        "[Connection #%1%] Downstream queue is not empty (%2% packets), suspend downstream...") %
                    connection->id.value % queued);
            }
            pool.suspend_downstream(int32_t(std::min<size_t>(queued, 0x7FFFFFFF)));
        }
    } else if (connection->protocol == 4) {
        auto& relay = std::get<UdpRelayState>(connection->relay);
        if (method == DivertDriver::nfsdk) {
            if (connection->detached.load()) {
                if (isLogEnabled()) {
                    logDebugFormat(boost::format("[Connection #%1%] Ignore downstream for detatched connection") %
                                   connection->id.value);
                }
                return;
            }
            if (deliver_udp_downstream) {
                deliver_udp_downstream(*connection, relay, data, size);
            }
        } else if (udp_socket) {
            SharedBuffer buffer = acquire_buffer(size);
            buffer->assign(data, data + size);
            udp_socket->async_send_to(asio::buffer(*buffer), relay.reply_endpoint,
                                      [buffer](const boost::system::error_code&, size_t) {});
        }
    }
}

void LocalServer::upstream_buffer_state_changed(libtarnova::BridgePool& pool, bool has_room) {
    const auto connection = find_connection(pool.get_id());
    if (!connection || connection->closed.load() || connection->protocol != 2) {
        return;
    }
    auto& relay = std::get<TcpRelayState>(connection->relay);
    relay.upstream_open = has_room;
    if (has_room && !relay.app_fin) {
        read_from_app(connection);
    }
}

void LocalServer::tcp_fin_received(libtarnova::BridgePool& pool) {
    const auto connection = find_connection(pool.get_id());
    if (!connection || connection->closed.load() || connection->protocol != 2) {
        return;
    }
    auto& relay = std::get<TcpRelayState>(connection->relay);
    relay.remote_fin = true;
    // The server's FIN follows its last bytes: shutting down before the queue is written would lose them.
    if (relay.downstream_queue.empty()) {
        boost::system::error_code ignored;
        relay.socket->shutdown(tcp::socket::shutdown_send, ignored);
    }
}

void LocalServer::close_initiated(libtarnova::BridgePool& pool) {
    const auto connection = find_connection(pool.get_id());
    if (connection && !connection->closing_reported) {
        connection->closing_reported = true;
        on_connection_closing(connection);
    }
}

void LocalServer::closed(libtarnova::BridgePool& pool) {
    const auto found = connections.find(pool.get_id());
    if (found == connections.end()) {
        return;
    }
    const auto connection = found->second;
    connections.erase(found);
    if (connection->closed.exchange(true)) {
        return;
    }
    if (connection->announced) {
        on_connection_closed(connection);
    }
    if (connection->protocol == 2) {
        auto& relay = std::get<TcpRelayState>(connection->relay);
        if (relay.socket && relay.socket->is_open() && relay.downstream_queue.empty()) {
            boost::system::error_code ignored;
            if (relay.remote_fin) {
                relay.socket->shutdown(tcp::socket::shutdown_both, ignored);
            }
            relay.socket->close(ignored);
        } // else the write loop closes it once the queue is written
        std::lock_guard lock(table->tcp_lock);
        table->tcp_connections.erase({connection->remote_address.is_v4(), connection->local_port});
    } else {
        std::lock_guard lock(table->udp_mutex);
        table->udp_connections.erase({connection->local_port, connection->remote_address});
    }
}

void LocalServer::rejected(libtarnova::BridgePool& pool, const char* reason) {
    const auto connection = find_connection(pool.get_id());
    if (connection && !connection->closed.load()) {
        on_connection_rejected(connection, reason);
    }
}

void LocalServer::ping_measured(libtarnova::BridgePool& pool, libtarnova::Ping ping) {
    const auto connection = find_connection(pool.get_id());
    if (!connection || connection->closed.load()) {
        return;
    }
    try {
        connection->addPingSample(ping.milliseconds);
        if (shape_only_on_slow && shape_only_on_slow()) {
            if (!connection->rtt_spikes) {
                connection->rtt_spikes.emplace();
            }
            if (connection->rtt_spikes->add_sample(ping.milliseconds)) {
                if (isLogEnabled()) {
                    logWarningFormat(boost::format("[BridgePool #%1%] Detected high RTT: %2% ms.") %
                                     connection->id.value % ping.milliseconds);
                }
                on_high_rtt_detected();
            }
        }
    } catch (const std::exception& e) {
        logError(std::string("[Proxy] Cannot process ping: ") + e.what());
    }
}

void LocalServer::stop() {
    if (stopped.exchange(true)) {
        return;
    }
    asio::dispatch(*io, [self = shared_from_this()] { self->close_all(); });
}

void LocalServer::close_all() {
    boost::system::error_code ignored;
    if (acceptor_v4) {
        acceptor_v4->close(ignored);
    }
    if (acceptor_v6) {
        acceptor_v6->close(ignored);
    }
    if (udp_socket) {
        udp_socket->close(ignored);
    }
    auto taken = std::move(connections);
    connections.clear();
    for (auto& [id, connection] : taken) {
        if (!connection->closing_reported) {
            connection->closing_reported = true;
            on_connection_closing(connection);
        }
        if (auto* relay = std::get_if<TcpRelayState>(&connection->relay); relay && relay->socket) {
            relay->socket->close(ignored);
        }
        if (!connection->closed.exchange(true)) {
            connection->pool->close("Local server stopped");
        }
        on_connection_closed(connection);
    }
}

uint16_t LocalServer::start_udp() {
    if (method == DivertDriver::nfsdk) {
        std::weak_ptr<LocalServer> weak = weak_from_this();
        table->on_upstream_datagrams = [weak] {
            if (auto self = weak.lock()) {
                self->process_queued_datagrams();
            }
        };
        return 0;
    }
    udp_socket.reset();
    udp_socket.emplace(*io);
    udp_socket->open(udp::v6());
    udp_socket->set_option(asio::ip::v6_only(false));
    udp_socket->bind(udp::endpoint(asio::ip::address_v6::any(), 0));
    receive_udp(0);
    const uint16_t port = udp_socket->local_endpoint().port();
    if (isLogEnabled()) {
        logDebugFormat(boost::format("[Proxy] UDP LS started at port %1%") % port);
    }
    return port;
}

void LocalServer::receive_udp(size_t slot) {
    UdpReceiveSlot& s = udp_slots[slot];
    s.buffer.resize(16384);
    udp_socket->async_receive_from(
        asio::buffer(s.buffer), s.sender,
        [self = shared_from_this(), slot](const boost::system::error_code& error, size_t bytes) {
            self->on_udp_received(error, bytes, slot);
        });
}

void LocalServer::on_udp_received(const boost::system::error_code& error, size_t bytes, size_t slot) {
    if (error) {
        if (!isLogEnabled() || error == asio::error::operation_aborted) {
            return;
        }
        logError("[Proxy] Cannot receive UDP-packet via LS: " + error.message());
        return;
    }
    receive_udp((slot + 1) % udp_slots.size());
    const UdpReceiveSlot& s = udp_slots[slot];
    DatagramSource source;
    source.local_port = s.sender.port();
    source.remote_address = unmapped(s.sender.address());
    source.endpoint = s.sender;
    handle_udp_datagram(source, s.buffer.data(), bytes);
}

void LocalServer::process_queued_datagrams() {
    std::unique_ptr<QueuedDatagram, QueuedDatagramFree> datagram;
    {
        std::lock_guard lock(table->upstream_mutex);
        if (table->upstream_queue.empty()) {
            return;
        }
        datagram.reset(table->upstream_queue.front());
        table->upstream_queue.pop_front();
        if (!table->upstream_queue.empty()) {
            asio::post(*io, [self = shared_from_this()] { self->process_queued_datagrams(); });
        }
    }
    DatagramSource source;
    source.local_port = datagram->local_port;
    if (datagram->ip_version == 4) {
        sockaddr_in a;
        std::memcpy(&a, datagram->remote, sizeof(a));
        asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &a.sin_addr, 4);
        source.remote_address = asio::ip::address_v4(b);
        source.endpoint = udp::endpoint(source.remote_address, ntohs(a.sin_port));
    } else {
        sockaddr_in6 a;
        std::memcpy(&a, datagram->remote, sizeof(a));
        asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &a.sin6_addr, 16);
        const asio::ip::address_v6 v6(b, a.sin6_scope_id);
        source.remote_address = unmapped(v6);
        source.endpoint = udp::endpoint(v6, ntohs(a.sin6_port));
    }
    handle_udp_datagram(source, reinterpret_cast<const char*>(datagram->payload), size_t(datagram->length));
}

void LocalServer::handle_udp_datagram(const DatagramSource& source, const char* data, size_t length) {
    if (stopped.load()) {
        return;
    }
    std::shared_ptr<std::mutex> held_guard; // the creation guard of the flow, while this server holds it
    auto release = [&] {
        if (held_guard) {
            held_guard->unlock();
            held_guard.reset();
        }
    };
    try {
        std::shared_ptr<Connection> connection;
        UdpControlBlock block;
        const UdpControlBlockKey key{source.local_port, source.remote_address};
        for (;;) {
            std::unique_lock lock(table->udp_mutex);
            const auto found = table->udp_connections.find(key);
            if (found == table->udp_connections.end()) {
                // Only flows the capture recorded are relayed; a stranger leaves nothing behind.
                lock.unlock();
                release();
                if (isLogEnabled()) {
                    logDebugFormat(boost::format("[Proxy] Dropped a datagram without a redirected flow from %1%:%2%") %
                                   source.remote_address.to_string() % source.local_port);
                }
                return;
            }
            connection = found->second.connection.lock();
            if (connection && !connection->closed.load()) {
                if (connection->reattach_pending.exchange(false)) {
                    connection->detached.store(false);
                    if (isLogEnabled()) {
                        logDebugFormat(boost::format("[Connection #%1%] Reattach to endpoint: %2%") %
                                       connection->id.value % found->second.nf_endpoint_id);
                    }
                    auto& relay = std::get<UdpRelayState>(connection->relay);
                    relay.nf_endpoint_id = found->second.nf_endpoint_id;
                    relay.nf_options = found->second.nf_options;
                }
                break;
            }
            connection.reset();
            block = found->second;
            const auto guard = block.is_connection_being_created;
            if (!guard) {
                throw std::logic_error("Null pointer to is_connection_being_created");
            }
            lock.unlock();
            release();
            if (guard->try_lock()) {
                held_guard = guard;
                break;
            }
            std::this_thread::yield(); // the packet side is deciding about this flow right now
        }

        if (connection) {
            release();
            const int result = connection->pool->send_payload(data, length);
            if (result == 0) {
                connection->upstream_bytes.fetch_add(length);
                connection->upstream_rate.add(length);
            } else if (isLogEnabled()) {
                logErrorFormat(boost::format("[Connection #%1%] Cannot send upstream data: %2%") %
                               connection->id.value % tarnova_get_error_string(result));
            }
            return;
        }

        std::optional<int64_t> creation_ms;
        if (isLogEnabled() && block.first_seen) {
            creation_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                *block.first_seen)
                              .count();
        }
        if (!block.app || !block.rule || !block.owner) {
            release();
            logError("[Proxy] No app or/and rule found to proxify an UDP connection");
            return;
        }
        if (!block.app->is_enabled()) {
            release();
            logDebug("[Proxy] ignoring disabled app datagram");
            return;
        }
        TARNOVA_HOST_ADDRESS destination{};
        if (!toHostAddress(block.connection_info.matchAddress(), destination)) {
            release();
            logError("[Proxy] Cannot convert DS IP-address");
            return;
        }
        const auto args = make_create_connection_args(*block.app, block.rule.get(), false, destination,
                                                      block.connection_info.remote_port, *block.owner);
        if (!args) {
            release();
            return;
        }
        const auto pool = make_pool(*args, "UDP");
        if (!pool) {
            release();
            return;
        }
        PoolGuard pool_guard(pool);
        const auto log_duration = find_log_connection_rule(*block.app, block.connection_info, block.owner->name);
        connection = std::make_shared<Connection>(*args, pool, block.app, block.owner,
                                                  block.connection_info.remote_address.is_v6(),
                                                  block.rule->not_main_connection, log_duration);
        UdpRelayState relay;
        if (method == DivertDriver::nfsdk) {
            relay.nf_endpoint_id = block.nf_endpoint_id;
            relay.nf_options = block.nf_options;
            relay.remote_address = source.endpoint;
        } else {
            relay.reply_endpoint = source.endpoint;
        }
        connection->relay = std::move(relay);
        connection->setEndpoints(block.connection_info);
        connections[connection->id] = connection;
        {
            std::lock_guard lock(table->udp_mutex);
            const auto found = table->udp_connections.find(key);
            if (found != table->udp_connections.end()) {
                found->second.connection = connection;
            }
        }
        release();
        if (creation_ms) {
            logDebugFormat(boost::format("[Connection #%1%] Time to initiate construction: %2% ms. (thread %3%)") %
                           connection->id.value % *creation_ms % std::this_thread::get_id());
        }
        if (const int result = pool->start(data, length); result != 0) {
            logError(std::string("[Proxy] Cannot start UDP-connection: ") + tarnova_error_to_string(result));
            return;
        }
        on_connection_created(connection);
        connection->announced = true;
        pool_guard.disarm();
    } catch (const std::exception& e) {
        release();
        if (isLogEnabled()) {
            logError(std::string("[Proxy] Cannot serve LS's UDP-connection: ") + e.what());
        }
    }
}

} // namespace tarnova
