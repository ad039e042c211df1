// The bridge pool's receive path after the byte readers: a sequence of messages, well-formed (data with
// any number, confirmations, resend requests, keep-alives, FIN, RST) or any bytes, through two bridge
// sockets of a TCP or a UDP pool, with time passing between them. Whatever arrives: a TCP pool hands the
// payloads on once each and in order, a UDP pool never hands one packet on twice, and the out-of-order
// store and the missing-number record stay within their bounds.

#include <libtarnova/bridge_pool.h>
#include <libtarnova/bridge_pool_socket.h>

#include "tunnel/packet_writer.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace libtarnova {

struct BridgePoolProbe {
    static void add_socket(BridgePool& pool, const std::shared_ptr<BridgePoolSocket>& socket) {
        pool.socket_slots.push_back(socket);
    }
    static void feed(BridgePool& pool, const std::shared_ptr<BridgePoolSocket>& socket, BufferView packet, int32_t kind,
                     BridgePool::Clock::time_point now) {
        pool.process_packet_from_bridge(socket, packet, kind, now);
    }
    static void check_bounds(const BridgePool& pool) {
        if (pool.pending_downstream_bytes > BridgePool::pending_bytes_limit ||
            pool.pending_downstream.size() > BridgePool::sequence_window ||
            pool.missing_udp_numbers.size() > BridgePool::sequence_window) {
            std::abort();
        }
        uint64_t bytes = 0;
        for (const auto& [number, stored] : pool.pending_downstream) {
            if (number <= pool.next_expected_downstream - 1) {
                std::abort(); // a stored packet that was already handed on
            }
            bytes += stored->size();
        }
        if (bytes != pool.pending_downstream_bytes) {
            std::abort();
        }
    }
};

} // namespace libtarnova

namespace {

namespace pp = libtarnova::proxy_protocol;
using libtarnova::BridgePool;

// The payload of packet n names n, so that what the pool hands on can be checked against the order.
std::vector<uint8_t> payload_for(uint64_t n) {
    std::vector<uint8_t> payload(8 + n % 5, static_cast<uint8_t>(n));
    std::memcpy(payload.data(), &n, 8);
    return payload;
}

struct Delivered {
    bool checked = true;
    std::vector<uint64_t> numbers;
} delivered;

void on_payload(BridgePool&, const char* data, size_t size) {
    uint64_t n = 0;
    if (size < 8) {
        delivered.checked = false;
        return;
    }
    std::memcpy(&n, data, 8);
    const auto expected = payload_for(n);
    if (expected.size() != size || std::memcmp(expected.data(), data, size) != 0) {
        delivered.checked = false; // a payload written by hand, not by the sequence below
        return;
    }
    delivered.numbers.push_back(n);
}

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t byte() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto context = std::make_shared<boost::asio::io_context>();
    tarnova_callback_connection_payload_received = &on_payload;
    if (size < 2) {
        return 0;
    }
    Input in{data, size};
    const bool tcp = (in.byte() & 1) != 0;
    TARNOVA_HOST_ADDRESS destination{};
    destination.version = 4;
    auto pool = std::make_shared<BridgePool>(nullptr, libtarnova::BridgePoolID(1), nullptr, nullptr, tcp ? 2 : 4,
                                             libtarnova::DesiredRoutes{}, nullptr, destination, 1000,
                                             std::make_shared<libtarnova::ProcessInformation>());
    std::shared_ptr<libtarnova::BridgePoolSocket> sockets[2];
    for (auto& socket : sockets) {
        socket = std::make_shared<libtarnova::BridgePoolSocket>(
            context, libtarnova::BridgePoolID(1),
            tcp ? libtarnova::BridgeProtocol::tcp : libtarnova::BridgeProtocol::udp, libtarnova::Route{}, nullptr);
        libtarnova::BridgePoolProbe::add_socket(*pool, socket);
    }
    // Upstream packets for confirmations and resend requests to refer to.
    const int upstream = in.byte() % 16;
    for (int i = 0; i < upstream; ++i) {
        const char byte = static_cast<char>(i);
        pool->send_payload(&byte, 1);
    }

    delivered = Delivered{};
    const pp::SessionId session{};
    std::vector<uint8_t> message;
    auto now = BridgePool::Clock::now();
    while (in.size != 0) {
        const uint8_t op = in.byte();
        const auto& socket = sockets[op >> 7];
        now += std::chrono::milliseconds((op >> 4) & 7) * 1000;
        int32_t kind = 1;
        switch (op & 0x0F) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Mostly near the start, where the gaps and duplicates are; now and then anywhere in the window.
            const uint64_t n = (op & 0x0F) == 3 ? in.u16() : in.byte();
            const auto payload = payload_for(n);
            pp::build_data_message(message, session, n, libtarnova::BufferView(payload.data(), payload.size()));
            break;
        }
        case 4:
            pp::build_confirmation(message, session, in.u16());
            break;
        case 5: {
            const uint64_t first = in.u16();
            pp::build_retransmission_request(message, session, first, in.u16());
            break;
        }
        case 6:
            pp::build_control_message(message, session, pp::message::keep_alive_request);
            break;
        case 7:
            pp::build_control_message(message, session, pp::message::keep_alive_response);
            break;
        case 8:
            pp::build_control_message(message, session, pp::message::tcp_fin);
            break;
        case 9:
            pp::build_control_message(message, session, pp::message::tcp_rst);
            break;
        default: {
            // Any bytes, as a message or as a report.
            kind = (op & 1) != 0 ? 2 : 1;
            const size_t length = std::min<size_t>(in.byte(), in.size);
            message.assign(in.data, in.data + length);
            in.data += length;
            in.size -= length;
            break;
        }
        }
        try {
            libtarnova::BridgePoolProbe::feed(*pool, socket, libtarnova::BufferView(message.data(), message.size()),
                                              kind, now);
        } catch (const std::exception&) {
            // A malformed report throws to the socket's handler, which marks the socket broken.
            socket->broken = true;
        }
        libtarnova::BridgePoolProbe::check_bounds(*pool);
        if (pool->get_unconfirmed_count() > upstream) {
            std::abort();
        }
    }

    if (delivered.checked) {
        if (tcp) {
            for (size_t i = 0; i < delivered.numbers.size(); ++i) {
                if (delivered.numbers[i] != i + 1) {
                    std::abort();
                }
            }
        } else {
            const std::set<uint64_t> unique(delivered.numbers.begin(), delivered.numbers.end());
            if (unique.size() != delivered.numbers.size()) {
                std::abort();
            }
        }
    }
    pool->close("end of input");
    context->restart();
    context->poll();
    return 0;
}
