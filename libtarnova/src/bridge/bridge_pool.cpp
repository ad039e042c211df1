#include <libtarnova/api.h>
#include <libtarnova/app.h>
#include <libtarnova/bridge_pool.h>
#include <libtarnova/network_map.h>
#include <libtarnova/servers.h>

#include "base/error_codes.h"
#include "base/log.h"
#include "bridge/pool_internal.h"
#include "tunnel/message_reader.h"
#include "tunnel/packet_buffer.h"
#include "tunnel/packet_writer.h"
#include "tunnel/setup_request.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

// Defined with C linkage: the main program assigns them by their plain names.
extern "C" {
TARNOVA_API void (*tarnova_callback_connection_rejected)(libtarnova::BridgePool& pool, const char* reason) = nullptr;
TARNOVA_API void (*tarnova_callback_connection_payload_received)(libtarnova::BridgePool& pool, const char* data,
                                                                 size_t size) = nullptr;
TARNOVA_API void (*tarnova_callback_connection_upstream_buffer_state_changed)(libtarnova::BridgePool& pool,
                                                                              bool has_room) = nullptr;
TARNOVA_API void (*tarnova_callback_connection_ping_measured)(libtarnova::BridgePool& pool,
                                                              libtarnova::Ping rtt) = nullptr;
TARNOVA_API void (*tarnova_callback_connection_tcp_fin_received)(libtarnova::BridgePool& pool) = nullptr;
TARNOVA_API void (*tarnova_callback_connection_tcp_rst_received)(libtarnova::BridgePool& pool) = nullptr;
TARNOVA_API void (*tarnova_callback_connection_close_initiated)(libtarnova::BridgePool& pool) = nullptr;
TARNOVA_API void (*tarnova_callback_connection_closed)(libtarnova::BridgePool& pool) = nullptr;
}

namespace libtarnova {

namespace pp = proxy_protocol;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

namespace {

// Live pools, for the log lines only.
std::atomic<uint64_t> live_pools{0};

constexpr size_t sdr_ping_size = 1300;
constexpr size_t sdr_ping_kept = 500;
constexpr size_t sdr_signature_area = 30;

// Datagrams read from a UDP bridge socket per system call at most, and batches per wake-up before other
// sockets get their turn.
constexpr size_t udp_receive_batch = 16;
constexpr int udp_receive_rounds = 4;

std::string address_text(const TARNOVA_HOST_ADDRESS& address) {
    switch (address.version) {
    case 0:
        return "0.0.0.0";
    case 4:
        return address_v4(address.ipv4()).to_string();
    case 6: {
        address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), address.address, bytes.size());
        return address_v6(bytes).to_string();
    }
    default:
        throw std::runtime_error("Bad IP-address version");
    }
}

// The closest this system has to Windows' qualitative QoS: the socket's own priority and DSCP marking for
// interactive traffic. Changes nothing outside the socket.
bool apply_qualitative_qos(int native_handle, int& error_code) {
    const int priority = 6;
    const int tos = 0xB8; // DSCP 46, expedited forwarding
    if (::setsockopt(native_handle, SOL_SOCKET, SO_PRIORITY, &priority, sizeof(priority)) != 0 ||
        ::setsockopt(native_handle, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) {
        error_code = errno;
        return false;
    }
    return true;
}

} // namespace

BridgePool::BridgePool(const std::shared_ptr<API>& facade, BridgePoolID pool_id, const std::shared_ptr<App>& pool_app,
                       const std::shared_ptr<CommunityServer>& pool_community_server, int32_t protocol,
                       DesiredRoutes routes, const std::shared_ptr<FinalServer>& fs,
                       const TARNOVA_HOST_ADDRESS& destination_address, uint16_t port,
                       const std::shared_ptr<ProcessInformation>& process)
    : api(facade), io_context(facade ? facade->get_io_context() : nullptr), id(pool_id), app(pool_app),
      final_server(fs), destination(destination_address), destination_port(port),
      community_server(pool_community_server), process_information(process), desired_routes(routes) {
    static thread_local boost::uuids::random_generator generator;
    const boost::uuids::uuid uuid = generator();
    std::memcpy(session_id.data(), uuid.data, session_id.size());

    created_at = Clock::now();
    last_send_time = created_at;
    last_receive_time = created_at;
    if (protocol == 2) {
        relayed_tcp = true;
    } else if (protocol == 4) {
        relayed_udp = true;
        last_upstream_payload_time = created_at;
        last_downstream_payload_time = created_at;
    } else {
        throw std::runtime_error(fmt::format("Invalid connection protocol: {}", protocol));
    }
    if (!process_information) {
        throw std::logic_error("Null pointer to process information");
    }
    if (log::logging_enabled()) {
        log_debug_format("[BridgePool #{}] GlobalID   : {}", id.value, boost::uuids::to_string(uuid));
        log_debug_format("[BridgePool #{}] Application: #{}", id.value, app ? app->id.value : 0);
        log_debug_format("[BridgePool #{}] Process    : PID {} ({})", id.value, process_information->pid,
                         process_information->name);
        if (community_server) {
            log_debug_format("[BridgePool #{}] CommunityServer: #{} ({})", id.value, community_server->id.value,
                             community_server->name);
        }
        if (final_server) {
            log_debug_format("[BridgePool #{}] FinalServer: #{} ({})", id.value, final_server->id.value,
                             final_server->name);
        }
        log_debug_format("[BridgePool #{}] Destination: [{}]:{}/{}", id.value, address_text(destination),
                         destination_port, relayed_tcp ? "TCP" : "UDP");
        log_debug_format("[BridgePool #{}] Routes     : tcp={} udp={} local={} ipv6={}", id.value,
                         desired_routes.tcp_routes, desired_routes.udp_routes, desired_routes.local,
                         desired_routes.ipv6);
        const uint64_t total = live_pools.fetch_add(1) + 1;
        log_debug_format("[BridgePool #{}] Constructed (total: {})", id.value, total);
        counted = true;
    }
}

