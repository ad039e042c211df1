#include <libtarnova/bridge_pool.h>
#include <libtarnova/bridge_pool_socket.h>

#include "base/log.h"
#include "bridge/pool_internal.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

// Datagrams handed to the kernel per system call, and packets gathered into one stream write.
constexpr size_t send_batch = 64;

// A view of gathered buffers: asio keeps a copy of the sequence it writes, and a view copies without allocating.
struct GatheredBuffers {
    using value_type = boost::asio::const_buffer;
    using const_iterator = const boost::asio::const_buffer*;
    const_iterator first = nullptr;
    const_iterator last = nullptr;
    const_iterator begin() const noexcept { return first; }
    const_iterator end() const noexcept { return last; }
};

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
    if (!outbound_queue.empty()) {
        if (auto* tcp = as_nullable_tcp()) {
            write_stream(*tcp);
            return;
        }
        auto* udp = as_nullable_udp();
        if (udp == nullptr) {
            throw std::logic_error("Socket is undefined.");
        }
        send_datagrams(*udp);
        if (sending || closed || broken) {
            return;
        }
    }
    log_debug_format("[BridgePool #{}] [Socket {}] No more outbound packets to send", pool_id.value, fmt::ptr(this));
    if (closing_) {
        finish_flush();
    }
}

void BridgePoolSocket::send_datagrams(boost::asio::ip::udp::socket& udp) {
    std::array<mmsghdr, send_batch> messages;
    std::array<iovec, send_batch> vectors;
    while (!outbound_queue.empty()) {
        const size_t count = std::min(outbound_queue.size(), send_batch);
        auto it = outbound_queue.begin();
        for (size_t i = 0; i < count; ++i, ++it) {
            auto& data = (*it)->data;
            vectors[i].iov_base = data.data();
            vectors[i].iov_len = data.size();
            messages[i].msg_hdr = msghdr{};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_len = 0;
        }
        const int sent =
            ::sendmmsg(udp.native_handle(), messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            const int code = errno;
            if (code == EINTR) {
                continue;
            }
            if (code == EAGAIN || code == EWOULDBLOCK) {
                // The kernel's send buffer is full: go on once it has room.
                sending = true;
                udp.async_wait(boost::asio::ip::udp::socket::wait_write,
                               [self = shared_from_this()](const boost::system::error_code& error) {
                                   run_guarded(self->pool_id, "Cannot send packet", [&] { self->on_writable(error); });
                               });
                return;
            }
            // The refused datagram is gone, as it was when the kernel reported the failure of its send.
            outbound_queue.pop_front();
            on_send_failed(boost::system::error_code(code, boost::system::system_category()));
            return;
        }
        uint64_t bytes = 0;
        for (int i = 0; i < sent; ++i) {
            bytes += outbound_queue.front()->data.size();
            outbound_queue.pop_front();
        }
        bytes_sent.fetch_add(bytes);
    }
}

void BridgePoolSocket::on_writable(const boost::system::error_code& error) {
    sending = false;
    if (error) {
        on_send_failed(error);
        return;
    }
    try {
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

void BridgePoolSocket::write_stream(boost::asio::ip::tcp::socket& tcp) {
    gather_.clear();
    while (!outbound_queue.empty() && in_flight_.size() < send_batch) {
        in_flight_.push_back(outbound_queue.pop_front());
        gather_.push_back(boost::asio::buffer(in_flight_.back()->data));
    }
    const GatheredBuffers buffers{gather_.data(), gather_.data() + gather_.size()};
    boost::asio::async_write(
        tcp, buffers, [self = shared_from_this()](const boost::system::error_code& error, size_t n) {
            run_guarded(self->pool_id, "Cannot send packet", [&] { self->on_stream_written(error, n); });
        });
    sending = true;
}

void BridgePoolSocket::on_stream_written(const boost::system::error_code& error, size_t bytes) {
    sending = false;
    in_flight_.clear();
    if (error) {
        on_send_failed(error);
        return;
    }
    try {
        bytes_sent.fetch_add(bytes);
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

void BridgePoolSocket::on_send_failed(const boost::system::error_code& error) {
    if (!closed) {
        log_error_format("[BridgePool #{}] [Socket {}] Cannot send packet: {}", pool_id.value, fmt::ptr(this),
                         error.message());
    }
    broken = true;
    if (closing_) {
        close();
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
            run_guarded(self->pool_id, "Cannot close socket", [&] { self->close(); });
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
                             run_guarded(self->pool_id, "Cannot drain socket", [&] {
                                 self->receiving = false;
                                 if (error || self->closed) {
                                     self->close();
                                 } else {
                                     self->drain();
                                 }
                             });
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
        // The program's callback: whatever it throws must not leave this socket half closed.
        run_guarded(pool_id, "Exception in on-socket-closed handler", [&] { callback(shared_from_this()); });
    }
}

} // namespace libtarnova
