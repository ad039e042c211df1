#include "local_server_fixture.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <netinet/in.h>

#include <cstring>
#include <set>

namespace tarnova::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

std::string pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// Reads until the peer's FIN (or an error); what came before it.
std::string readToEnd(tcp::socket& socket) {
    std::string received;
    std::vector<char> chunk(65536);
    boost::system::error_code error;
    for (;;) {
        const size_t n = socket.read_some(asio::buffer(chunk), error);
        if (error) {
            break;
        }
        received.append(chunk.data(), n);
    }
    return received;
}

struct Game {
    asio::io_context context;
    tcp::socket socket{context};

    uint16_t bind(const char* address) {
        socket.open(asio::ip::make_address(address).is_v4() ? tcp::v4() : tcp::v6());
        socket.bind({asio::ip::make_address(address), 0});
        return socket.local_endpoint().port();
    }
    void connect(const char* address, uint16_t port) { socket.connect({asio::ip::make_address(address), port}); }
    // True when the local server closed the connection without relaying (EOF or reset within the limit).
    bool refused() {
        socket.non_blocking(true);
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        char byte;
        while (std::chrono::steady_clock::now() < deadline) {
            boost::system::error_code error;
            socket.read_some(asio::buffer(&byte, 1), error);
            if (error && error != asio::error::would_block) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST_F(LocalServerTest, TcpIsRelayedByteForByteAndTheAnswerOutlivesTheGamesHalfClose) {
    const auto ports = startServer(DivertDriver::nfsdk);
    Game game;
    recordTcp(game.bind("127.0.0.1"), "127.0.0.1", echo->tcp_echo_port());
    game.connect("127.0.0.1", ports.tcp_ipv4);

    // The game sends everything and half-closes before it reads a byte: most of the answer arrives after its FIN.
    const std::string bytes = pattern(3 << 20, 1);
    std::thread writer([&] {
        asio::write(game.socket, asio::buffer(bytes));
        game.socket.shutdown(tcp::socket::shutdown_send);
    });
    const std::string received = readToEnd(game.socket);
    writer.join();
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes) << "stream differs";

    ASSERT_TRUE(waitFor([&] { return events.count(events.closed) == 1; })) << "the pool did not close";
    EXPECT_EQ(events.count(events.created), 1u);
    EXPECT_EQ(events.count(events.closing), 1u);
    const auto connection = events.created.front();
    EXPECT_EQ(connection->upstream_bytes.load(), bytes.size());
    EXPECT_EQ(connection->downstream_bytes.load(), bytes.size());
    EXPECT_EQ(connection->local_port, game.socket.local_endpoint().port());
    EXPECT_TRUE(connection->closed.load());
    EXPECT_EQ(libraryLogged("] Close: "), 1u);
    EXPECT_EQ(libraryLogged("] Close: DS and app sent TCP FIN") + libraryLogged("] Close: App and DS sent TCP FIN"), 1u)
        << "closed by the two FINs";
    EXPECT_TRUE(capture()->contains(Log::Debug, "[Proxy] Proxified app sent TCP FIN"));
    std::lock_guard lock(table->tcp_lock);
    EXPECT_TRUE(table->tcp_connections.empty()) << "the block goes with the connection";
}

TEST_F(LocalServerTest, ServersFinWaitsForItsLastBytesAndSlowGameSuspendsDownstream) {
    const auto ports = startServer(DivertDriver::nfsdk);
    Game game;
    recordTcp(game.bind("127.0.0.1"), "127.0.0.1", echo->tcp_source_port());
    game.connect("127.0.0.1", ports.tcp_ipv4);
    // The game does not read at first: the downstream queue grows and the pool's reads are pushed back.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& [level, text] : capture()->take()) {
            if (text.find("Downstream queue is not empty") != std::string::npos &&
                text.find("suspend downstream...") != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << "no downstream back-pressure";
    const std::string received = readToEnd(game.socket);
    ASSERT_EQ(received.size(), source_bytes);
    for (size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(uint8_t(received[i]), ts::source_pattern(i)) << "at byte " << i;
    }
    game.socket.shutdown(tcp::socket::shutdown_send);
    ASSERT_TRUE(waitFor([&] { return events.count(events.closed) == 1; }));
}

TEST_F(LocalServerTest, UpstreamBackPressureStopsReadingAndResumes) {
    for (auto& bridge : bridges) {
        auto knobs = bridge->knobs();
        knobs.withhold_confirmations = true;
        bridge->set_knobs(knobs);
    }
    const auto ports = startServer(DivertDriver::nfsdk);
    Game game;
    recordTcp(game.bind("127.0.0.1"), "127.0.0.1", echo->tcp_sink_port());
    game.connect("127.0.0.1", ports.tcp_ipv4);
    game.socket.non_blocking(true);
    const std::string chunk = pattern(64 << 10, 3);
    size_t written = 0;
    auto stalled_since = std::chrono::steady_clock::now();
    const auto limit = stalled_since + 20s;
    // Write until the game's socket stays full for half a second: the local server has stopped reading.
    while (std::chrono::steady_clock::now() - stalled_since < 500ms) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the local server never stopped reading";
        boost::system::error_code error;
        const size_t n = game.socket.write_some(asio::buffer(chunk), error);
        if (!error && n > 0) {
            written += n;
            stalled_since = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(2ms);
        }
    }
    ASSERT_TRUE(waitFor([&] { return events.count(events.created) == 1; }));
    const auto connection = events.created.front();
    EXPECT_GE(libraryLogged("Pause getting data from app"), 1u);
    const uint64_t upstream = connection->upstream_bytes.load();
    EXPECT_LT(upstream, written) << "the rest waits in the game's socket";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(connection->upstream_bytes.load(), upstream) << "reading stays stopped";

    for (auto& bridge : bridges) {
        auto knobs = bridge->knobs();
        knobs.withhold_confirmations = false;
        bridge->set_knobs(knobs);
    }
    EXPECT_TRUE(waitFor([&] { return echo->counters().tcp_sink_bytes == written; }, 30s))
        << echo->counters().tcp_sink_bytes << " of " << written;
    EXPECT_GE(libraryLogged("Resume getting data from a proxied app"), 1u);
    EXPECT_EQ(connection->upstream_bytes.load(), written);
}

TEST_F(LocalServerTest, OnlyRedirectedConnectionsAreRelayed) {
    const auto ports = startServer(DivertDriver::nfsdk);
    struct Case {
        const char* name;
        std::function<void(uint16_t port)> record;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"no block", [](uint16_t) {}, "[Proxy] No app, rule, or owner found for local port "},
        {"another game address", [&](uint16_t port) { recordTcp(port, "127.0.0.5", echo->tcp_echo_port()); },
         "is not the redirected [TCP] 127.0.0.5:"},
        {"no owner",
         [&](uint16_t port) {
             recordTcp(port, "127.0.0.1", echo->tcp_echo_port());
             std::lock_guard lock(table->tcp_lock);
             table->tcp_connections[{true, port}].owner.reset();
         },
         "[Proxy] No app, rule, or owner found for local port "},
        {"no final server",
         [&](uint16_t port) {
             app.static_fs.reset();
             recordTcp(port, "127.0.0.1", echo->tcp_echo_port());
         },
         "[Proxy] Static FS ID is undefined for app #1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture()->clear();
        Game game;
        c.record(game.bind("127.0.0.1"));
        game.connect("127.0.0.1", ports.tcp_ipv4);
        EXPECT_TRUE(game.refused());
        bool logged = false;
        for (const auto& [level, text] : capture()->take()) {
            logged |= level == Log::Error && text.find(c.log) != std::string::npos;
        }
        EXPECT_TRUE(logged);
    }
    EXPECT_EQ(events.count(events.created), 0u);
    EXPECT_EQ(onIo([&] { return server->connection_count(); }), 0u);
}

TEST_F(LocalServerTest, PacketFilterMethodTakesConnectionsFromTheServersAddress) {
    const auto ports = startServer(DivertDriver::winpkf);
    // A reflected connection comes from the game server's address with the game's port, to the game's address.
    Game game;
    const uint16_t port = game.bind("127.0.2.1");
    recordTcp(port, "127.0.0.1", echo->tcp_echo_port(), "127.0.2.1");
    game.connect("127.0.0.1", ports.tcp_ipv4);
    asio::write(game.socket, asio::buffer(std::string("hello")));
    std::string answer(5, '\0');
    asio::read(game.socket, asio::buffer(answer));
    EXPECT_EQ(answer, "hello");

    // The same port from the game's own address is not what the capture reflected.
    Game stranger;
    const uint16_t other = stranger.bind("127.0.0.1");
    recordTcp(other, "127.0.0.1", echo->tcp_echo_port(), "127.0.2.1");
    stranger.connect("127.0.0.1", ports.tcp_ipv4);
    EXPECT_TRUE(stranger.refused());
    EXPECT_EQ(events.count(events.created), 1u);
}

TEST_F(LocalServerTest, UdpFirstDatagramStartsThePoolAndStrangersLeaveNothing) {
    const auto ports = startServer(DivertDriver::winpkf);
    ASSERT_NE(ports.udp, 0);
    asio::io_context context;
    udp::socket game(context, udp::endpoint(asio::ip::make_address("127.0.2.1"), 0));
    recordUdp(game.local_endpoint().port(), "127.0.2.1", echo->udp_echo_port());
    const udp::endpoint local_server(asio::ip::make_address("127.0.0.1"), ports.udp);
    char buffer[2048];
    for (const std::string datagram : {"first datagram", "second"}) {
        game.send_to(asio::buffer(datagram), local_server);
        udp::endpoint from;
        const size_t n = game.receive_from(asio::buffer(buffer), from);
        EXPECT_EQ(std::string(buffer, n), datagram);
        EXPECT_EQ(from.port(), ports.udp);
    }
    ASSERT_EQ(events.count(events.created), 1u);
    const auto connection = events.created.front();
    EXPECT_EQ(connection->upstream_bytes.load(), 6u) << "the first datagram went as the pool's initial payload";
    EXPECT_EQ(echo->counters().udp_echo_datagrams, 2u);
    EXPECT_TRUE(capture()->contains(Log::Debug, "[Proxy] UDP LS started at port " + std::to_string(ports.udp)));

    udp::socket stranger(context, udp::endpoint(asio::ip::make_address("127.0.2.9"), 0));
    for (int i = 0; i < 50; ++i) {
        stranger.send_to(asio::buffer(std::string("who?")), local_server);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.count(events.created), 1u);
    std::lock_guard lock(table->udp_mutex);
    EXPECT_EQ(table->udp_connections.size(), 1u) << "no block is made for a stranger";
}

TEST_F(LocalServerTest, QueuedDatagramsOfTheConnectionFilter) {
    std::mutex mutex;
    std::vector<std::string> delivered;
    uint64_t delivered_endpoint = 0;
    const auto ports = startServer(DivertDriver::nfsdk);
    server->deliver_udp_downstream = [&](Connection&, const UdpRelayState& relay, const char* data, size_t size) {
        std::lock_guard lock(mutex);
        delivered.emplace_back(data, size);
        delivered_endpoint = relay.nf_endpoint_id;
    };
    EXPECT_EQ(ports.udp, 0) << "no UDP socket with the connection filter";
    recordUdp(40000, "127.0.2.1", echo->udp_echo_port());
    {
        std::lock_guard lock(table->udp_mutex);
        table->udp_connections.begin()->second.nf_endpoint_id = 77;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(echo->udp_echo_port());
    inet_pton(AF_INET, "127.0.2.1", &remote.sin_addr);
    for (const std::string datagram : {"alpha", "beta", "gamma"}) {
        std::lock_guard lock(table->upstream_mutex);
        table->upstream_queue.push_back(
            QueuedDatagram::make(4, 40000, &remote, sizeof(remote), datagram.data(), int32_t(datagram.size())));
    }
    boost::asio::post(*io, [this] { table->on_upstream_datagrams(); });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return delivered.size() == 3;
    }));
    EXPECT_EQ(delivered_endpoint, 77u);
    EXPECT_EQ(events.count(events.created), 1u) << "one flow, one connection";
    std::lock_guard lock(table->upstream_mutex);
    EXPECT_TRUE(table->upstream_queue.empty());
}