BridgePool::~BridgePool() {
    if (auto facade = api.lock()) {
        facade->release_bridge_pool_id_to_id_pool__threadsafe(id);
    }
    if (counted) {
        const uint64_t total = live_pools.fetch_sub(1) - 1;
        log_debug_format("[BridgePool #{}] Destructed (total: {})", id.value, total);
    }
}

int BridgePool::start(const char* data, size_t size) {
    // Game-server pings of one well-known kind are padded with zeros to 1300 bytes; only the first 500 matter.
    if (relayed_udp && data != nullptr && size == sdr_ping_size) {
        const std::string_view head(data, sdr_signature_area);
        if (head.find("sdping") == std::string_view::npos) {
            log_debug_format("[BridgePool #{}] Initial data is not a SDR ping because of signature", id.value);
        } else if (std::all_of(data + sdr_ping_kept, data + size, [](char c) { return c == 0; })) {
            size = sdr_ping_kept;
            log_debug_format("[BridgePool #{}] Initial data looks like SDR ping, truncate to {} bytes", id.value,
                             sdr_ping_kept);
        } else {
            log_debug_format("[BridgePool #{}] Initial data is not a SDR ping because of tail", id.value);
        }
    }

    const auto facade = api.lock();
    if (!facade) {
        log_error_format("Reference to the API is undefined or expired");
        return err_null_pointer;
    }

    try {
        pp::SetupRequestParams params;
        params.session_gid = session_id;
        if (desired_routes.tcp_routes != 0) {
            params.connection_flags |= pp::connection_flag_tcp_routes;
            has_tcp_bridge_routes = true;
        }
        if (desired_routes.udp_routes != 0) {
            params.connection_flags |= pp::connection_flag_udp_routes;
        }
        if (relayed_udp) {
            params.connection_flags |= pp::connection_flag_udp;
        }
        params.final_server_alias = final_server ? std::string_view(final_server->alias) : std::string_view();
        params.ip_version = destination.version;
        if (destination.version == 4) {
            params.destination_ipv4 = destination.ipv4();
        } else if (destination.version == 6) {
            std::memcpy(params.destination_ipv6.data(), destination.address, 16);
        }
        params.destination_port = destination_port;
        params.user_email = facade->get_user_email();
        params.hardware_id = facade->get_user_hwid();
        params.user_asn = facade->get_user_asn();
        const int32_t code = pp::build_connection_setup_request(setup_request, params);
        if (code == err_bad_ip_version) {
            log_error_format("Bad destination IP version");
            return code;
        }
        if (code == err_not_enough_data) {
            log_error_format("Email or/and HardwareID is not specified");
            return code;
        }
        if (code != ok) {
            return code;
        }
    } catch (const std::exception& e) {
        log_error_format("Cannot create connection setup request: {}", e.what());
        return err_exception;
    }

    const bool logging = log::logging_enabled();
    const auto started = Clock::now();
    const auto map = facade->get_nullable_network_map();
    if (!map) {
        log_error_format("Reference to the network map is undefined or expired.");
        return err_null_pointer;
    }
    auto interfaces = map->interfaces.take_immutable();

    BestInitialRoutesMap routes;
    std::variant<AppID, CommunityServerID> target = app ? app->id : AppID();
    if (community_server) {
        target = community_server->id;
    }
    const Error found =
        map->get_best_initial_routes(target, final_server ? final_server->id : FinalServerID(), Port(destination_port),
                                     GetBestInitialRoutesFlags{false, desired_routes.local, desired_routes.ipv6},
                                     size_t{desired_routes.tcp_routes} + desired_routes.udp_routes, routes);
    if (found.failed()) {
        log_error("Cannot get initial routes", found);
        return err_initial_routes_not_found;
    }
    if (logging) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
        log_debug_format("[BridgePool #{}] Time to compute initial routes: {} us.", id.value, us);
        for (const auto& network_interface : *interfaces) {
            const NetworkInterfaceID interface_id = network_interface ? network_interface->id : NetworkInterfaceID();
            log_debug_format("[BridgePool #{}] Initial routes via {}:", id.value,
                             network_interface ? network_interface->to_string() : std::string("default interface"));
            const auto it = routes.find(interface_id);
            if (it == routes.end()) {
                continue;
            }
            for (size_t i = 0; i < it->second.count; ++i) {
                const Route& route = it->second.routes[i];
                const BridgeServerID bridges[2] = {route.first_bridge, route.second_bridge};
                for (size_t j = 0; j < 2; ++j) {
                    if (bridges[j].value == 0) {
                        continue;
                    }
                    const auto bridge = map->find_bs(bridges[j]);
                    log_debug_format("[BridgePool #{}]   {}/{}: Bridge #{} ({})", id.value, i + 1, j + 1,
                                     bridges[j].value, bridge ? bridge->describe() : std::string());
                }
            }
        }
    }

    if (!socket_slots.empty()) {
        return err_assertion;
    }
    size_t total = 0;
    for (const auto& entry : routes) {
        if (total + entry.second.count < total) {
            throw std::overflow_error("addition result too large");
        }
        total += entry.second.count;
    }
    socket_slots.resize(total);

    size_t opened = 0;
    for (const auto& network_interface : *interfaces) {
        const NetworkInterfaceID interface_id = network_interface ? network_interface->id : NetworkInterfaceID();
        const auto it = routes.find(interface_id);
        if (it == routes.end()) {
            continue;
        }
        for (size_t k = 0; k < it->second.count; ++k) {
            const BridgeProtocol protocol = k < desired_routes.tcp_routes ? BridgeProtocol::tcp : BridgeProtocol::udp;
            const Error error =
                initiate_new_bridge_connection(*map, it->second.routes[k], protocol, nullptr, network_interface);
            if (error.failed()) {
                log_error_format("[BridgePool #{}] {}: {}", id.value, "Cannot initiate new bridge connection", error);
            } else {
                ++opened;
            }
        }
    }

    if (data != nullptr && size != 0) {
        log_debug_format("[BridgePool #{}] Initial upstream payload: {} bytes", id.value, size);
        const int code = send_payload(data, size);
        if (code != 0) {
            log_error("Cannot send initial payload", code);
            return code;
        }
    }
    if (opened == 0) {
        return 90;
    }

    auto self = shared_from_this();
    boost::asio::co_spawn(*io_context, process_timer_events(), [self](std::exception_ptr failure) noexcept {
        if (!failure) {
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log_error_format("[BridgePool #{}] Cannot process timer events due to exception: {}", self->id.value,
                             e.what());
        } catch (...) {
            log_error_format("[BridgePool #{}] Cannot process timer events due to exception: {}", self->id.value,
                             "unknown exception");
        }
    });
    return 0;
}

