#include <libtarnova/bridge_pool.h>
#include <libtarnova/bridge_pool_socket.h>

#include "base/log.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <stdexcept>

// Defined with C linkage: the main program assigns them by their plain names.
extern "C" {
TARNOVA_API void (*tarnova_callback_connection_socket_created)(const libtarnova::BridgePoolSocketStartupInfo* info) =
    nullptr;
TARNOVA_API void (*tarnova_callback_connection_socket_closed)(
    const std::shared_ptr<libtarnova::BridgePoolSocket>& socket) = nullptr;
TARNOVA_API void (*tarnova_callback_connection_socket_deleted)(libtarnova::BridgePoolSocket* socket) = nullptr;
TARNOVA_API void (*tarnova_callback_connection_socket_rtt_measured)(
    const std::shared_ptr<libtarnova::BridgePoolSocket>& socket, libtarnova::Ping rtt) = nullptr;
}

namespace libtarnova {

namespace {

// Live sockets, for the log lines only.
std::atomic<uint64_t> live_sockets{0};

} // namespace

void PacketQueue::push_back(Item item) {
    if (items.full()) {
        items.set_capacity(items.capacity() < 8 ? 8 : items.capacity() * 2);
    }
    items.push_back(std::move(item));
}

PacketQueue::Item PacketQueue::pop_front() {
    Item item = std::move(items.front());
    items.pop_front();
    return item;
}

BridgePoolSocket::BridgePoolSocket(const std::shared_ptr<boost::asio::io_context>& io_context, BridgePoolID id,
                                   BridgeProtocol kind, const Route& socket_route,
                                   const std::shared_ptr<NetworkInterface>& interface_to_use)
    : pool_id(id), route(socket_route), network_interface(interface_to_use), last_receive_time(Clock::now()),
      protocol(kind) {
    if (kind == BridgeProtocol::tcp) {
        socket.emplace<TcpSocket>(io_context);
    } else if (kind == BridgeProtocol::udp) {
        socket.emplace<UdpSocket>(io_context);
    }
    if (log::logging_enabled()) {
        const uint64_t total = live_sockets.fetch_add(1) + 1;
        log_debug_format("[BridgePool #{}] Constructed socket {} (total: {})", pool_id.value, fmt::ptr(this), total);
    }
}

BridgePoolSocket::~BridgePoolSocket() {
    if (auto callback = tarnova_callback_connection_socket_deleted) {
        try {
            callback(this);
        } catch (const std::exception& e) {
            log_error_format("Exception in on-socket-deleted handler: {}", e.what());
        }
    }
    if (log::logging_enabled()) {
        const uint64_t before = live_sockets.load();
        const uint64_t total = before > 0 ? live_sockets.fetch_sub(1) - 1 : 0;
        log_debug_format("[BridgePool #{}] [Socket {}] Destructed (total: {})", pool_id.value, fmt::ptr(this), total);
    }
}

void BridgePoolSocket::activate_sender() {
    if (closed) {
        log_debug_format("[BridgePool #{}] [Socket {}] Ignore activation, because socket is closed", pool_id.value,
                         fmt::ptr(this));
        return;
    }
    if (sending) {
        if (log::logging_enabled()) {
            log_debug_printf("[BridgePoolSocket %p] Sender is running, ignore activation", static_cast<void*>(this));
        }
        return;
    }
    if (!ready) {
        log_debug_format("[BridgePool #{}] [Socket {}] Not connected yet, the packet will be sent later", pool_id.value,
                         fmt::ptr(this));
        if (closing_) {
            close();
        }
        return;
    }
    if (outbound_queue.empty()) {
        log_debug_format("[BridgePool #{}] [Socket {}] No more outbound packets to send", pool_id.value,
                         fmt::ptr(this));
        if (closing_) {
            finish_flush();
        }
        return;
    }
    std::shared_ptr<OutboundPacket> packet = outbound_queue.pop_front();
    auto self = shared_from_this();
    const auto bytes = boost::asio::buffer(packet->data);
    if (auto* tcp = as_nullable_tcp()) {
        boost::asio::async_write(*tcp, bytes, [self, packet](const boost::system::error_code& error, size_t n) {
            self->on_packet_sent(packet, error, n);
        });
    } else if (auto* udp = as_nullable_udp()) {
        udp->async_send(bytes, [self, packet](const boost::system::error_code& error, size_t n) {
            self->on_packet_sent(packet, error, n);
        });
    } else {
        throw std::logic_error("Socket is undefined.");
    }
    sending = true;
}

void BridgePoolSocket::on_packet_sent(const std::shared_ptr<OutboundPacket>& packet,
                                      const boost::system::error_code& error, size_t) {
    sending = false;
    if (error) {
        if (!closed) {
            log_error_format("[BridgePool #{}] [Socket {}] Cannot send packet: {}", pool_id.value, fmt::ptr(this),
                             error.message());
        }
        broken = true;
        if (closing_) {
            close();
        }
        return;
    }
    try {
        bytes_sent.fetch_add(packet->data.size());
        activate_sender();
    } catch (const std::exception& e) {
        log_error_format("[BridgePool #{}] [Socket {}] Cannot send packet (exception): {}", pool_id.value,
                         fmt::ptr(this), e.what());
        broken = true;
        if (closing_) {
            close();
        }
    }
}

void BridgePoolSocket::send_all_packets_synchronously() {
    if (closed) {
        return;
    }
    while (!outbound_queue.empty()) {
        if (log::logging_enabled()) {
            log_debug_printf("[BridgePoolSocket %p] Send queued packet immediately ...", static_cast<void*>(this));
        }
        std::shared_ptr<OutboundPacket> packet = outbound_queue.pop_front();
        boost::system::error_code error;
        if (protocol == BridgeProtocol::tcp) {
            boost::asio::write(as_tcp(), boost::asio::buffer(packet->data), error);
        } else {
            as_udp().send(boost::asio::buffer(packet->data), 0, error);
        }
        if (error) {
            log_error_format("[BridgePool #{}] [Socket {}] Cannot send packet synchronously: {}", pool_id.value,
                             fmt::ptr(this), error.message());
            broken = true;
            return;
        }
        bytes_sent.fetch_add(packet->data.size());
    }
}

void BridgePoolSocket::flush_and_close(std::chrono::nanoseconds deadline) {
    if (closed) {
        return;
    }
    if (!ready || broken || (!sending && outbound_queue.empty())) {
        close();
        return;
    }
    closing_ = true;
    // The receive side has nothing more to do for a socket that is only draining.
    if (receive_timer) {
        receive_timer->cancel();
    }
    auto* context = as_nullable_tcp() != nullptr
                        ? &static_cast<boost::asio::io_context&>(as_tcp().get_executor().context())
                        : &static_cast<boost::asio::io_context&>(as_udp().get_executor().context());
    flush_timer_ = std::make_unique<boost::asio::steady_timer>(*context);
    flush_timer_->expires_after(deadline);
    flush_timer_->async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error) {
            self->close();
        }
    });
    if (!sending) {
        activate_sender();
    }
}

