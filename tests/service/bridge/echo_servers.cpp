#include "service/bridge/echo_servers.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>

#include <boost/asio/post.hpp>

#include <array>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace tarnova::test_service {

void enlarge_receive_buffer(boost::asio::ip::udp::socket& socket) {
    const int size = 8 * 1024 * 1024;
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0) {
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
}

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

std::uint8_t source_pattern(std::uint64_t index) {
    return static_cast<std::uint8_t>(index * 7 + index / 251);
}

enum class TcpRole { echo, sink, source, reset };

struct EchoServers::Impl : std::enable_shared_from_this<EchoServers::Impl> {
    Impl(asio::io_context& c, const asio::ip::address& a, std::uint64_t source)
        : context(c), address(a), source_bytes(source) {}

    asio::io_context& context;
    asio::ip::address address;
    std::uint64_t source_bytes;
    std::vector<std::pair<TcpRole, std::shared_ptr<tcp::acceptor>>> acceptors;
    std::shared_ptr<udp::socket> udp_echo;
    std::shared_ptr<udp::socket> udp_sink;
    std::vector<std::weak_ptr<tcp::socket>> connections;
    bool stopped = false;
    std::array<std::uint16_t, 4> tcp_ports{};
    std::uint16_t udp_echo_port = 0;
    std::uint16_t udp_sink_port = 0;

    mutable std::mutex mutex;
    Counters counters;

    template <typename Fn> void count(Fn fn) {
        std::lock_guard lock(mutex);
        fn(counters);
    }

    void start() {
        for (auto role : {TcpRole::echo, TcpRole::sink, TcpRole::source, TcpRole::reset}) {
            auto acceptor = std::make_shared<tcp::acceptor>(context, tcp::endpoint(address, 0));
            acceptors.emplace_back(role, acceptor);
            tcp_ports[static_cast<std::size_t>(role)] = acceptor->local_endpoint().port();
            accept(role, acceptor);
        }
        udp_echo = std::make_shared<udp::socket>(context, udp::endpoint(address, 0));
        udp_sink = std::make_shared<udp::socket>(context, udp::endpoint(address, 0));
        enlarge_receive_buffer(*udp_echo);
        enlarge_receive_buffer(*udp_sink);
        udp_echo_port = udp_echo->local_endpoint().port();
        udp_sink_port = udp_sink->local_endpoint().port();
        receive(udp_echo, true);
        receive(udp_sink, false);
    }

    std::uint16_t port(TcpRole role) const { return tcp_ports[static_cast<std::size_t>(role)]; }

    void accept(TcpRole role, const std::shared_ptr<tcp::acceptor>& acceptor) {
        acceptor->async_accept(
            [self = shared_from_this(), role, acceptor](const boost::system::error_code& error, tcp::socket socket) {
                if (self->stopped || error == asio::error::operation_aborted) {
                    return;
                }
                if (!error) {
                    self->count([](auto& c) { ++c.tcp_connections; });
                    auto shared = std::make_shared<tcp::socket>(std::move(socket));
                    boost::system::error_code ignored;
                    shared->set_option(tcp::no_delay(true), ignored);
                    self->connections.push_back(shared);
                    self->serve(role, shared);
                }
                self->accept(role, acceptor);
            });
    }

    void serve(TcpRole role, const std::shared_ptr<tcp::socket>& socket) {
        if (role == TcpRole::source) {
            write_source(socket, std::make_shared<std::vector<std::uint8_t>>(65536), 0);
        }
        read(role, socket, std::make_shared<std::vector<std::uint8_t>>(65536));
    }

    void read(TcpRole role, const std::shared_ptr<tcp::socket>& socket,
              const std::shared_ptr<std::vector<std::uint8_t>>& buffer) {
        socket->async_read_some(asio::buffer(*buffer), [self = shared_from_this(), role, socket,
                                                        buffer](const boost::system::error_code& error, std::size_t n) {
            if (self->stopped) {
                return;
            }
            boost::system::error_code ignored;
            if (error) {
                if (error == asio::error::eof) {
                    self->count([](auto& c) { ++c.tcp_fins_seen; });
                    if (role == TcpRole::echo) {
                        // Everything read has been written back already (one write at a time, below).
                        socket->shutdown(tcp::socket::shutdown_send, ignored);
                    } else if (role == TcpRole::sink) {
                        socket->close(ignored);
                    }
                } else {
                    socket->close(ignored);
                }
                return;
            }
            switch (role) {
            case TcpRole::echo:
                self->count([n](auto& c) { c.tcp_echo_bytes += n; });
                asio::async_write(*socket, asio::buffer(buffer->data(), n),
                                  [self, role, socket, buffer](const boost::system::error_code& e, std::size_t) {
                                      if (!e && !self->stopped) {
                                          self->read(role, socket, buffer);
                                      }
                                  });
                return;
            case TcpRole::reset:
                socket->set_option(asio::socket_base::linger(true, 0), ignored);
                socket->close(ignored);
                self->count([](auto& c) { ++c.tcp_resets_sent; });
                return;
            case TcpRole::sink:
                self->count([n](auto& c) { c.tcp_sink_bytes += n; });
                break;
            case TcpRole::source:
                break;
            }
            self->read(role, socket, buffer);
        });
    }