TEST_F(LocalServerTest, StopClosesEachConnectionExactlyOnce) {
    const auto ports = startServer(DivertDriver::winpkf);
    std::vector<std::unique_ptr<Game>> games;
    for (int i = 0; i < 2; ++i) {
        games.push_back(std::make_unique<Game>());
        Game& game = *games.back();
        recordTcp(game.bind("127.0.2.1"), "127.0.0.1", echo->tcp_echo_port(), "127.0.2.1");
        game.connect("127.0.0.1", ports.tcp_ipv4);
        asio::write(game.socket, asio::buffer(std::string("x")));
        char byte;
        asio::read(game.socket, asio::buffer(&byte, 1));
    }
    asio::io_context context;
    udp::socket datagrams(context, udp::endpoint(asio::ip::make_address("127.0.2.1"), 0));
    recordUdp(datagrams.local_endpoint().port(), "127.0.2.1", echo->udp_echo_port());
    datagrams.send_to(asio::buffer(std::string("u")), udp::endpoint(asio::ip::make_address("127.0.0.1"), ports.udp));
    char buffer[16];
    datagrams.receive(asio::buffer(buffer));
    ASSERT_EQ(events.count(events.created), 3u);

    server->stop();
    server->stop();
    ASSERT_TRUE(waitFor([&] { return events.count(events.closed) == 3; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.count(events.closing), 3u);
    EXPECT_EQ(events.count(events.closed), 3u);
    std::set<Connection*> distinct;
    for (const auto& c : events.closed) {
        distinct.insert(c.get());
        EXPECT_TRUE(c->closed.load());
    }
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(libraryLogged("Close: Local server stopped"), 3u);
    for (auto& game : games) {
        EXPECT_TRUE(game->refused()) << "the game's side is closed";
    }
    EXPECT_EQ(onIo([&] { return server->connection_count(); }), 0u);
}

TEST_F(LocalServerTest, BufferPoolIsCapped) {
    startServer(DivertDriver::nfsdk);
    onIo([&] {
        std::vector<SharedBuffer> held;
        for (size_t i = 0; i < LocalServer::buffer_pool_limit + 50; ++i) {
            held.push_back(server->acquire_buffer(1500));
        }
        EXPECT_EQ(server->buffer_pool_size(), LocalServer::buffer_pool_limit);
        const auto* first = held.front().get();
        held.clear();
        EXPECT_EQ(server->acquire_buffer(1500).get(), first) << "a free pooled buffer is reused";
        EXPECT_EQ(server->buffer_pool_size(), LocalServer::buffer_pool_limit);
        return 0;
    });
}

} // namespace
} // namespace tarnova::test

namespace tarnova::test {
namespace {

TEST(LocalServerCreation, NeedsTheApplicationsClientBase) {
    try {
        LocalServer::create(DivertDriver::nfsdk, std::make_shared<ProtocolControlBlocks>());
        FAIL() << "created without a client base";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "[Proxy] Client base is not available");
    }
}

} // namespace
} // namespace tarnova::test
