// The test bridge driven by hand-built tunnel packets, so that a fault of the bridge shows up apart from the
// bridge pool: set-up exchange and rejections, confirmed and echoed data, order restored with a retransmission
// request, sockets of one session on two bridges, resends, FIN and RST, withheld confirmations, port change,
// error reports and a bridge that dies.

#include <libtarnova/buffer.h>
#include <libtarnova/proxy_protocol.h>

#include "base/error_codes.h"
#include "service/bridge/echo_servers.h"
#include "service/bridge/test_bridge.h"
#include "tunnel/message_reader.h"
#include "tunnel/packet_buffer.h"
#include "tunnel/packet_writer.h"
#include "tunnel/setup_request.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pp = libtarnova::proxy_protocol;
namespace asio = boost::asio;
using namespace tarnova::test_service;
using libtarnova::BufferView;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

namespace {

enum class Transport { tcp, udp };

std::string text(BufferView v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size());
}

// One received field packet (or report packet), with its fields read.
struct Received {
    Bytes bytes;
    pp::MessageFields fields;
    std::uint32_t id() const { return fields.message_id().value_or(0); }
    std::uint64_t integer(std::uint32_t field) const { return fields.integer(field, 8); }
};

// The client's side of one bridge socket, written with plain blocking sockets and poll.
class Client {
public:
    Client(Transport transport, const TestBridge& bridge, pp::SessionId session, std::uint32_t destination,
           std::uint16_t port, bool udp_connection = false)
        : transport_(transport), session_(session), tcp_(context_), udp_(context_) {
        if (transport == Transport::tcp) {
            tcp_.connect({bridge.address(), bridge.tcp_port()});
        } else {
            // Not connected, so that it can follow a port change by sending elsewhere.
            udp_.open(asio::ip::udp::v4());
            udp_.bind({asio::ip::make_address("127.0.0.1"), 0});
            peer_ = {bridge.address(), bridge.udp_port()};
        }
        pp::SetupRequestParams params;
        params.session_gid = session;
        params.connection_flags = udp_connection ? pp::connection_flag_udp : pp::connection_flag_tcp_routes;
        params.final_server_alias = "test-final-7";
        params.ip_version = 4;
        params.destination_ipv4 = destination;
        params.destination_port = port;
        params.user_email = "player@example.org";
        params.hardware_id = "HW-0001";
        libtarnova::Buffer request;
        EXPECT_EQ(pp::build_connection_setup_request(request, params), libtarnova::ok);
        send(Bytes(request.data(), request.data() + request.size()));
    }

