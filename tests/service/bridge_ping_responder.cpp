#include "service/bridge_ping_responder.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <cstring>

namespace tarnova::test_service {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

constexpr uint8_t tcp_ping[8] = {0x01, 0x04, 0x00, 0x00, 0x05, 0x01, 0x01, 0x01};
constexpr uint8_t tcp_pong[8] = {0x01, 0x04, 0x00, 0x00, 0x05, 0x01, 0x01, 0x02};
constexpr uint32_t field_message_id = 1;
constexpr uint32_t field_number = 30;

uint32_t read_le(const uint8_t* p, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n && i < 4; ++i) {
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

// Appends one field with a one-byte id; the payload size in the fewest bytes.
void put_field(std::vector<uint8_t>& out, uint8_t id, const uint8_t* payload, std::size_t size) {
    unsigned size_bytes = size == 0 ? 0 : size <= 0xFF ? 1 : 2;
    out.push_back(static_cast<uint8_t>((size_bytes << 2) | 1));
    out.push_back(id);
    for (unsigned i = 0; i < size_bytes; ++i) {
        out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
    out.insert(out.end(), payload, payload + size);
}

std::vector<uint8_t> minimal(uint32_t value) {
    std::vector<uint8_t> bytes;
    while (value != 0) {
        bytes.push_back(static_cast<uint8_t>(value));
        value >>= 8;
    }
    return bytes;
}

void set_length(std::vector<uint8_t>& message, std::size_t extra = 0) {
    const std::size_t length = message.size() - 4 + extra;
    message[1] = static_cast<uint8_t>(length);
    message[2] = static_cast<uint8_t>(length >> 8);
    message[3] = static_cast<uint8_t>(length >> 16);
}

} // namespace

std::vector<uint8_t> udp_pong_for(const uint8_t* data, std::size_t size, PongShape shape, uint32_t* number_out) {
    if (size < 4 || data[0] != 1) {
        return {};
    }
    const std::size_t end = 4 + read_le(data + 1, 3);
    if (end > size) {
        return {};
    }
    bool have_id = false;
    uint32_t message_id = 0;
    const uint8_t* number = nullptr;
    std::size_t number_size = 0;
    for (std::size_t pos = 4; pos < end;) {
        const uint8_t descriptor = data[pos++];
        const unsigned id_bytes = descriptor & 3;
        const unsigned size_bytes = (descriptor >> 2) & 3;
        if (pos + id_bytes + size_bytes > end) {
            return {};
        }
        const uint32_t id = read_le(data + pos, id_bytes);
        pos += id_bytes;
        const uint32_t payload_size = read_le(data + pos, size_bytes);
        pos += size_bytes;
        if (pos + payload_size > end) {
            return {};
        }
        if (id == field_message_id && !have_id) {
            have_id = true;
            message_id = read_le(data + pos, payload_size);
        } else if (id == field_number && number == nullptr) {
            number = data + pos;
            number_size = payload_size;
        }
        pos += payload_size;
    }
    if (!have_id || message_id != 1) {
        return {};
    }
    const uint32_t value = number != nullptr ? read_le(number, static_cast<unsigned>(number_size)) : 0;
    if (number_out != nullptr) {
        *number_out = value;
    }
    if (shape == PongShape::ping_echo) {
        return std::vector<uint8_t>(data, data + end);
    }
    std::vector<uint8_t> pong = {0x01, 0x00, 0x00, 0x00};
    const uint8_t two = 2;
    put_field(pong, field_message_id, &two, 1);
    switch (shape) {
    case PongShape::no_number:
        break;
    case PongShape::wrong_number: {
        const auto bytes = minimal(value + 1);
        put_field(pong, field_number, bytes.data(), bytes.size());
        break;
    }
    case PongShape::padded_number: {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        put_field(pong, field_number, bytes, 4);
        break;
    }
    default:
        if (number != nullptr) {
            put_field(pong, field_number, number, number_size);
        }
        break;
    }
    set_length(pong, shape == PongShape::truncated ? 5 : 0);
    if (shape == PongShape::long_pong) {
        pong.push_back(0);
    }
    return pong;
}

BridgePingResponder::BridgePingResponder(asio::io_context& context, const asio::ip::address& address)
    : context_(context), address_(address), acceptor_(context), udp_(context) {}

std::shared_ptr<BridgePingResponder> BridgePingResponder::start(asio::io_context& context,
                                                                const asio::ip::address& address, uint16_t tcp_port,
                                                                uint16_t udp_port) {
    auto responder = std::make_shared<BridgePingResponder>(context, address);
    const tcp::endpoint tcp_endpoint(address, tcp_port);
    responder->acceptor_.open(tcp_endpoint.protocol());
    responder->acceptor_.set_option(tcp::acceptor::reuse_address(true));
    responder->acceptor_.bind(tcp_endpoint);
    responder->acceptor_.listen();
    responder->tcp_port_ = responder->acceptor_.local_endpoint().port();
    const udp::endpoint udp_endpoint(address, udp_port);
    responder->udp_.open(udp_endpoint.protocol());
    responder->udp_.bind(udp_endpoint);
    responder->udp_port_ = responder->udp_.local_endpoint().port();
    responder->accept();
    responder->receive_datagram();
    return responder;
}

void BridgePingResponder::stop() {
    asio::post(context_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
        self->udp_.close(ignored);
        for (const auto& weak : self->connections_) {
            if (auto socket = weak.lock()) {
                socket->close(ignored);
            }
        }
        self->connections_.clear();
    });
}

void BridgePingResponder::set_knobs(const BridgePingKnobs& knobs) {
    std::lock_guard lock(mutex_);
    knobs_ = knobs;
}

BridgePingKnobs BridgePingResponder::knobs() const {
    std::lock_guard lock(mutex_);
    return knobs_;
}

std::vector<uint32_t> BridgePingResponder::udp_numbers() const {
    std::lock_guard lock(mutex_);
    return numbers_;
}

std::vector<udp::endpoint> BridgePingResponder::udp_senders() const {
    std::lock_guard lock(mutex_);
    return senders_;
}

void BridgePingResponder::accept() {
    acceptor_.async_accept([self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
        if (error) {
            return;
        }
        ++self->tcp_connections_;
        auto accepted = std::make_shared<tcp::socket>(std::move(socket));
        std::erase_if(self->connections_, [](const auto& weak) { return weak.expired(); });
        self->connections_.push_back(accepted);
        self->serve(accepted, std::make_shared<std::vector<uint8_t>>());
        self->accept();
    });
}

void BridgePingResponder::serve(std::shared_ptr<tcp::socket> socket, std::shared_ptr<std::vector<uint8_t>> pending) {
    auto chunk = std::make_shared<std::array<uint8_t, 256>>();
    socket->async_read_some(asio::buffer(*chunk), [self = shared_from_this(), socket, pending,
                                                   chunk](const boost::system::error_code& error, std::size_t n) {
        if (error) {
            return;
        }
        pending->insert(pending->end(), chunk->begin(), chunk->begin() + static_cast<std::ptrdiff_t>(n));
        while (pending->size() >= sizeof(tcp_ping)) {
            if (std::memcmp(pending->data(), tcp_ping, sizeof(tcp_ping)) != 0) {
                pending->clear(); // not a ping: a bridge would drop the connection's garbage
                break;
            }
            pending->erase(pending->begin(), pending->begin() + sizeof(tcp_ping));
            ++self->tcp_pings_;
            const BridgePingKnobs knobs = self->knobs();
            if (knobs.silent) {
                continue;
            }
            auto answer = std::make_shared<std::vector<uint8_t>>(tcp_pong, tcp_pong + sizeof(tcp_pong));
            switch (knobs.shape) {
            case PongShape::ping_echo:
                answer->assign(tcp_ping, tcp_ping + sizeof(tcp_ping));
                break;
            case PongShape::long_pong:
                answer->push_back(0);
                break;
            case PongShape::truncated:
                (*answer)[1] = 5;
                break;
            default:
                break;
            }
            auto timer = std::make_shared<asio::steady_timer>(self->context_, knobs.delay);
            timer->async_wait([socket, answer, timer](const boost::system::error_code&) {
                asio::async_write(*socket, asio::buffer(*answer), [socket, answer](const auto&, std::size_t) {});
            });
        }
        self->serve(socket, pending);
    });
}

void BridgePingResponder::receive_datagram() {
    udp_.async_receive_from(asio::buffer(datagram_), sender_,
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t n) {
                                if (error == asio::error::operation_aborted || !self->udp_.is_open()) {
                                    return;
                                }
                                if (!error) {
                                    const BridgePingKnobs knobs = self->knobs();
                                    uint32_t number = 0;
                                    auto pong = udp_pong_for(self->datagram_.data(), n, knobs.shape, &number);
                                    ++self->udp_pings_;
                                    {
                                        std::lock_guard lock(self->mutex_);
                                        self->numbers_.push_back(number);
                                        self->senders_.push_back(self->sender_);
                                    }
                                    if (!pong.empty() && !knobs.silent) {
                                        auto answer = std::make_shared<std::vector<uint8_t>>(std::move(pong));
                                        auto timer = std::make_shared<asio::steady_timer>(self->context_, knobs.delay);
                                        timer->async_wait([self, answer, timer, to = self->sender_](const auto&) {
                                            self->udp_.async_send_to(asio::buffer(*answer), to,
                                                                     [answer](const auto&, std::size_t) {});
                                        });
                                    }
                                }
                                self->receive_datagram();
                            });
}

} // namespace tarnova::test_service