Error BridgePool::initiate_new_bridge_connection(NetworkMap& map, const Route& route, BridgeProtocol protocol,
                                                 const TARNOVA_IP_VERSION* ip_version,
                                                 const std::shared_ptr<NetworkInterface>& network_interface) {
    const auto free_slot = std::find(socket_slots.begin(), socket_slots.end(), nullptr);
    if (free_slot == socket_slots.end()) {
        return Error("Not enough space to allocate new bridge socket");
    }
    const size_t slot = static_cast<size_t>(free_slot - socket_slots.begin());
    auto socket = std::make_shared<BridgePoolSocket>(io_context, id, protocol, route, network_interface);
    auto bridge = map.find_bs(route.first_bridge);
    if (!bridge) {
        return Error("Bridge #{} not found", route.first_bridge.value);
    }
    socket->bridge = bridge;

    bool use_ipv6 = false;
    if (ip_version != nullptr && (*ip_version == 4 || *ip_version == 6)) {
        use_ipv6 = *ip_version == 6;
    } else if ((route.flags & route_flag_ipv6) != 0) {
        use_ipv6 = bridge->has_ipv6();
    } else {
        const NetworkInterfaceID interface_id = network_interface ? network_interface->id : NetworkInterfaceID();
        const auto ping = map.get_ping_from_client_to_bridge(interface_id, bridge->id);
        if (const auto* known = std::get_if<DualStackPing>(&ping)) {
            use_ipv6 = known->ipv6 && (!known->ipv4 || known->ipv6->milliseconds <= known->ipv4->milliseconds);
        } else {
            log_warning_format("[BridgePool #{}] Best ping to bridge #{} was not found, use IPv4 by default", id.value,
                               bridge->id.value);
        }
    }
    socket->ipv4 = !use_ipv6;
    socket->ipv6 = use_ipv6;

    if (auto callback = tarnova_callback_connection_socket_created) {
        BridgePoolSocketStartupInfo info{
            shared_from_this(),
            socket,
            route,
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(),
            protocol == BridgeProtocol::tcp ? 2u : 4u,
            static_cast<uint8_t>(use_ipv6 ? 6 : 4)};
        callback(&info);
    }

    std::optional<boost::asio::ip::address> local;
    if (network_interface) {
        if (!use_ipv6 && network_interface->ipv4 != 0) {
            local = address_v4(ntohl(network_interface->ipv4));
        } else if (use_ipv6 && network_interface->has_ipv6()) {
            address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), network_interface->ipv6, bytes.size());
            local = address_v6(bytes, network_interface->ipv6_scope_id);
        }
    }
    if (log::logging_enabled()) {
        log_debug_format("[BridgePool #{}] Connect bridge #{} via {}{}-socket {}{}{}...", id.value, bridge->id.value,
                         protocol == BridgeProtocol::tcp ? "TCP" : "UDP", use_ipv6 ? 6 : 4, fmt::ptr(socket.get()),
                         local ? " via " : "", local ? local->to_string() : std::string());
    }

    boost::system::error_code error;
    if (local) {
        if (auto* tcp = socket->as_nullable_tcp()) {
            if (!tcp->is_open()) {
                tcp->open(local->is_v6() ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), error);
                if (error) {
                    return Error("Cannot open socket (TCP): {}", error.message());
                }
            }
            tcp->bind(boost::asio::ip::tcp::endpoint(*local, 0), error);
        } else if (auto* udp = socket->as_nullable_udp()) {
            if (!udp->is_open()) {
                udp->open(local->is_v6() ? boost::asio::ip::udp::v6() : boost::asio::ip::udp::v4(), error);
                if (error) {
                    return Error("Cannot open socket (UDP): {}", error.message());
                }
            }
            udp->bind(boost::asio::ip::udp::endpoint(*local, 0), error);
        } else {
            return Error("Cannot bind empty underlying socket.");
        }
        if (error) {
            return Error("Cannot bind: {}", error.message());
        }
    }

    boost::asio::ip::address remote;
    if (!use_ipv6 && bridge->has_ipv4()) {
        remote = address_v4(bridge->ipv4);
    } else if (use_ipv6 && bridge->has_ipv6()) {
        address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), bridge->ipv6, bytes.size());
        remote = address_v6(bytes);
    } else {
        return Error("IP-address of requested protocol of socket {} was not found", fmt::ptr(socket.get()));
    }

    auto self = shared_from_this();
    if (auto* tcp = socket->as_nullable_tcp()) {
        tcp->async_connect(boost::asio::ip::tcp::endpoint(remote, bridge->tcp_port.value),
                           [self, socket](const boost::system::error_code& e) {
                               run_guarded(self->id, "Cannot handle connection",
                                           [&] { self->on_bridge_socket_connected(socket, e); });
                           });
    } else if (auto* udp = socket->as_nullable_udp()) {
        const auto facade = api.lock();
        if (!facade) {
            return Error("Pointer to the API is undefined or expired.");
        }
        const bool high = (facade->get_settings().flags.load() & Settings::high_udp_ports) != 0;
        const uint16_t port =
            high && bridge->high_udp_port.value != 0 ? bridge->high_udp_port.value : bridge->udp_port.value;
        udp->async_connect(
            boost::asio::ip::udp::endpoint(remote, port), [self, socket](const boost::system::error_code& e) {
                run_guarded(self->id, "Cannot handle connection", [&] { self->on_bridge_socket_connected(socket, e); });
            });
    } else {
        return Error("Cannot connect empty underlying socket.");
    }
    socket_slots[slot] = std::move(socket);
    return Error::success();
}