    void send(const Bytes& packet) {
        if (transport_ == Transport::tcp) {
            asio::write(tcp_, asio::buffer(packet));
        } else {
            udp_.send_to(asio::buffer(packet), peer_);
        }
    }
    void send_data(std::uint64_t number, const std::string& payload) {
        Bytes out;
        pp::build_data_message(out, session_, number,
                               BufferView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
        send(out);
        unconfirmed_[number] = std::move(out);
    }
    void send_control(std::uint32_t id) {
        Bytes out;
        pp::build_control_message(out, session_, id);
        send(out);
    }
    void confirm(std::uint64_t number) {
        Bytes out;
        pp::build_confirmation(out, session_, number);
        send(out);
    }
    void request_retransmission(std::uint64_t first, std::uint64_t last) {
        Bytes out;
        pp::build_retransmission_request(out, session_, first, last);
        send(out);
    }
    void move_to_port(std::uint16_t port) { peer_.port(port); }
    const asio::ip::udp::endpoint& peer() const { return peer_; }

    // The next packet, or nothing within the timeout.
    std::optional<Received> receive(milliseconds timeout = milliseconds(3000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto packet = take_buffered()) {
                return packet;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd fd{transport_ == Transport::tcp ? tcp_.native_handle() : udp_.native_handle(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            std::uint8_t chunk[65536];
            boost::system::error_code error;
            std::size_t n = 0;
            if (transport_ == Transport::tcp) {
                n = tcp_.read_some(asio::buffer(chunk), error);
                if (error) {
                    closed_ = true;
                    return std::nullopt;
                }
                buffer_.insert(buffer_.end(), chunk, chunk + n);
            } else {
                asio::ip::udp::endpoint from;
                n = udp_.receive_from(asio::buffer(chunk), from, 0, error);
                if (error) {
                    continue;
                }
                last_sender_ = from;
                buffer_.assign(chunk, chunk + n);
            }
        }
    }

    // Reads until `want` returns true for a packet (that packet is returned), answering nothing else.
    std::optional<Received> wait_for(const std::function<bool(const Received&)>& want,
                                     milliseconds timeout = milliseconds(3000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto packet =
                receive(std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!packet) {
                return std::nullopt;
            }
            seen_.push_back(packet->id());
            if (want(*packet)) {
                return packet;
            }
        }
        return std::nullopt;
    }
    std::optional<Received> wait_for_message(std::uint32_t id, milliseconds timeout = milliseconds(3000)) {
        return wait_for([id](const Received& r) { return r.id() == id; }, timeout);
    }

    // Downstream payloads in number order, once each, confirming each data packet and answering retransmission
    // requests from what is still unconfirmed, as a pool does; stops after `bytes` bytes.
    std::string collect_downstream(std::size_t bytes, milliseconds timeout = milliseconds(3000)) {
        std::string out;
        std::uint64_t next = 1;
        std::map<std::uint64_t, std::string> early;
        wait_for(
            [&](const Received& r) {
                if (r.id() == pp::message::confirmation) {
                    unconfirmed_.erase(r.integer(pp::field::confirmed_packet_number));
                }
                if (r.id() == pp::message::retransmission_request) {
                    const auto last = r.integer(pp::field::last_expected_packet_number);
                    for (auto it = unconfirmed_.lower_bound(r.integer(pp::field::first_expected_packet_number));
                         it != unconfirmed_.end() && it->first <= last; ++it) {
                        send(it->second);
                    }
                }
                if (r.id() != pp::message::data) {
                    return false;
                }
                const auto n = r.integer(pp::field::packet_number);
                confirm(n);
                if (n >= next) {
                    early.emplace(n, text(r.fields.get(pp::field::payload)));
                }
                while (!early.empty() && early.begin()->first == next) {
                    out += early.begin()->second;
                    early.erase(early.begin());
                    ++next;
                }
                return out.size() >= bytes;
            },
            timeout);
        return out;
    }

    bool closed() const { return closed_; }
    const asio::ip::udp::endpoint& last_sender() const { return last_sender_; }

private:
    std::optional<Received> take_buffered() {
        const auto found = pp::PacketBuffer::find_complete_packet(BufferView(buffer_.data(), buffer_.size()));
        if (found.outcome != pp::PacketBuffer::Outcome::complete) {
            if (transport_ == Transport::udp) {
                buffer_.clear();
            }
            return std::nullopt;
        }
        Received r;
        r.bytes.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(found.packet.size));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(found.packet.size));
        if (r.bytes[0] == 1) {
            r.fields.parse(BufferView(r.bytes.data(), r.bytes.size()));
        }
        return r;
    }

    Transport transport_;
    pp::SessionId session_;
    asio::io_context context_;
    asio::ip::tcp::socket tcp_;
    asio::ip::udp::socket udp_;
    asio::ip::udp::endpoint peer_;
    asio::ip::udp::endpoint last_sender_;
    Bytes buffer_;
    std::map<std::uint64_t, Bytes> unconfirmed_;
    std::vector<std::uint32_t> seen_;
    bool closed_ = false;
};

pp::SessionId session_id(std::uint8_t seed) {
    pp::SessionId id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        id[i] = static_cast<std::uint8_t>(seed * 31 + i);
    }
    return id;
}

TestBridgeTimings short_timings() {
    TestBridgeTimings timings;
    timings.retransmit_after = milliseconds(100);
    timings.probe_after = milliseconds(100);
    // Small downstream packets: an echoed transfer then crosses the faults in hundreds of packets, so a test
    // that counts on some being lost and sent again does not pass or fail by chance.
    timings.downstream_chunk = 1000;
    return timings;
}

class TestBridgeSelfTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        echo_ = EchoServers::start(network_.context(), asio::ip::make_address("127.0.0.1"));
        TestBridgeOptions options;
        options.address = asio::ip::make_address("127.0.0.2");
        bridge_ = network_.start_bridge(options);
    }
    void TearDown() override { echo_->stop(); }

    Client client(std::uint8_t seed, std::uint16_t port = 0, bool udp_connection = false) {
        return Client(GetParam(), *bridge_, session_id(seed), echo_->ipv4_host_order(),
                      port != 0 ? port : echo_->tcp_echo_port(), udp_connection);
    }

    TestBridgeNetwork network_{short_timings()};
    std::shared_ptr<EchoServers> echo_;
    std::shared_ptr<TestBridge> bridge_;
};