    void write_source(const std::shared_ptr<tcp::socket>& socket,
                      const std::shared_ptr<std::vector<std::uint8_t>>& buffer, std::uint64_t offset) {
        if (offset >= source_bytes) {
            boost::system::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer->size(), source_bytes - offset));
        for (std::size_t i = 0; i < n; ++i) {
            (*buffer)[i] = source_pattern(offset + i);
        }
        asio::async_write(
            *socket, asio::buffer(buffer->data(), n),
            [self = shared_from_this(), socket, buffer, offset, n](const boost::system::error_code& e, std::size_t) {
                if (!e && !self->stopped) {
                    self->write_source(socket, buffer, offset + n);
                }
            });
    }

    void receive(const std::shared_ptr<udp::socket>& socket, bool echo) {
        auto buffer = std::make_shared<std::vector<std::uint8_t>>(65536);
        auto sender = std::make_shared<udp::endpoint>();
        socket->async_receive_from(asio::buffer(*buffer), *sender,
                                   [self = shared_from_this(), socket, echo, buffer,
                                    sender](const boost::system::error_code& error, std::size_t n) {
                                       if (self->stopped || !socket->is_open()) {
                                           return;
                                       }
                                       if (!error) {
                                           if (echo) {
                                               self->count([n](auto& c) {
                                                   ++c.udp_echo_datagrams;
                                                   c.udp_echo_bytes += n;
                                               });
                                               boost::system::error_code ignored;
                                               // Loopback datagrams are sent at once; a blocking send keeps the echo in
                                               // order.
                                               socket->send_to(asio::buffer(buffer->data(), n), *sender, 0, ignored);
                                           } else {
                                               self->count([n](auto& c) {
                                                   ++c.udp_sink_datagrams;
                                                   c.udp_sink_bytes += n;
                                               });
                                           }
                                       }
                                       self->receive(socket, echo);
                                   });
    }

    void stop() {
        if (stopped) {
            return;
        }
        stopped = true;
        boost::system::error_code ignored;
        for (auto& [role, acceptor] : acceptors) {
            acceptor->close(ignored);
        }
        udp_echo->close(ignored);
        udp_sink->close(ignored);
        for (const auto& weak : connections) {
            if (auto socket = weak.lock()) {
                socket->close(ignored);
            }
        }
    }
};

std::shared_ptr<EchoServers> EchoServers::start(asio::io_context& context, const asio::ip::address& address,
                                                std::uint64_t source_bytes) {
    auto impl = std::make_shared<Impl>(context, address, source_bytes);
    impl->start();
    return std::make_shared<EchoServers>(impl);
}

EchoServers::EchoServers(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
EchoServers::~EchoServers() {
    stop();
}

void EchoServers::stop() {
    auto& context = impl_->context;
    if (context.get_executor().running_in_this_thread() || context.stopped()) {
        impl_->stop();
        return;
    }
    // Another thread runs the context: close there. When nobody runs it, nothing else touches the sockets.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::post(context, [impl = impl_, done] {
        impl->stop();
        done->set_value();
    });
    if (finished.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        impl_->stop();
    }
}

const asio::ip::address& EchoServers::address() const {
    return impl_->address;
}
std::uint16_t EchoServers::tcp_echo_port() const {
    return impl_->port(TcpRole::echo);
}
std::uint16_t EchoServers::tcp_sink_port() const {
    return impl_->port(TcpRole::sink);
}
std::uint16_t EchoServers::tcp_source_port() const {
    return impl_->port(TcpRole::source);
}
std::uint16_t EchoServers::tcp_reset_port() const {
    return impl_->port(TcpRole::reset);
}
std::uint16_t EchoServers::udp_echo_port() const {
    return impl_->udp_echo_port;
}
std::uint16_t EchoServers::udp_sink_port() const {
    return impl_->udp_sink_port;
}

std::uint32_t EchoServers::ipv4_host_order() const {
    return impl_->address.is_v4() ? impl_->address.to_v4().to_uint() : 0;
}

EchoServers::Counters EchoServers::counters() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->counters;
}

} // namespace tarnova::test_service
