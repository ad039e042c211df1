#include "ping/bridge_pinger.h"

#include "base/error_codes.h"
#include "base/log.h"
#include "ping/icmp_pinger.h"

#include <libtarnova/api.h>
#include <libtarnova/ping_protocols.h>
#include <libtarnova/plain.h>
#include <libtarnova/proxy_protocol.h>

#include <boost/asio/write.hpp>

#include <arpa/inet.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace libtarnova {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// Plain in spirit (the I/O thread is its only user); atomic so that several facades in one process, each
// on its own thread, stay well defined.
std::atomic<uint32_t> ping_packet_counter{0};

void built_in_handler(BridgePinger& pinger, int, uint8_t, Ping ping, int code) {
    if (code == ErrorCode::ok && ping.milliseconds < 1000) {
        pinger.m_responded = true;
    }
}

bool all_zero(const uint8_t (&bytes)[16]) {
    for (uint8_t b : bytes) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

asio::ip::address_v6 v6_of(const uint8_t (&bytes)[16], uint32_t scope = 0) {
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), bytes, 16);
    return asio::ip::address_v6(b, scope);
}

// The interface's address of one family, the unspecified one when it has none.
asio::ip::address interface_address(const NetworkInterface& network_interface, uint8_t ip_version) {
    if (ip_version == 4) {
        return asio::ip::address_v4(ntohl(network_interface.ipv4));
    }
    return v6_of(network_interface.ipv6, network_interface.ipv6_scope_id);
}

asio::ip::address bridge_address(const BridgeServer& bridge, uint8_t ip_version) {
    if (ip_version == 4) {
        return asio::ip::address_v4(bridge.ipv4);
    }
    return v6_of(bridge.ipv6);
}

const char* error_text(int code) {
    return tarnova_error_to_string(code);
}

} // namespace