TEST_P(TestBridgeSelfTest, SetupDataConfirmationEchoAndKeepAlive) {
    auto c = client(1);
    const auto response = c.wait_for_message(pp::message::connection_setup_response);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->integer(pp::field::setup_status), 2u);

    const auto setups = bridge_->setups();
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].error, "");
    EXPECT_EQ(setups[0].user_email, "player@example.org");
    EXPECT_EQ(setups[0].hardware_id, "HW-0001");
    EXPECT_EQ(setups[0].final_server_alias, "test-final-7");
    EXPECT_EQ(setups[0].destination_port, echo_->tcp_echo_port());
    EXPECT_EQ(setups[0].over_udp, GetParam() == Transport::udp);

    c.send_data(1, "hello");
    const auto confirmation = c.wait_for_message(pp::message::confirmation);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->integer(pp::field::confirmed_packet_number), 1u);
    const auto data = c.wait_for_message(pp::message::data);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->integer(pp::field::packet_number), 1u);
    EXPECT_EQ(text(data->fields.get(pp::field::payload)), "hello");
    EXPECT_TRUE(data->fields.flag(pp::field::confirmation_required));
    c.confirm(1);

    c.send_control(pp::message::keep_alive_request);
    EXPECT_TRUE(c.wait_for_message(pp::message::keep_alive_response));
    const auto counters = bridge_->counters();
    EXPECT_EQ(counters.setups_accepted, 1u);
    EXPECT_EQ(counters.keep_alive_requests_received, 1u);
}

TEST_P(TestBridgeSelfTest, EachRejectionStatusIsSentAndTheSocketIgnoredAfterwards) {
    std::uint8_t seed = 10;
    for (const std::uint32_t status : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u}) {
        SCOPED_TRACE(status);
        auto knobs = bridge_->knobs();
        knobs.setup_status = status;
        bridge_->set_knobs(knobs);
        auto c = client(seed++);
        const auto response = c.wait_for_message(pp::message::connection_setup_response);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->fields.has(pp::field::setup_status), status != 0);
        EXPECT_EQ(response->integer(pp::field::setup_status), status);
        c.send_data(1, "x");
        EXPECT_FALSE(c.wait_for_message(pp::message::confirmation, milliseconds(150)));
    }
    EXPECT_EQ(bridge_->counters().setups_rejected, 13u);
    EXPECT_TRUE(network_.sessions().empty());
}

TEST_P(TestBridgeSelfTest, OutOfOrderDataIsRequestedAndWrittenInOrder) {
    auto c = client(2);
    c.send_data(1, "a");
    c.send_data(3, "c");
    const auto request = c.wait_for_message(pp::message::retransmission_request);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->integer(pp::field::first_expected_packet_number), 2u);
    EXPECT_EQ(request->integer(pp::field::last_expected_packet_number), 2u);
    c.send_data(2, "b");
    c.send_data(2, "b"); // a copy, as a second bridge would carry it
    EXPECT_EQ(c.collect_downstream(3), "abc");
    const auto sessions = network_.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].upstream_bytes, 3u);
    EXPECT_EQ(sessions[0].next_upstream, 4u);
    // The echo of "b" may come back before the bridge has read the copy behind it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (bridge_->counters().data_duplicates == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(bridge_->counters().data_duplicates, 1u);
}

TEST_P(TestBridgeSelfTest, UnconfirmedDownstreamIsSentAgainOnRequestAndAfterTimeout) {
    auto c = client(3);
    c.send_data(1, "ping");
    auto first = c.wait_for_message(pp::message::data);
    ASSERT_TRUE(first);
    // Not confirmed: it comes again by itself.
    auto again = c.wait_for_message(pp::message::data, milliseconds(1000));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->integer(pp::field::packet_number), 1u);
    std::this_thread::sleep_for(milliseconds(50));
    c.request_retransmission(1, 1);
    ASSERT_TRUE(c.wait_for_message(pp::message::data, milliseconds(1000)));
    c.confirm(1);
    EXPECT_GE(bridge_->counters().data_resent, 2u);
    std::this_thread::sleep_for(milliseconds(300));
    const auto sessions = network_.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].unconfirmed_downstream, 0u);
}

TEST_P(TestBridgeSelfTest, FinIsRelayedBothWays) {
    auto c = client(4);
    c.send_data(1, "bye");
    EXPECT_EQ(c.collect_downstream(3), "bye");
    c.send_control(pp::message::tcp_fin);
    // The echo server answers the FIN with its own once all is echoed.
    ASSERT_TRUE(c.wait_for_message(pp::message::tcp_fin));
    const auto sessions = network_.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].client_fin);
    EXPECT_TRUE(sessions[0].destination_fin);
    EXPECT_TRUE(sessions[0].finished);
    EXPECT_EQ(echo_->counters().tcp_fins_seen, 1u);
}