void BridgePool::on_bridge_socket_connected(const SocketPtr& socket, const boost::system::error_code& error) {
    if (closed) {
        return;
    }
    if (error) {
        log_error(socket.get(), "Cannot connect", error);
        mark_broken(socket);
        return;
    }
    try {
        log_debug_format("[BridgePool #{}] Bridge #{} has been connected via socket {}", id.value,
                         socket->bridge ? socket->bridge->id.value : 0, fmt::ptr(socket.get()));
        if (auto* tcp = socket->as_nullable_tcp()) {
            boost::system::error_code option_error;
            tcp->set_option(boost::asio::ip::tcp::no_delay(true), option_error);
            if (option_error) {
                log_error(socket.get(), "Cannot disable delay", option_error);
                return;
            }
            const auto facade = api.lock();
            if (!facade) {
                and_log_error("Pointer to the API is undefined or expired.", err_null_pointer);
                return;
            }
            if (facade->get_settings().qualitative_socket_qos.load()) {
                int code = 0;
                if (!apply_qualitative_qos(tcp->native_handle(), code)) {
                    log_error_printf("WSAIoctl(SIO_SET_QOS) failed with error code %d", code);
                }
            }
        }
        const Buffer* request = &setup_request;
        if (socket->route.second_bridge.value != 0) {
            const int32_t first = socket->route.first_bridge.value;
            const int32_t second = socket->route.second_bridge.value;
            if (first < 0 || second < 0) {
                throw std::overflow_error("Negative bridge identifier in a dual-bridge route");
            }
            pp::make_dual_bridge_setup_request(setup_request.view(), static_cast<uint32_t>(first),
                                               static_cast<uint32_t>(second), socket->request_buffer);
            request = &socket->request_buffer;
        }
        auto self = shared_from_this();
        const auto bytes = boost::asio::buffer(request->data(), request->size());
        if (auto* tcp = socket->as_nullable_tcp()) {
            boost::asio::async_write(*tcp, bytes, [self, socket](const boost::system::error_code& e, size_t n) {
                run_guarded(self->id, "Cannot handle sent set-up request",
                            [&] { self->on_connection_setup_request_sent(socket, e, n); });
            });
        } else if (auto* udp = socket->as_nullable_udp()) {
            udp->async_send(bytes, [self, socket](const boost::system::error_code& e, size_t n) {
                run_guarded(self->id, "Cannot handle sent set-up request",
                            [&] { self->on_connection_setup_request_sent(socket, e, n); });
            });
        }
    } catch (const std::exception& e) {
        log_error(socket.get(), "Cannot handle event libtarnova::BridgePool::on_bridge_socket_connected", e);
        mark_broken(socket);
    }
}