uint32_t next_ping_packet_number() noexcept {
    // One read-modify-write, so pingers of several facades never share a number; 0 is skipped on wrap-around.
    uint32_t next = ping_packet_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    while (next == 0) {
        next = ping_packet_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    return next;
}

void set_ping_packet_counter(uint32_t value) noexcept {
    ping_packet_counter.store(value);
}

const char* ping_protocol_name(int protocol, uint8_t ip_version) noexcept {
    const bool v6 = ip_version == 6;
    switch (protocol) {
    case ping_protocol_icmp:
        return v6 ? "ICMP6" : "ICMP4";
    case ping_protocol_tcp:
        return v6 ? "TCP6" : "TCP4";
    case ping_protocol_udp:
        return v6 ? "UDP6" : "UDP4";
    default:
        return "";
    }
}

BridgePinger::BridgePinger(std::shared_ptr<BridgeServer> bridge, std::shared_ptr<NetworkInterface> network_interface)
    : m_bridge(std::move(bridge)),
      m_network_interface(std::move(network_interface)), m_handlers{&built_in_handler, nullptr} {
    if (!m_network_interface) {
        m_network_interface = std::make_shared<NetworkInterface>();
    }
}

void BridgePinger::report(int protocol, uint8_t ip_version, Ping ping, int code) {
    for (Handler handler : m_handlers) {
        if (handler != nullptr) {
            handler(*this, protocol, ip_version, ping, code);
        }
    }
}

void BridgePinger::finish_if_idle() {
    if (m_pending == 0 && m_on_finished) {
        m_on_finished(*this);
    }
}

Error BridgePinger::start(const std::shared_ptr<API>& api, BorrowedStopFlag stop_flag) {
    if (!m_bridge) {
        return Error("Bridge is undefined");
    }
    LowerPingProtocols::Code lower = LowerPingProtocols::m_user_protocols.load();
    if (lower == LowerPingProtocols::automatic) {
        lower = LowerPingProtocols::m_remote_protocols.load();
    }
    if (lower == LowerPingProtocols::automatic) {
        lower = LowerPingProtocols::ipv4_and_ipv6;
    }
    UpperPingProtocols::Code upper = UpperPingProtocols::m_user_protocols.load();
    if (upper == UpperPingProtocols::automatic) {
        upper = UpperPingProtocols::m_remote_protocols.load();
    }
    if (upper == UpperPingProtocols::automatic) {
        upper = UpperPingProtocols::icmp;
    }

    TARNOVA_HOST_ADDRESS targets[2];
    std::size_t target_count = 0;
    if ((lower == LowerPingProtocols::ipv4 || lower == LowerPingProtocols::ipv4_and_ipv6) && m_bridge->ipv4 != 0) {
        targets[target_count++].set_ipv4(m_bridge->ipv4);
    }
    if (lower == LowerPingProtocols::ipv4_and_ipv6 && !all_zero(m_bridge->ipv6)) {
        targets[target_count++].set_ipv6(m_bridge->ipv6);
    }
    if (target_count == 0) {
        return Error("Bridge has no an IP address");
    }

    std::size_t started = 0;
    for (std::size_t i = 0; i < target_count; ++i) {
        const TARNOVA_HOST_ADDRESS* target = &targets[i];
        const bool v4 = target->version == 4;
        if (upper == UpperPingProtocols::icmp) {
            const int code = ping_using_icmp(api, target);
            if (code == ErrorCode::ok) {
                ++started;
            } else if (v4) {
                log_error_printf("Cannot start ICMP/IPv4 pinger: %s", error_text(code));
            } else if (code != ErrorCode::err_network_unreachable) {
                log_error_printf("Cannot start ICMP/IPv6 pinger: %s", error_text(code));
            }
        }
        if (upper == UpperPingProtocols::tcp || upper == UpperPingProtocols::tcp_and_udp) {
            const Error error = ping_using_tcp(api, target, stop_flag);
            if (error.ok()) {
                ++started;
            } else if (v4) {
                log_error_printf("Cannot start TCP/IPv4 pinger: %s", error.what());
            }
        }
        if (upper == UpperPingProtocols::udp || upper == UpperPingProtocols::tcp_and_udp) {
            const Error error = ping_using_udp(api, target, stop_flag);
            if (error.ok()) {
                ++started;
            } else if (v4) {
                log_error_printf("Cannot start UDP/IPv4 pinger: %s", error.what());
            } else if (error.view() != "Network unreachable") {
                log_error_printf("Cannot start UDP/IPv6 pinger: %s", error.what());
            }
        }
    }
    if (started == 0) {
        return Error("No one sub-pinger started");
    }
    return Error::success();
}

int BridgePinger::ping_using_icmp(const std::shared_ptr<API>& api, const TARNOVA_HOST_ADDRESS* target) {
    auto icmp = std::make_shared<IcmpPinger>(*api->get_io_context());
    icmp->set_timeout(m_second);
    const uint8_t ip_version = target->version;
    const int code = IcmpPinger::start(icmp, m_network_interface, target,
                                       [self = shared_from_this(), ip_version](int result, Ping ping) {
                                           --self->m_pending;
                                           self->report(ping_protocol_icmp, ip_version, ping, result);
                                           self->finish_if_idle();
                                       });
    if (code == ErrorCode::ok) {
        ++m_pending;
    }
    return code;
}

Error BridgePinger::ping_using_tcp(const std::shared_ptr<API>& api, const TARNOVA_HOST_ADDRESS* target,
                                   const BorrowedStopFlag& stop_flag) {
    const uint8_t ip_version = target->version;
    auto connection = std::make_shared<BridgePingerConnection>(api, shared_from_this(), ping_protocol_tcp, ip_version);
    connection->arm_deadline();
    auto& socket = connection->socket.emplace<tcp::socket>(*api->get_io_context());

    const NetworkInterface& network_interface = *m_network_interface;
    const bool has_local = ip_version == 4 ? network_interface.has_ipv4() : network_interface.has_ipv6();
    if (ip_version != 4 && ip_version != 6) {
        connection->stop_timer();
        return Error("Invalid IP-version");
    }
    if (has_local) {
        boost::system::error_code error;
        socket.open(ip_version == 4 ? tcp::v4() : tcp::v6(), error);
        if (error) {
            connection->stop_timer();
            return ip_version == 4 ? Error("Cannot open TCP/IPv4 socket: {}", error.message())
                                   : Error("Cannot open TCP/IPv6 socket: {}", error.message());
        }
        const auto local = interface_address(network_interface, ip_version);
        socket.bind(tcp::endpoint(local, 0), error);
        if (error) {
            connection->stop_timer();
            return Error("Cannot bind TCP socket to {}: {}", local.to_string(), error.message());
        }
    }
    const tcp::endpoint remote(bridge_address(*m_bridge, ip_version), m_bridge->tcp_port.value);
    socket.async_connect(remote, [connection, stop_flag](const boost::system::error_code& error) {
        connection->on_connected(error, stop_flag);
    });
    ++m_pending;
    return Error::success();
}

Error BridgePinger::ping_using_udp(const std::shared_ptr<API>& api, const TARNOVA_HOST_ADDRESS* target,
                                   const BorrowedStopFlag& stop_flag) {
    const uint8_t ip_version = target->version;
    auto connection = std::make_shared<BridgePingerConnection>(api, shared_from_this(), ping_protocol_udp, ip_version);
    connection->arm_deadline();

    const bool high_ports = (api->get_settings().flags.load() & Settings::high_udp_ports) != 0;
    const uint16_t port =
        high_ports && m_bridge->high_udp_port.value != 0 ? m_bridge->high_udp_port.value : m_bridge->udp_port.value;
    auto& socket = connection->socket.emplace<udp::socket>(*api->get_io_context());

    // Held until the first send is out, so no other ping of this facade changes the entry in between.
    auto cache = api->local_endpoint_cache.take_mutable();
    bool from_cache = false;
    const Error bound = connection->bind_udp_socket(*cache, *m_network_interface, socket, from_cache);
    if (bound.failed() && bound.view() != "Neither cache entry nor network interface specified.") {
        log_warning_format("[BridgePinger] Cannot bind socket to endpoint from cache or to interface: {}", bound);
        // Sent unbound, the ping would measure the default route instead of the chosen interface.
        connection->stop_timer();
        return bound;
    }

    boost::system::error_code error;
    if (!socket.is_open()) {
        socket.open(ip_version == 4 ? udp::v4() : udp::v6(), error);
    }
    if (!error) {
        socket.connect(udp::endpoint(bridge_address(*m_bridge, ip_version), port), error);
    }
    if (error) {
        connection->stop_timer();
        if (error == asio::error::network_unreachable) {
            return Error("Network unreachable");
        }
        return Error("Cannot connect UDP-socket: {}", error.message());
    }
    if (!from_cache) {
        const Error remembered = connection->remember_local_endpoint(m_network_interface->id, socket, *cache);
        if (remembered.failed()) {
            log_warning_format("[BridgePinger] Cannot save used local endpoint to the cache: {}", remembered);
        }
    }
    return connection->send_ping_packet(stop_flag);
}

BridgePingerConnection::BridgePingerConnection(std::shared_ptr<API> api_, std::shared_ptr<BridgePinger> pinger_,
                                               int protocol_, uint8_t ip_version_)
    : api(std::move(api_)), pinger(std::move(pinger_)), user_data(pinger->m_user_data),
      deadline(*api->get_io_context()), protocol(protocol_), ip_version(ip_version_) {
    if (log::logging_enabled()) {
        log_debug_format("[BridgePinger] Ping bridge #{} using {} via {}", pinger->m_bridge->id.value,
                         ping_protocol_name(protocol, ip_version),
                         interface_address(*pinger->m_network_interface, ip_version).to_string());
    }
}

BridgePingerConnection::~BridgePingerConnection() {
    close_socket();
}

void BridgePingerConnection::arm_deadline() {
    deadline.expires_after(pinger->m_second * pinger->m_packets_per_connection);
    deadline.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        --self->pinger->m_pending;
        if (!error) {
            // Ends whatever is outstanding: it completes with an error.
            self->close_socket();
        }
        self->pinger->finish_if_idle();
    });
    ++pinger->m_pending;
}