void BridgePoolSocket::finish_flush() {
    auto* tcp = as_nullable_tcp();
    if (tcp == nullptr || draining_) {
        close();
        return;
    }
    // Everything queued is written: FIN follows it, and the socket stays open until the bridge has read it all.
    boost::system::error_code ignored;
    tcp->shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    draining_ = true;
    if (!receiving) {
        drain();
    }
}

void BridgePoolSocket::drain() {
    auto* tcp = as_nullable_tcp();
    if (closed || tcp == nullptr) {
        close();
        return;
    }
    if (receive_buffer.capacity() < 1024) {
        receive_buffer.reserve(1024);
    }
    receive_buffer.resize(receive_buffer.capacity());
    receiving = true;
    tcp->async_read_some(boost::asio::buffer(receive_buffer.data(), receive_buffer.size()),
                         [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                             self->receiving = false;
                             if (error || self->closed) {
                                 self->close();
                             } else {
                                 self->drain();
                             }
                         });
}

void BridgePoolSocket::close() {
    if (closed) {
        return;
    }
    closed = true;
    closing_ = false;
    draining_ = false;
    if (log::logging_enabled()) {
        log_debug_printf("[BridgePoolSocket %p] Close...", static_cast<void*>(this));
    }
    if (receive_timer) {
        receive_timer->cancel();
        receive_timer.reset();
    }
    if (flush_timer_) {
        flush_timer_->cancel();
    }
    boost::system::error_code ignored;
    if (auto* tcp = as_nullable_tcp()) {
        tcp->close(ignored);
    } else if (auto* udp = as_nullable_udp()) {
        udp->close(ignored);
    }
    socket.emplace<std::monostate>();
    if (auto callback = tarnova_callback_connection_socket_closed) {
        callback(shared_from_this());
    }
}

} // namespace libtarnova