void BridgePool::on_connection_setup_request_sent(const SocketPtr& socket, const boost::system::error_code& error,
                                                  size_t) {
    if (closed) {
        return;
    }
    if (error) {
        log_error(socket.get(), "Cannot send authentication request", error);
        mark_broken(socket);
        return;
    }
    try {
        log_debug_format("[BridgePool #{}] Authentication request has been sent via socket {}", id.value,
                         fmt::ptr(socket.get()));
        socket->ready = true;
        {
            auto queue = outbound_packets.take_immutable();
            for (const auto& packet : *queue) {
                if (packet->any_confirmed()) {
                    continue;
                }
                log_debug_format("[BridgePool #{}] Send data packets starting from {} via socket {}...", id.value,
                                 packet->number.value_or(0), fmt::ptr(socket.get()));
                add_delivery(*packet, socket);
                socket->outbound_queue.push_back(packet);
            }
        }
        try {
            const std::string& name = process_information->name;
            size_t length = 0;
            auto packet =
                make_shared_outbound_packet(pp::message::process_information, name.size() + 60, Clock::now(), &length);
            pp::PacketBufferWriter writer(packet->data, length);
            pp::ProcessInformationFields fields;
            fields.app_id = app ? static_cast<uint32_t>(app->id.value) : 0;
            fields.has_community_server = community_server != nullptr;
            fields.community_server_id = community_server ? community_server->id.value : 0;
            fields.process_name = name;
            fields.process_id = process_information->pid;
            writer.append_integer_field(pp::field::app_id, fields.app_id);
            if (fields.has_community_server) {
                writer.append_integer_field(pp::field::community_server_id, fields.community_server_id);
            }
            writer.append_bytes_field(pp::field::process_name, name.data(), name.size());
            writer.append_integer_field(pp::field::process_id, fields.process_id);
            packet->data.resize(writer.length());
            socket->outbound_queue.push_back(std::move(packet));
        } catch (const std::exception& e) {
            log_error_format("[BridgePool #{}] {}: {}", id.value, "Cannot send process information", e.what());
        }
        socket->activate_sender();

        socket->receive_buffer.clear();
        if (socket->protocol == BridgeProtocol::tcp) {
            on_tcp_bridge_sent_data(socket, boost::system::error_code(), 0, 0);
        } else {
            const int code = receive_data_from_bridge_now_or_later(socket);
            if (code != 0) {
                log_error_format("[BridgePool #{}] Cannot receive authentication response from socket {}: {}", id.value,
                                 fmt::ptr(socket.get()), tarnova_error_to_string(code));
                mark_broken(socket);
            }
        }
    } catch (const std::exception& e) {
        log_error(socket.get(), "Cannot handle event libtarnova::BridgePool::on_connection_setup_request_sent", e);
        mark_broken(socket);
    }
}

namespace {

const char* setup_rejection_reason(int32_t status) noexcept {
    switch (status) {
    case 1:
        return "FS is connecting to DS";
    case 3:
        return "{DEA74309-7A32-4EAA-B3CB-1FC1883C0C30}";
    case 4:
        return "Refused";
    case 6:
        return "Too many connections on FS";
    case 7:
        return "Too many connections on FS for this user";
    case 9:
        return "DS is offline";
    case 10:
        return "Invalid authentication token";
    case 11:
        return "Incompatible BS";
    case 12:
        return "Incompatible FS";
    default:
        return "<unknown>";
    }
}

} // namespace

void BridgePool::process_connection_setup_response(const SocketPtr& socket, int32_t status) {
    if (status == 0) {
        log_error_format("[BridgePool #{}] Connection response from socket {} does not contain status", id.value,
                         fmt::ptr(socket.get()));
        return;
    }
    if (status == 2) {
        socket->accepted = true;
        log_debug_format("[BridgePool #{}] Bridge socket {} accepted us", id.value, fmt::ptr(socket.get()));
        return;
    }
    const char* reason = setup_rejection_reason(status);
    log_warning_format("[BridgePool #{}] Socket {} rejected connection: {}", id.value, fmt::ptr(socket.get()), reason);
    if (auto callback = tarnova_callback_connection_rejected) {
        callback(*this, reason);
    }
    mark_broken(socket);
}

int BridgePool::receive_data_from_bridge_now_or_later(const SocketPtr& socket) {
    if (socket->receive_pause_deadline < 1) {
        if (socket->protocol == BridgeProtocol::tcp) {
            return receive_data_from_tcp_bridge(socket);
        }
        if (socket->protocol == BridgeProtocol::udp) {
            return receive_data_from_udp_bridge(socket);
        }
        return err_bad_protocol;
    }
    const int64_t deadline = socket->receive_pause_deadline;
    socket->receive_pause_deadline = 0;
    log_debug_format("[BridgePool #{}] Schedule receiving data for socket {} later...", id.value,
                     fmt::ptr(socket.get()));
    if (!socket->receive_timer) {
        socket->receive_timer = std::make_unique<boost::asio::steady_timer>(*io_context);
    }
    socket->receive_timer->cancel();
    socket->receive_timer->expires_at(Clock::time_point(std::chrono::nanoseconds(deadline)));
    auto self = shared_from_this();
    socket->receive_timer->async_wait([self, socket](const boost::system::error_code& error) {
        run_guarded(self->id, "Cannot continue receiving data", [&] { self->on_receive_timer(socket, error); });
    });
    return 0;
}