void BridgePingerConnection::close_socket() {
    boost::system::error_code ignored;
    if (auto* tcp_socket = std::get_if<tcp::socket>(&socket)) {
        tcp_socket->close(ignored);
    } else if (auto* udp_socket = std::get_if<udp::socket>(&socket)) {
        udp_socket->close(ignored);
    }
    socket.emplace<std::monostate>();
}

void BridgePingerConnection::stop_timer() {
    deadline.cancel();
}

void BridgePingerConnection::on_connected(const boost::system::error_code& error, BorrowedStopFlag stop_flag) {
    --pinger->m_pending;
    if (error) {
        stop_timer();
    } else {
        if (auto* tcp_socket = std::get_if<tcp::socket>(&socket)) {
            // Every close is then a reset: the bridge keeps no half-closed ping connections around.
            boost::system::error_code linger_error;
            tcp_socket->set_option(asio::socket_base::linger(true, 0), linger_error);
            if (linger_error) {
                log_error_format("Cannot set linger: {}", linger_error.message());
            }
        }
        const Error sent = send_ping_packet(stop_flag);
        if (sent.failed() && !sent.view().empty()) {
            stop_timer();
        }
    }
    pinger->finish_if_idle();
}

Error BridgePingerConnection::send_ping_packet(BorrowedStopFlag stop_flag) {
    std::shared_ptr<BridgePingerConnection> self;
    try {
        self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        return Error("Pinger connection is not constructed as a shared object");
    }
    if (stop_flag.is_stop_requested()) {
        stop_timer();
        return Error("Stopped.");
    }
    std::size_t size = 0;
    if (protocol == ping_protocol_udp) {
        const uint32_t number = next_ping_packet_number();
        Buffer buffer(packet.data(), packet.size());
        if (proxy_protocol::invoke_field_writer(&proxy_protocol::append_integer_field, buffer,
                                                proxy_protocol::field::message_id,
                                                uint32_t{proxy_protocol::message::ping_request}) != 0) {
            stop_timer();
            return Error("Cannot add message ID");
        }
        if (proxy_protocol::invoke_field_writer(&proxy_protocol::append_integer_field, buffer,
                                                proxy_protocol::field::ping_number, number) != 0) {
            stop_timer();
            return Error("Cannot add packet number");
        }
        expected_packet_number = number;
        size = buffer.size();
    } else {
        std::memcpy(packet.data(), proxy_protocol::ping_request_packet.data(),
                    proxy_protocol::ping_request_packet.size());
        expected_packet_number = 0;
        size = proxy_protocol::ping_request_packet.size();
    }
    auto on_sent = [self, stop_flag](const boost::system::error_code& error, std::size_t) {
        self->on_sent(error, stop_flag);
    };
    if (auto* tcp_socket = std::get_if<tcp::socket>(&socket)) {
        asio::async_write(*tcp_socket, asio::buffer(packet.data(), size), on_sent);
    } else if (auto* udp_socket = std::get_if<udp::socket>(&socket)) {
        udp_socket->async_send(asio::buffer(packet.data(), size), on_sent);
    } else {
        stop_timer();
        return Error("Protocol is not supported");
    }
    ++pinger->m_pending;
    return Error::success();
}

