#include <libtarnova/api.h>
#include <libtarnova/app.h>
#include <libtarnova/bridge_pool.h>
#include <libtarnova/network_map.h>
#include <libtarnova/servers.h>

#include "base/error_codes.h"
#include "base/log.h"
#include "bridge/pool_internal.h"
#include "tunnel/message_reader.h"
#include "tunnel/packet_writer.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace libtarnova {

namespace pp = proxy_protocol;

namespace {

constexpr size_t keep_alive_capacity = 40;
constexpr size_t fin_rst_capacity = 40;

std::string interface_address_text(const NetworkInterface& network_interface, bool ipv6) {
    if (ipv6) {
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), network_interface.ipv6, bytes.size());
        return boost::asio::ip::address_v6(bytes, network_interface.ipv6_scope_id).to_string();
    }
    return boost::asio::ip::address_v4(ntohl(network_interface.ipv4)).to_string();
}

} // namespace

boost::asio::awaitable<void> BridgePool::process_timer_events() {
    auto owned = std::make_shared<WithIoContext<boost::asio::steady_timer>>(io_context);
    timer = owned;
    auto& steady = owned->value;
    for (;;) {
        if (closed) {
            co_return;
        }
        steady.expires_after(timings.tick);
        boost::system::error_code error;
        co_await steady.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
        if (error) {
            if (!closed) {
                log_error_format("[BridgePool #{}] {}: {}", id.value, "Cannot wait for the timer: ", error.message());
            }
            co_return;
        }
        // One failed tick must not end the liveness checks: without them a dead route would hold the game's
        // connection open for good.
        try {
            process_timer_tick(Clock::now());
        } catch (const std::exception& e) {
            log_error_format("[BridgePool #{}] {}: {}", id.value, "Cannot process timer events", e.what());
        } catch (...) {
            log_error_format("[BridgePool #{}] {}: {}", id.value, "Cannot process timer events", "unknown exception");
        }
    }
}

void BridgePool::process_timer_tick(Clock::time_point now) {
    // What one tick sends (keep-alive, packets sent again, re-requests) leaves together.
    const SendHold hold(*this);
    // Each step on its own: a step that keeps failing (a spare bridge that cannot be opened, say) must not
    // keep the later ones, "No alive bridges" among them, from running.
    const auto step = [this](const char* what, auto&& action) {
        try {
            action();
        } catch (const std::exception& e) {
            log_error_format("[BridgePool #{}] {}: {}", id.value, what, e.what());
        } catch (...) {
            log_error_format("[BridgePool #{}] {}: {}", id.value, what, "unknown exception");
        }
    };
    for (size_t i = 0; i < socket_slots.size(); ++i) {
        step("Cannot process bridge failure", [&] {
            const SocketPtr& socket = socket_slots[i];
            if (!socket) {
                return;
            }
            if (socket->broken) {
                process_bridge_failure(i, now);
            } else if (now - socket->last_receive_time >= timings.socket_inactivity) {
                log_debug_format(
                    "[BridgePool #{}] Socket {} is inactive {} seconds", id.value, fmt::ptr(socket.get()),
                    std::chrono::duration_cast<std::chrono::seconds>(now - socket->last_receive_time).count());
                process_bridge_failure(i, now);
            }
        });
    }
    step("Cannot erase obsolete packets", [&] {
        if (const int code = erase_obsolete_outbound_packets(now); code != 0) {
            log_error_format("[BridgePool #{}] Cannot erase obsolete packets: {}", id.value,
                             tarnova_error_to_string(code));
        }
        if (log::logging_enabled()) {
            print_outbound_packets_memory_usage();
        }
    });
    step("Cannot ensure data sequences integrity", [&] {
        if (const int code = ensure_data_sequences_integrity(now); code != 0) {
            log_error("Cannot ensure data sequences integrity", code);
        }
    });
    step("Cannot check UDP payload existence", [&] { close_if_no_udp_payload(now); });
    step("Cannot detect lost packets", [&] {
        if (auto facade = api.lock(); facade && facade->on_packet_lost) {
            detect_lost_packets(*facade, now);
        }
    });
}

void BridgePool::close_if_no_udp_payload(Clock::time_point now) {
    if (relayed_udp && now - last_upstream_payload_time >= timings.no_udp_payload &&
        now - last_downstream_payload_time >= timings.no_udp_payload) {
        close("No UDP payload");
    }
}

void BridgePool::process_bridges_inactivity() {
    close("No alive bridges");
}