void BridgePool::on_receive_timer(const SocketPtr& socket, const boost::system::error_code& error) {
    try {
        if (error || closed) {
            log_debug_format("[BridgePool #{}] Do not continue receiving data for socket {}: {}", id.value,
                             fmt::ptr(socket.get()), error ? error.message() : std::string("pool is closed"));
            return;
        }
        log_debug_format("[BridgePool #{}] Continue receiving data for socket {}...", id.value, fmt::ptr(socket.get()));
        int code = err_bad_protocol;
        if (socket->protocol == BridgeProtocol::tcp) {
            code = receive_data_from_tcp_bridge(socket);
        } else if (socket->protocol == BridgeProtocol::udp) {
            code = receive_data_from_udp_bridge(socket);
        }
        if (code != 0) {
            log_error_format("[BridgePool #{}] Cannot continue receiving data from socket {}: {}", id.value,
                             fmt::ptr(socket.get()), tarnova_error_to_string(code));
            mark_broken(socket);
        }
    } catch (const std::exception& e) {
        // Growing the receive buffer, for one: without a receive pending the socket would only fall silent.
        log_error_format("[BridgePool #{}] Cannot continue receiving data from socket {}: {}", id.value,
                         fmt::ptr(socket.get()), e.what());
        mark_broken(socket);
    }
}

int BridgePool::receive_data_from_tcp_bridge(const SocketPtr& socket) {
    if (socket->closed) {
        return err_closed;
    }
    const uint64_t held = socket->receive_buffer.size();
    const int32_t code = pp::PacketBuffer::prepare_tcp_receive(socket->receive_buffer, held);
    if (code != ok) {
        return code;
    }
    auto* tcp = socket->as_nullable_tcp();
    if (tcp == nullptr) {
        return err_closed;
    }
    Buffer& buffer = socket->receive_buffer;
    auto self = shared_from_this();
    socket->receiving = true;
    tcp->async_read_some(boost::asio::buffer(buffer.data() + held, buffer.size() - held),
                         [self, socket, held](const boost::system::error_code& error, size_t n) {
                             run_guarded(self->id, "Cannot receive packet",
                                         [&] { self->on_tcp_bridge_sent_data(socket, error, held, n); });
                         });
    return 0;
}

int BridgePool::receive_data_from_udp_bridge(const SocketPtr& socket) {
    if (socket->closed) {
        return err_closed;
    }
    auto* udp = socket->as_nullable_udp();
    if (udp == nullptr) {
        return err_closed;
    }
    auto self = shared_from_this();
    udp->async_wait(boost::asio::ip::udp::socket::wait_read, [self, socket](const boost::system::error_code& error) {
        run_guarded(self->id, "Cannot receive data from UDP bridge",
                    [&] { self->on_udp_bridge_readable(socket, error); });
    });
    return 0;
}

void BridgePool::on_tcp_bridge_sent_data(const SocketPtr& socket, const boost::system::error_code& error, uint64_t held,
                                         size_t received) {
    const auto now = Clock::now();
    socket->receiving = false;
    if (closed) {
        if (socket->is_draining()) {
            socket->drain();
        }
        return;
    }
    if (error) {
        if (error == boost::asio::error::eof && app_fin) {
            close("Bridge closed connection with TCP FIN and app has sent TCP FIN");
        } else if (error != boost::asio::error::operation_aborted || !socket->closed) {
            log_error(socket.get(), "Cannot receive packet", error);
        }
        mark_broken(socket);
        return;
    }
    try {
        Buffer& buffer = socket->receive_buffer;
        if (received != 0) {
            socket->last_receive_time = now;
            socket->bytes_received.fetch_add(received);
        }
        buffer.resize(held + received);
        // What the packets of one read make us send leaves together.
        const SendHold hold(*this);
        while (!closed) {
            const auto found = pp::PacketBuffer::find_complete_packet(buffer);
            if (found.outcome == pp::PacketBuffer::Outcome::complete) {
                process_packet_from_bridge(socket, BufferView(buffer.data(), found.packet.size), found.packet.kind,
                                           now);
                if (socket->closed) {
                    return;
                }
                pp::PacketBuffer::drop_packet(buffer, found.packet);
                continue;
            }
            if (found.outcome == pp::PacketBuffer::Outcome::corrupted) {
                log_error_format("[BridgePool #{}] Received packet from socket {} is corrupted", id.value,
                                 fmt::ptr(socket.get()));
                mark_broken(socket);
                return;
            }
            const int code = receive_data_from_bridge_now_or_later(socket);
            if (code != 0) {
                log_error_format("[BridgePool #{}] Cannot receive data from socket {}: {}", id.value,
                                 fmt::ptr(socket.get()), tarnova_error_to_string(code));
                mark_broken(socket);
            }
            return;
        }
    } catch (const std::exception& e) {
        log_error(socket.get(), "Cannot process incoming data", e);
        mark_broken(socket);
    }
}