void BridgePingerConnection::on_sent(const boost::system::error_code& error, BorrowedStopFlag stop_flag) {
    --pinger->m_pending;
    if (error) {
        stop_timer();
    } else {
        send_time = std::chrono::steady_clock::now();
        auto on_received = [self = shared_from_this(), stop_flag](const boost::system::error_code& e, std::size_t n) {
            self->on_received(e, n, stop_flag);
        };
        bool receiving = true;
        if (auto* tcp_socket = std::get_if<tcp::socket>(&socket)) {
            tcp_socket->async_read_some(asio::buffer(packet), on_received);
        } else if (auto* udp_socket = std::get_if<udp::socket>(&socket)) {
            udp_socket->async_receive(asio::buffer(packet), on_received);
        } else {
            receiving = false; // closed by the deadline meanwhile
            stop_timer();
        }
        if (receiving) {
            ++pinger->m_pending;
        }
    }
    pinger->finish_if_idle();
}

void BridgePingerConnection::on_received(const boost::system::error_code& error, std::size_t size,
                                         BorrowedStopFlag stop_flag) {
    --pinger->m_pending;
    if (error) {
        stop_timer();
        pinger->finish_if_idle();
        return;
    }
    const char* name = ping_protocol_name(protocol, ip_version);
    const unsigned short bridge_number = static_cast<unsigned short>(pinger->m_bridge->id.value);
    bool measure = false;
    if (expected_packet_number != 0) {
        const BufferView message(packet.data(), size);
        const BufferView id = proxy_protocol::find_field(message, proxy_protocol::field::message_id);
        if (!id.present() || id.empty() ||
            proxy_protocol::read_integer(id, 4) != proxy_protocol::message::ping_response) {
            log_warning_printf(
                ".. [Packet %u/%hhu] Response from bridge #%hu using %s is not a pong with optional number",
                packets_sent, pinger->m_packets_per_connection, bridge_number, name);
        } else {
            const BufferView number = proxy_protocol::find_field(message, proxy_protocol::field::ping_number);
            if (!number.present()) {
                log_warning_printf("[BridgePinger] Response does not contain a number (out-of-dated server?)");
            } else if (const auto received = static_cast<uint32_t>(proxy_protocol::read_integer(number, 4));
                       received != expected_packet_number) {
                log_warning_printf(".. [Packet %u/%hhu] ID of response from bridge #%hu using %s does not correspond "
                                   "to ID of request (%u != %u)",
                                   packets_sent, pinger->m_packets_per_connection, bridge_number, name, received,
                                   expected_packet_number);
            } else {
                measure = true;
            }
        }
    } else {
        measure = size == proxy_protocol::ping_response_packet.size() &&
                  std::memcmp(packet.data(), proxy_protocol::ping_response_packet.data(), size) == 0;
    }
    if (measure) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - send_time).count();
        const int64_t ms = ns / 1000000;
        const int32_t milliseconds = ms > INT32_MAX ? INT32_MAX : ms < INT32_MIN ? INT32_MIN : static_cast<int32_t>(ms);
        if (!pinger) {
            log_error_printf("Assertion failed: No pinger");
        } else {
            if (pinger->m_pending == 0) {
                close_socket();
            }
            pinger->report(protocol, ip_version, Ping{milliseconds}, ErrorCode::ok);
        }
    }
    if (packets_sent < pinger->m_packets_per_connection) {
        ++packets_sent;
        const Error sent = send_ping_packet(stop_flag);
        if (sent.failed() && !sent.view().empty()) {
            stop_timer();
        }
    } else {
        stop_timer();
    }
    pinger->finish_if_idle();
}