void BridgePool::process_keep_alive_request(const SocketPtr& socket, Clock::time_point now) {
    {
        auto queue = outbound_packets.take_immutable();
        if (!queue->empty() && relayed_tcp && !has_tcp_bridge_routes) {
            log_debug_format("[BridgePool #{}] Resend all queued packets instead of keep-alive response, because just "
                             "unreliable bridges is used for reliable connection...",
                             id.value);
            for (const auto& packet : *queue) {
                if (const int code = send_to_bridges(packet, now); code != 0) {
                    log_error(socket.get(), "Cannot resend queued packets", code);
                    return;
                }
            }
        }
    }
    log_debug_format("[BridgePool #{}] Send keep-alive response to socket {}", id.value, fmt::ptr(socket.get()));
    auto response = make_shared_outbound_packet(pp::message::keep_alive_response, keep_alive_capacity, now, nullptr);
    if (const int code = send_to_bridges(response, now); code != 0) {
        log_error_format("[BridgePool #{}] Cannot send keep-alive response: {}", id.value,
                         tarnova_error_to_string(code));
    }
}

void BridgePool::processKeepAliveResponse() {
    log_debug_format("[BridgePool #{}] Received keep-alive response", id.value);
}

int BridgePool::erase_obsolete_outbound_packets(Clock::time_point now) {
    auto queue = outbound_packets.take_mutable();
    queue->erase_if([&](const std::shared_ptr<OutboundPacket>& packet) {
        const auto age = now - packet->created_at;
        if (relayed_tcp) {
            return age >= timings.tcp_packet_obsolete && packet->any_confirmed();
        }
        if (age < timings.udp_packet_obsolete) {
            return false;
        }
        log_warning_format("[BridgePool #{}] Delete obsolete UDP data packet {}", id.value, packet->number.value_or(0));
        if (!packet->any_confirmed()) {
            lower_unconfirmed_count();
        }
        return true;
    });
    return 0;
}

int BridgePool::ensure_data_sequences_integrity(Clock::time_point now) {
    const auto silence = now - last_receive_time;
    if (silence >= timings.no_alive_bridges) {
        process_bridges_inactivity();
    } else if (silence >= timings.keep_alive_after && now - last_send_time >= timings.keep_alive_after) {
        log_debug_format("[BridgePool #{}] Send keep-alive request", id.value);
        auto request = make_shared_outbound_packet(pp::message::keep_alive_request, keep_alive_capacity, now, nullptr);
        send_to_bridges(request, now);
    }
    // A confirmation lost on its way back would hold a paused connection forever, since nothing else sends an
    // unconfirmed packet again: once the oldest one has waited a keep-alive period, they all go out again.
    if (upstream_paused && relayed_tcp) {
        auto queue = outbound_packets.take_immutable();
        for (const auto& packet : *queue) {
            if (!packet->any_confirmed()) {
                if (now - packet->created_at < timings.keep_alive_after) {
                    break;
                }
                send_to_bridges(packet, now);
            }
        }
    }
    if (!requested_retransmissions.empty() && relayed_tcp && !has_tcp_bridge_routes) {
        // The lowest outstanding number, so the oldest gap is asked for first.
        uint64_t k = requested_retransmissions.begin()->first;
        for (const auto& entry : requested_retransmissions) {
            k = std::min(k, entry.first);
        }
        if (const int code = send_retransmission_request(k, k, now); code != 0) {
            return and_log_error("Cannot re-request lost TCP packets", code);
        }
    }
    return 0;
}

void BridgePool::detect_lost_packets(API& facade, Clock::time_point now) {
    auto queue = outbound_packets.take_immutable();
    auto self = shared_from_this();
    for (const auto& packet : *queue) {
        bool checked_age = false;
        for (auto& delivery : packet->deliveries) {
            if (delivery.confirmed || delivery.lost_reported) {
                continue;
            }
            if (!checked_age) {
                checked_age = true;
                if (now - packet->created_at < timings.lost_packet_age) {
                    break;
                }
            }
            auto socket = delivery.socket.lock();
            if (!socket) {
                continue;
            }
            delivery.lost_reported = true;
            if (facade.on_packet_lost) {
                try {
                    facade.on_packet_lost(self, socket, packet);
                } catch (const std::exception& e) {
                    log_error_format("[BridgePool #{}] Exception in user handler for on-packet-lost: {}", id.value,
                                     e.what());
                }
            }
        }
    }
}

int BridgePool::disallow_to_use_bridge_as_spare(BridgeServerID bridge) {
    if (std::find(ignored_bridges.begin(), ignored_bridges.end(), bridge) != ignored_bridges.end()) {
        return 0;
    }
    try {
        ignored_bridges.push_back(bridge);
    } catch (const std::bad_alloc&) {
        return err_no_memory;
    }
    return 0;
}