void BridgePool::on_udp_bridge_readable(const SocketPtr& socket, const boost::system::error_code& error) {
    if (closed) {
        return;
    }
    try {
        if (error) {
            if (error == boost::asio::error::operation_aborted) {
                return;
            }
            log_error(socket.get(), "Cannot receive packet", error);
            mark_broken(socket);
            return;
        }
        for (int round = 0; round < udp_receive_rounds; ++round) {
            auto* udp = socket->as_nullable_udp();
            if (udp == nullptr) {
                return;
            }
            // One slot of udp_receive_size bytes per datagram; a socket that fills all its slots gets more.
            Buffer& buffer = socket->receive_buffer;
            const size_t slots = std::clamp<size_t>(
                static_cast<size_t>(buffer.capacity() / pp::PacketBuffer::udp_receive_size), 1, udp_receive_batch);
            buffer.resize(slots * pp::PacketBuffer::udp_receive_size);
            std::array<mmsghdr, udp_receive_batch> messages;
            std::array<iovec, udp_receive_batch> vectors;
            for (size_t i = 0; i < slots; ++i) {
                vectors[i].iov_base = buffer.data() + i * pp::PacketBuffer::udp_receive_size;
                vectors[i].iov_len = pp::PacketBuffer::udp_receive_size;
                messages[i].msg_hdr = msghdr{};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_len = 0;
            }
            const int received =
                ::recvmmsg(udp->native_handle(), messages.data(), static_cast<unsigned>(slots), MSG_DONTWAIT, nullptr);
            if (received < 0) {
                const int code = errno;
                if (code == EAGAIN || code == EWOULDBLOCK) {
                    break;
                }
                if (code == EINTR) {
                    continue;
                }
                log_error(socket.get(), "Cannot receive packet",
                          boost::system::error_code(code, boost::system::system_category()));
                mark_broken(socket);
                return;
            }
            const auto now = Clock::now();
            // What the datagrams of one read make us send leaves together.
            const SendHold hold(*this);
            for (int i = 0; i < received; ++i) {
                const size_t size = messages[i].msg_len;
                const BufferView datagram(buffer.data() + static_cast<size_t>(i) * pp::PacketBuffer::udp_receive_size,
                                          size);
                socket->last_receive_time = now;
                socket->bytes_received.fetch_add(size);
                // Each datagram stands alone: a malformed one is dropped, and the rest of the batch and the
                // socket's next receive go on as if it had never come.
                try {
                    const auto found = pp::PacketBuffer::find_complete_packet(datagram);
                    if (found.outcome == pp::PacketBuffer::Outcome::complete) {
                        process_packet_from_bridge(socket, datagram, found.packet.kind, now);
                    } else {
                        log_warning_format(
                            "[BridgePool #{}] Received packet from UDP-socket {} is incomplete or/and corrupted",
                            id.value, fmt::ptr(socket.get()));
                    }
                } catch (const std::exception& e) {
                    log_error_format("[BridgePool #{}] {}: {}", id.value, "Cannot receive data from UDP bridge",
                                     e.what());
                }
                if (closed || socket->closed) {
                    return;
                }
            }
            if (static_cast<size_t>(received) < slots || socket->receive_pause_deadline >= 1) {
                break;
            }
            if (slots < udp_receive_batch) {
                buffer.reserve(std::min(slots * 2, udp_receive_batch) * pp::PacketBuffer::udp_receive_size);
            }
        }
        const int code = receive_data_from_bridge_now_or_later(socket);
        if (code != 0) {
            log_error(socket.get(), "Cannot receive packet (initiation)", code);
            mark_broken(socket);
        }
    } catch (const std::exception& e) {
        // Beyond one datagram's handling (the receive buffer, the next receive): the socket cannot go on.
        log_error_format("[BridgePool #{}] {}: {}", id.value, "Cannot receive data from UDP bridge", e.what());
        mark_broken(socket);
    }
}

void BridgePool::process_packet_from_bridge(const SocketPtr& socket, BufferView packet, int32_t kind,
                                            Clock::time_point now) {
    last_receive_time = now;
    if (socket->closed) {
        log_error_format("[BridgePool #{}] Prevented attempt to process message from closed socket {}", id.value,
                         fmt::ptr(socket.get()));
        return;
    }
    if (kind == 2) {
        pp::ReportPacket report;
        const Error read = pp::read_report_packet(packet, report);
        if (read.failed()) {
            throw std::runtime_error(read.what());
        }
        if (report.code == pp::error_report_code) {
            process_error_message(*socket, report.payload);
        }
        return;
    }
    pp::MessageFields fields;
    fields.parse(packet);
    const auto message_id = fields.message_id();
    if (!message_id) {
        log_warning_format("[BridgePool #{}] No message ID found in packet from socket {}", id.value,
                           fmt::ptr(socket.get()));
        return;
    }
    switch (*message_id) {
    case pp::message::connection_setup_response:
        process_connection_setup_response(
            socket, static_cast<int32_t>(fields.integer(pp::field::setup_status, pp::setup_status_width)));
        break;
    case pp::message::server_port_changed: {
        const Error error = process_server_port_changed(
            socket, static_cast<uint16_t>(fields.integer(pp::field::new_server_port, pp::port_width)));
        if (error.failed()) {
            log_error_format("[BridgePool #{}] [Socket {}] {}: {}", id.value, fmt::ptr(socket.get()),
                             "Cannot process server port changed event", error);
        }
        break;
    }
    case pp::message::keep_alive_request:
        process_keep_alive_request(socket, now);
        break;
    case pp::message::keep_alive_response:
        processKeepAliveResponse();
        break;
    case pp::message::data:
        if (const int code = process_data_message_from_bridge(socket, packet, now); code != 0) {
            log_error(socket.get(), "Cannot process data packet", code);
        }
        break;
    case pp::message::confirmation:
        if (const int code = process_confirmation(socket, packet, now); code != 0) {
            log_error(socket.get(), "Cannot process confirmation", code);
        }
        break;
    case pp::message::tcp_fin:
        process_tcp_fin_from_original_remote_peer();
        break;
    case pp::message::tcp_rst:
        process_tcp_rst_from_original_remote_peer();
        break;
    case pp::message::retransmission_request:
        if (const int code = process_retransmission_request(socket, packet, now); code != 0) {
            log_error(socket.get(), "Cannot process retransmission request", code);
        }
        break;
    default:
        break;
    }
}