Error BridgePingerConnection::bind_udp_socket(LocalEndpointCache& cache, const NetworkInterface& network_interface,
                                              udp::socket& udp_socket, bool& from_cache) {
    if (!pinger || !pinger->m_bridge) {
        return Error("{}", error_text(ErrorCode::err_assertion));
    }
    const BridgeServerID bridge_id = pinger->m_bridge->id;
    udp::endpoint local;
    auto entry = cache.find(network_interface.id);
    const LocalEndpoints* cached = nullptr;
    if (entry != cache.end()) {
        auto it = entry->second.find(bridge_id);
        if (it != entry->second.end()) {
            cached = &it->second;
        }
    }
    if (ip_version != 4 && ip_version != 6) {
        return Error("{}", error_text(ErrorCode::err_bad_ip_version));
    }
    // An entry made by a ping of the other family has no port for this one: bind as if there were none.
    if (cached != nullptr && (ip_version == 4 ? cached->ipv4_port : cached->ipv6_port) != 0) {
        local = ip_version == 4 ? udp::endpoint(asio::ip::address_v4(ntohl(cached->ipv4)), cached->ipv4_port)
                                : udp::endpoint(v6_of(cached->ipv6, cached->ipv6_scope_id), cached->ipv6_port);
        // Set before the bind: a port taken meanwhile leaves the cache as it is.
        from_cache = true;
    } else {
        const bool has_local = ip_version == 4 ? network_interface.has_ipv4() : network_interface.has_ipv6();
        if (!has_local) {
            return Error("Neither cache entry nor network interface specified.");
        }
        local = udp::endpoint(interface_address(network_interface, ip_version), 0);
    }
    boost::system::error_code error;
    if (!udp_socket.is_open()) {
        udp_socket.open(local.protocol(), error);
        if (error) {
            return Error("Cannot open UDP socket: {}", error.message());
        }
    }
    udp_socket.bind(local, error);
    if (error && from_cache) {
        if (log::logging_enabled()) {
            if (error == asio::error::address_in_use) {
                log_debug_format(
                    "[BridgePinger] UDP socket for bridge #{} was not bound to [{}]:{} because endpoint already in use",
                    bridge_id.value, local.address().to_string(), local.port());
            } else {
                log_error_format("[BridgePinger] Cannot bind UDP socket for bridge #{} to [{}]:{}: {}", bridge_id.value,
                                 local.address().to_string(), local.port(), error.message());
            }
        }
        // The cached port is someone else's now, but the ping must still leave from this interface, not
        // through whatever the default route says: same address, any port.
        const bool has_local = ip_version == 4 ? network_interface.has_ipv4() : network_interface.has_ipv6();
        local = udp::endpoint(has_local ? interface_address(network_interface, ip_version) : local.address(), 0);
        error.clear();
        udp_socket.close(error);
        udp_socket.open(local.protocol(), error);
        if (error) {
            return Error("Cannot open UDP socket: {}", error.message());
        }
        udp_socket.bind(local, error);
    }
    if (error) {
        if (log::logging_enabled()) {
            log_error_format("[BridgePinger] Cannot bind UDP socket for bridge #{} to [{}]:{}: {}", bridge_id.value,
                             local.address().to_string(), local.port(), error.message());
        }
        return Error("Cannot bind socket: {}", error.message());
    }
    if (log::logging_enabled()) {
        log_debug_format("[BridgePinger] Bound to {} local endpoint: bridge #{} -> local [{}]:{}",
                         from_cache && local.port() != 0 ? "cached" : "new", bridge_id.value,
                         local.address().to_string(), local.port());
    }
    return Error::success();
}

Error BridgePingerConnection::remember_local_endpoint(NetworkInterfaceID interface_id, udp::socket& udp_socket,
                                                      LocalEndpointCache& cache) {
    if (!pinger || !pinger->m_bridge) {
        return Error("{}", error_text(ErrorCode::err_assertion));
    }
    boost::system::error_code error;
    const udp::endpoint local = udp_socket.local_endpoint(error);
    if (error) {
        return Error("Cannot get socket local endpoint: {}", error.message());
    }
    LocalEndpoints& endpoints = cache[interface_id][pinger->m_bridge->id];
    if (local.address().is_v4()) {
        endpoints.ipv4_port = local.port();
        endpoints.ipv4 = htonl(local.address().to_v4().to_uint());
    } else {
        endpoints.ipv6_port = local.port();
        const auto bytes = local.address().to_v6().to_bytes();
        std::memcpy(endpoints.ipv6, bytes.data(), 16);
        endpoints.ipv6_scope_id = local.address().to_v6().scope_id();
    }
    log_debug_format("[BridgePinger] Added to local endpoint cache: bridge #{} -> local [{}]:{}",
                     pinger->m_bridge->id.value, local.address().to_string(), local.port());
    return Error::success();
}

} // namespace libtarnova