void BridgePool::process_bridge_failure(size_t slot, Clock::time_point now) {
    if (slot >= socket_slots.size()) {
        return;
    }
    SocketPtr failed = std::move(socket_slots[slot]);
    socket_slots[slot].reset();
    if (!failed) {
        return;
    }
    bool restore = true;
    struct Restore {
        BridgePool& pool;
        size_t slot;
        SocketPtr& socket;
        bool& active;
        ~Restore() {
            if (active && slot < pool.socket_slots.size() && !pool.socket_slots[slot]) {
                pool.socket_slots[slot] = socket;
            }
        }
    } restorer{*this, slot, failed, restore};

    const BridgeServerID failed_bridge = failed->bridge ? failed->bridge->id : failed->route.first_bridge;
    const bool allow_expensive = (failed->route.flags & route_flag_expensive) != 0;

    close_if_no_udp_payload(now);
    if (closed) {
        return;
    }
    failed->close();

    if (const auto& network_interface = failed->network_interface) {
        const bool v6 = failed->ipv6;
        const bool has_address = v6 ? network_interface->has_ipv6() : network_interface->ipv4 != 0;
        if (has_address) {
            boost::asio::io_context probe_context;
            boost::asio::ip::tcp::socket probe(probe_context);
            boost::system::error_code error;
            boost::asio::ip::address address;
            if (v6) {
                boost::asio::ip::address_v6::bytes_type bytes;
                std::memcpy(bytes.data(), network_interface->ipv6, bytes.size());
                address = boost::asio::ip::address_v6(bytes, network_interface->ipv6_scope_id);
            } else {
                address = boost::asio::ip::address_v4(ntohl(network_interface->ipv4));
            }
            probe.open(v6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), error);
            if (!error) {
                probe.bind(boost::asio::ip::tcp::endpoint(address, 0), error);
            }
            if (error) {
                log_warning_format(
                    "[BridgePool #{}] Broken socket {} used network interface {}, but now the interface is not "
                    "available (underlying error: \"{}\"), therefore no attempt will be made to find a spare bridge "
                    "for now.",
                    id.value, fmt::ptr(failed.get()), interface_address_text(*network_interface, v6), error.message());
                return;
            }
        }
    }

    const auto facade = api.lock();
    if (!facade) {
        and_log_error("Pointer to the API is undefined or expired.", err_null_pointer);
        return;
    }
    const auto map = facade->get_nullable_network_map();
    if (!map) {
        log_error_format("Pointer to the network map is undefined or expired.");
        return;
    }

    Route route;
    TARNOVA_IP_VERSION forced = 4;
    const TARNOVA_IP_VERSION* version = nullptr;
    if (failed->ipv6) {
        log_debug_format("[BridgePool #{}] Attempt to use IPv4 for bridge {}...", id.value, failed_bridge.value);
        route = failed->route;
        version = &forced;
    } else {
        if (ignored_bridges.empty()) {
            try {
                ignored_bridges.reserve(socket_slots.size() * 2);
            } catch (const std::exception& e) {
                log_exception("Cannot reserve buffer for spare bridges", e);
                return;
            }
            for (const auto& socket : socket_slots) {
                if (socket && socket->bridge) {
                    if (const int code = disallow_to_use_bridge_as_spare(socket->bridge->id); code != 0) {
                        log_error("Cannot disallow to use active bridge as spare", code);
                        return;
                    }
                }
            }
        }
        if (const int code = disallow_to_use_bridge_as_spare(failed_bridge); code != 0) {
            log_error("Cannot disallow to use broken bridge as spare", code);
            return;
        }
        const auto apps = facade->get_nullable_apps();
        if (!apps) {
            log_error_format("Applications do not exist");
            return;
        }
        const AppID app_id = community_server ? community_server->original_app_id : (app ? app->id : AppID());
        const auto found_app = apps->find(app_id);
        if (found_app == apps->end()) {
            log_error_format("Referenced application was not found");
            return;
        }
        bool found = false;
        for (;;) {
            log_debug_format("[BridgePool #{}] Search for spare bridge to replace socket of bridge #{}...", id.value,
                             failed_bridge.value);
            Route spare;
            const int code = map->get_best_spare_route(
                found_app->second.get(), final_server ? final_server->id : FinalServerID(), ignored_bridges.data(),
                ignored_bridges.size(), allow_expensive, failed->network_interface, &spare);
            if (code == 0) {
                const auto bridge = map->find_bs(spare.first_bridge);
                log_debug_format("[BridgePool #{}] Found spare route via bridge #{} ({})", id.value,
                                 spare.first_bridge.value, bridge ? bridge->describe() : std::string());
                if (const int added = disallow_to_use_bridge_as_spare(spare.first_bridge); added != 0) {
                    log_error("Cannot disallow to use found bridge as spare", added);
                    return;
                }
                route = spare;
                found = true;
                break;
            }
            if (code == err_not_found) {
                log_warning_format("[BridgePool #{}] Clear ignored bridges to try again...", id.value);
                if (ignored_bridges.empty()) {
                    break;
                }
                ignored_bridges.clear();
                continue;
            }
            break;
        }
        if (!found) {
            log_warning_format("[BridgePool #{}] No spare route found, current route will be reused...", id.value);
            route = Route{failed->route.first_bridge, BridgeServerID(), 0, 0};
        }
    }
    if (route.first_bridge.value == 0) {
        log_error_format("[BridgePool #{}] Spare route does not contain bridges", id.value);
        return;
    }
    const Error error =
        initiate_new_bridge_connection(*map, route, failed->protocol, version, failed->network_interface);
    if (error.failed()) {
        log_error_format("[BridgePool #{}] {}: {}", id.value, "Cannot initiate spare bridge connection", error);
        return;
    }
    restore = false;
}