void BridgePool::mark_broken(const SocketPtr& socket) noexcept {
    if (socket) {
        socket->broken = true;
    }
}

void BridgePool::close(const char* reason) {
    if (closed) {
        return;
    }
    closed = true;
    log_debug_format("[BridgePool #{}] Close: {}", id.value, reason != nullptr ? reason : "");
    // The program's callbacks: a failure of theirs must not leave the pool marked closed with its sockets open.
    if (auto callback = tarnova_callback_connection_close_initiated) {
        run_guarded(id, "Exception in on-close-initiated handler", [&] { callback(*this); });
    }
    std::shared_ptr<BridgePool> self = weak_from_this().lock();
    if (!self) {
        return;
    }
    for (auto& slot : socket_slots) {
        SocketPtr socket = std::move(slot);
        slot.reset();
        if (!socket) {
            continue;
        }
        // A TCP connection's last packets (the FIN or RST among them) still go out, without blocking this
        // thread: the socket drains its queue in the background and closes at the deadline at the latest.
        if (relayed_tcp) {
            socket->flush_and_close(timings.close_flush_deadline);
        } else {
            socket->close();
        }
    }
    if (auto existing = timer.lock()) {
        try {
            existing->value.cancel();
        } catch (const std::exception& e) {
            log_error_format("[BridgePool #{}] {}: {}", id.value, "Cannot cancel the timer: ", e.what());
        }
    }
    if (auto callback = tarnova_callback_connection_closed) {
        run_guarded(id, "Exception in on-closed handler", [&] { callback(*this); });
    }
}

std::vector<std::shared_ptr<BridgePoolSocket>> BridgePool::get_sockets() const {
    std::vector<SocketPtr> sockets;
    sockets.reserve(socket_slots.size());
    for (const auto& socket : socket_slots) {
        if (socket) {
            sockets.push_back(socket);
        }
    }
    return sockets;
}

void BridgePool::set_need_confirmation_to_false_in_all_outbound_data_packets() {
    auto queue = outbound_packets.take_mutable();
    for (const auto& packet : *queue) {
        log_debug_format("[BridgePool #{}] Cancel confirmation for packet {}", id.value, packet->number.value_or(0));
        const auto& bytes = packet->data;
        const BufferView flag =
            pp::find_field(BufferView(bytes.data(), bytes.size()), pp::field::confirmation_required);
        if (flag.present() && !flag.empty()) {
            const_cast<uint8_t*>(flag.data())[0] = 0;
        }
    }
}

void BridgePool::process_measured_rtt(Ping rtt) {
    if (auto callback = tarnova_callback_connection_ping_measured) {
        callback(*this, rtt);
    }
}

int BridgePool::and_log_error(const char* text, int code) const {
    log_error_format("[BridgePool #{}] {}", id.value, text);
    return code;
}

int BridgePool::and_log_error(const BridgePoolSocket* socket, const char* text, int code) const {
    log_error_format("[BridgePool #{}] [Socket {}] {}", id.value, fmt::ptr(socket), text);
    return code;
}

int BridgePool::and_log_exception(const char* text, const std::exception& e) const {
    log_error_format("[BridgePool #{}] {}: {}", id.value, text, e.what());
    return 1;
}

void BridgePool::log_error(const char* text, const Error& error) const {
    log_error_format("[BridgePool #{}] {}: {}", id.value, text, error);
}

void BridgePool::log_error(const char* text, int code) const {
    log_error_format("[BridgePool #{}] {}: {}", id.value, text, tarnova_error_to_string(code));
}

void BridgePool::log_error(const char* text, const boost::system::error_code& error) const {
    log_error_format("[BridgePool #{}] {}: {}", id.value, text, error.message());
}

void BridgePool::log_exception(const char* text, const std::exception& e) const {
    log_error_format("[BridgePool #{}] {}: {}", id.value, text, e.what());
}

void BridgePool::log_error(const BridgePoolSocket* socket, const char* text) const {
    log_error_format("[BridgePool #{}] [Socket {}] {}", id.value, fmt::ptr(socket), text);
}

void BridgePool::log_error(const BridgePoolSocket* socket, const char* text, const Error& error) const {
    log_error_format("[BridgePool #{}] [Socket {}] {}: {}", id.value, fmt::ptr(socket), text, error);
}

void BridgePool::log_error(const BridgePoolSocket* socket, const char* text, const std::exception& e) const {
    log_error_format("[BridgePool #{}] [Socket {}] {}: {}", id.value, fmt::ptr(socket), text, e.what());
}

void BridgePool::log_error(const BridgePoolSocket* socket, const char* text, int code) const {
    log_error_format("[BridgePool #{}] [Socket {}] {}: {}", id.value, fmt::ptr(socket), text,
                     tarnova_error_to_string(code));
}

void BridgePool::log_error(const BridgePoolSocket* socket, const char* text,
                           const boost::system::error_code& error) const {
    log_error_format("[BridgePool #{}] [Socket {}] {}: {}", id.value, fmt::ptr(socket), text, error.message());
}

void API::release_bridge_pool_id_to_id_pool__threadsafe(BridgePoolID pool_id) {
    std::lock_guard lock(bridge_pool_ids_mutex);
    bridge_pool_ids_in_use.erase(pool_id.value);
}

} // namespace libtarnova