TEST_P(TestBridgeSelfTest, DestinationResetBecomesRst) {
    auto c = client(5, echo_->tcp_reset_port());
    c.send_data(1, "x");
    ASSERT_TRUE(c.wait_for_message(pp::message::tcp_rst));
    EXPECT_EQ(bridge_->counters().tcp_rst_sent, 1u);
}

TEST_P(TestBridgeSelfTest, WithheldConfirmationsAreSentWhenReleased) {
    auto knobs = bridge_->knobs();
    knobs.withhold_confirmations = true;
    bridge_->set_knobs(knobs);
    auto c = client(6);
    for (std::uint64_t n = 1; n <= 3; ++n) {
        c.send_data(n, "z");
    }
    EXPECT_EQ(c.collect_downstream(3), "zzz");
    EXPECT_FALSE(c.wait_for_message(pp::message::confirmation, milliseconds(200)));
    knobs.withhold_confirmations = false;
    bridge_->set_knobs(knobs);
    std::vector<std::uint64_t> confirmed;
    c.wait_for([&](const Received& r) {
        if (r.id() == pp::message::confirmation) {
            confirmed.push_back(r.integer(pp::field::confirmed_packet_number));
        }
        return confirmed.size() == 3;
    });
    EXPECT_EQ(confirmed, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_P(TestBridgeSelfTest, InboundLossDropsDataWithoutConfirmingIt) {
    auto knobs = bridge_->knobs();
    knobs.inbound.loss = 1.0;
    bridge_->set_knobs(knobs);
    auto c = client(7);
    ASSERT_TRUE(c.wait_for_message(pp::message::connection_setup_response));
    c.send_data(1, "lost");
    EXPECT_FALSE(c.wait_for_message(pp::message::confirmation, milliseconds(200)));
    EXPECT_EQ(bridge_->counters().dropped_by_faults, 1u);
    knobs.inbound.loss = 0;
    bridge_->set_knobs(knobs);
    c.send_data(1, "kept");
    EXPECT_EQ(c.collect_downstream(4), "kept");
}

TEST_P(TestBridgeSelfTest, FaultsInBothDirectionsStillRelayEveryByteOnceInOrder) {
    auto knobs = bridge_->knobs();
    for (auto* faults : {&knobs.inbound, &knobs.outbound}) {
        faults->loss = 0.05;
        faults->duplication = 0.05;
        faults->reordering = 0.05;
        faults->delay = milliseconds(1);
    }
    bridge_->set_knobs(knobs);
    auto c = client(11);
    std::string sent;
    for (std::uint64_t n = 1; n <= 300; ++n) {
        std::string chunk(1000, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<char>(n * 13 + i);
        }
        c.send_data(n, chunk);
        sent += chunk;
    }
    EXPECT_TRUE(c.collect_downstream(sent.size(), milliseconds(20000)) == sent);
    const auto counters = bridge_->counters();
    EXPECT_GT(counters.dropped_by_faults, 0u);
    EXPECT_GT(counters.data_resent, 0u);
    const auto sessions = network_.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].upstream_bytes, sent.size());
}

TEST_P(TestBridgeSelfTest, ErrorReportCarriesItsText) {
    auto c = client(8);
    ASSERT_TRUE(c.wait_for_message(pp::message::connection_setup_response));
    bridge_->send_error_report("bridge overloaded");
    const auto report = c.wait_for([](const Received& r) { return r.bytes[0] == 2; });
    ASSERT_TRUE(report);
    pp::ReportPacket parsed;
    ASSERT_TRUE(pp::read_report_packet(BufferView(report->bytes.data(), report->bytes.size()), parsed).ok());
    EXPECT_EQ(parsed.code, pp::error_report_code);
    std::vector<std::string> texts;
    EXPECT_EQ(pp::read_error_report(parsed.payload, [&](BufferView t) { texts.push_back(text(t)); }), libtarnova::ok);
    EXPECT_EQ(texts, std::vector<std::string>{"bridge overloaded"});
}

TEST_P(TestBridgeSelfTest, DyingBridgeClosesItsSockets) {
    auto knobs = bridge_->knobs();
    knobs.die_after_data_packets = 2;
    bridge_->set_knobs(knobs);
    auto c = client(9);
    c.send_data(1, "one");
    EXPECT_EQ(c.collect_downstream(3), "one");
    c.send_data(2, "two");
    if (GetParam() == Transport::tcp) {
        EXPECT_FALSE(c.wait_for_message(pp::message::data, milliseconds(1000)));
        EXPECT_TRUE(c.closed());
    } else {
        EXPECT_FALSE(c.wait_for_message(pp::message::confirmation, milliseconds(300)));
    }
    EXPECT_EQ(bridge_->open_sockets(), 0u);
    // The relayed connection stays for a spare bridge to take over.
    EXPECT_EQ(network_.sessions().size(), 1u);
}