void BridgePool::send_tcp_fin() {
    app_fin = true;
    log_debug_format("[BridgePool #{}] Send TCP FIN to DS", id.value);
    const auto now = Clock::now();
    auto packet = make_shared_outbound_packet(pp::message::tcp_fin, fin_rst_capacity, now, nullptr);
    if (const int code = send_to_bridges(packet, now); code != 0) {
        log_error_format("[BridgePool #{}] Cannot send TCP FIN packet: {}", id.value, tarnova_error_to_string(code));
    }
    if (destination_fin) {
        close("DS and app sent TCP FIN");
    }
}

void BridgePool::send_tcp_rst() {
    log_debug_format("[BridgePool #{}] Send TCP RST to DS", id.value);
    const auto now = Clock::now();
    auto packet = make_shared_outbound_packet(pp::message::tcp_rst, fin_rst_capacity, now, nullptr);
    if (const int code = send_to_bridges(packet, now); code != 0) {
        log_error_format("[BridgePool #{}] Cannot send TCP RST packet: {}", id.value, tarnova_error_to_string(code));
    }
    close("Sent TCP RST to DS");
}

void BridgePool::process_tcp_fin_from_original_remote_peer() {
    if (destination_fin) {
        return;
    }
    log_debug_format("[BridgePool #{}] DS sent TCP FIN", id.value);
    destination_fin = true;
    if (auto callback = tarnova_callback_connection_tcp_fin_received) {
        callback(*this);
    }
    if (app_fin) {
        close("App and DS sent TCP FIN");
    }
}

void BridgePool::process_tcp_rst_from_original_remote_peer() {
    if (destination_rst) {
        return;
    }
    destination_rst = true;
    if (auto callback = tarnova_callback_connection_tcp_rst_received) {
        callback(*this);
    }
    close("DS sent TCP RST");
}

Error BridgePool::process_server_port_changed(const SocketPtr& socket, uint16_t port) {
    if (port == 0) {
        return Error("New port is undefined");
    }
    if (socket->closed) {
        return Error("Cannot change port of closed socket");
    }
    auto* udp = socket->as_nullable_udp();
    if (udp == nullptr) {
        return Error("Not an UDP socket");
    }
    boost::system::error_code error;
    auto endpoint = udp->remote_endpoint(error);
    if (error) {
        return Error("Cannot get current remote IP: {}", error.message());
    }
    endpoint.port(port);
    if (!udp->is_open()) {
        udp->open(endpoint.protocol(), error);
    }
    if (!error) {
        udp->connect(endpoint, error);
    }
    if (error) {
        return Error("Cannot reconnect: {}", error.message());
    }
    log_debug_format("[BridgePool #{}] Remote port of bridge socket {} has been changed to {}", id.value,
                     fmt::ptr(socket.get()), port);
    // Never waits: a datagram that the kernel cannot take at once goes out asynchronously.
    const auto& routing = pp::routing_packet;
    const ssize_t sent = ::send(udp->native_handle(), routing.data(), routing.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(routing.size())) {
        socket->bytes_sent.fetch_add(routing.size());
        return Error::success();
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return Error("Cannot send routing packet: {}", std::strerror(errno));
    }
    auto self = shared_from_this();
    udp->async_send(boost::asio::buffer(routing.data(), routing.size()),
                    [self, socket](const boost::system::error_code& e, size_t) noexcept {
                        if (e) {
                            self->log_error(socket.get(), "Cannot send routing packet", e);
                            return;
                        }
                        socket->bytes_sent.fetch_add(pp::routing_packet.size());
                    });
    return Error::success();
}

void BridgePool::process_error_message(const BridgePoolSocket& socket, BufferView body) {
    const int32_t code = pp::read_error_report(body, [&](BufferView text) {
        log_error_format("[BridgePool #{}] Socket {} sent error: {}", id.value, fmt::ptr(&socket),
                         std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    });
    switch (code) {
    case ok:
        return;
    case err_bad_wire_type:
        throw std::runtime_error("unknown pbf field type exception");
    case err_unexpected_end:
    case err_bad_array_length:
        throw std::runtime_error("end of buffer exception");
    default:
        throw std::runtime_error("invalid tag exception");
    }
}

} // namespace libtarnova