// A connection that has ended is dropped as soon as its last bridge socket goes, not after the linger
// meant for one waiting for a spare bridge: a long run would otherwise hold every connection it relayed.
TEST_P(TestBridgeSelfTest, EndedConnectionIsDroppedWithItsLastSocket) {
    if (GetParam() != Transport::tcp) {
        GTEST_SKIP() << "a UDP bridge socket has no end the bridge can see";
    }
    {
        auto c = client(12);
        c.send_data(1, "bye");
        EXPECT_EQ(c.collect_downstream(3), "bye");
        c.send_control(pp::message::tcp_rst);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (bridge_->counters().tcp_rst_received == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        ASSERT_EQ(network_.sessions().size(), 1u);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!network_.sessions().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(network_.sessions().empty());
}

INSTANTIATE_TEST_SUITE_P(BothTransports, TestBridgeSelfTest, ::testing::Values(Transport::tcp, Transport::udp),
                         [](const auto& info) { return info.param == Transport::tcp ? "tcp" : "udp"; });

TEST(TestBridgeNetworkTest, SocketsOfOneSessionOnTwoBridgesShareOneConnection) {
    TestBridgeNetwork network(short_timings());
    auto echo = EchoServers::start(network.context(), asio::ip::make_address("127.0.0.1"));
    TestBridgeOptions a;
    a.address = asio::ip::make_address("127.0.0.3");
    TestBridgeOptions b;
    b.address = asio::ip::make_address("127.0.0.4");
    auto first = network.start_bridge(a);
    auto second = network.start_bridge(b);
    const auto id = session_id(20);
    Client over_tcp(Transport::tcp, *first, id, echo->ipv4_host_order(), echo->tcp_echo_port());
    Client over_udp(Transport::udp, *second, id, echo->ipv4_host_order(), echo->tcp_echo_port());
    ASSERT_TRUE(over_tcp.wait_for_message(pp::message::connection_setup_response));
    ASSERT_TRUE(over_udp.wait_for_message(pp::message::connection_setup_response));
    // Every packet through both sockets, as a pool sends it: written once, echoed through both.
    for (std::uint64_t n = 1; n <= 3; ++n) {
        over_tcp.send_data(n, "ab");
        over_udp.send_data(n, "ab");
    }
    EXPECT_EQ(over_tcp.collect_downstream(6), "ababab");
    EXPECT_EQ(over_udp.collect_downstream(6), "ababab");
    const auto sessions = network.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].attached_sockets, 2u);
    EXPECT_EQ(sessions[0].upstream_bytes, 6u);
    EXPECT_EQ(echo->counters().tcp_echo_bytes, 6u);
    echo->stop();
}

TEST(TestBridgeNetworkTest, UdpPortChangeMovesTheBridgeSide) {
    TestBridgeNetwork network(short_timings());
    auto echo = EchoServers::start(network.context(), asio::ip::make_address("127.0.0.1"));
    TestBridgeOptions options;
    options.address = asio::ip::make_address("127.0.0.5");
    auto bridge = network.start_bridge(options);
    Client c(Transport::udp, *bridge, session_id(21), echo->ipv4_host_order(), echo->udp_echo_port(), true);
    ASSERT_TRUE(c.wait_for_message(pp::message::connection_setup_response));
    const auto port = bridge->change_udp_port();
    ASSERT_NE(port, bridge->udp_port());
    const auto change = c.wait_for_message(pp::message::server_port_changed);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->integer(pp::field::new_server_port), port);
    c.move_to_port(port);
    c.send(Bytes(pp::routing_packet.begin(), pp::routing_packet.end()));
    c.send_data(1, "moved");
    EXPECT_EQ(c.collect_downstream(5), "moved");
    EXPECT_EQ(c.last_sender().port(), port);
    EXPECT_EQ(bridge->counters().routing_packets_received, 1u);
    echo->stop();
}

TEST(TestBridgeNetworkTest, RefusesAddressesOutsideLoopback) {
    TestBridgeNetwork network;
    TestBridgeOptions options;
    options.address = asio::ip::make_address("192.0.2.1");
    EXPECT_THROW(network.start_bridge(options), std::invalid_argument);
}

} // namespace
