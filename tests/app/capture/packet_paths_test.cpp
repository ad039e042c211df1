#include "capture_fixture.h"

using namespace capture_test;
using tarnova::platform::kFrameFromStack;

namespace {

const char* const kGame = "10.0.0.2";
const char* const kServer = "93.184.216.34";
constexpr uint16_t kGamePort = 50001, kServerPort = 27015;

// A frame as the stack sends it, from the game's MAC to the gateway's.
FrameSpec outbound(Endpoint from, Endpoint to, uint8_t flags, std::string payload = {}, uint32_t seq = 1000,
                   uint32_t ack = 0) {
    FrameSpec spec;
    spec.source_mac = kStackMac;
    spec.destination_mac = kGatewayMac;
    spec.source = std::move(from);
    spec.destination = std::move(to);
    spec.flags = flags;
    spec.payload = std::move(payload);
    spec.seq = seq;
    spec.ack = ack;
    return spec;
}

// The same frame turned around: MACs swapped, and the given endpoints.
FrameSpec reflected(FrameSpec spec, Endpoint from, Endpoint to) {
    std::swap(spec.source_mac, spec.destination_mac);
    spec.source = std::move(from);
    spec.destination = std::move(to);
    return spec;
}

class PacketPaths : public CaptureFixture {};

TEST_F(PacketPaths, TcpConnectionIsTurnedAroundThroughTheLocalServerByteForByte) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    const Endpoint game{kGame, kGamePort}, server{kServer, kServerPort};
    const Endpoint as_server_to_ls{kServer, kGamePort}, ls{kGame, kLocalTcp};

    struct Step {
        const char* name;
        bool from_game; // else from the local server
        uint8_t flags;
        std::string payload;
        uint32_t expected_state; // of the block afterwards; 99 = no block
    } steps[] = {
        {"SYN", true, SYN, "", tarnova::tcp_state_syn},
        {"SYN+ACK", false, SYN | ACK, "", tarnova::tcp_state_syn_ack},
        {"ACK", true, ACK, "", tarnova::tcp_state_established},
        {"data", true, PSH | ACK, "hello", tarnova::tcp_state_established},
        {"answer", false, PSH | ACK, "world", tarnova::tcp_state_established},
        {"FIN of the game", true, FIN | ACK, "", tarnova::tcp_state_one_fin},
        {"FIN of the server", false, FIN | ACK, "", tarnova::tcp_state_both_fins},
        {"last ACK", true, ACK, "", 99},
    };
    uint32_t seq = 1000;
    for (const auto& step : steps) {
        const FrameSpec sent = step.from_game ? outbound(game, server, step.flags, step.payload, seq)
                                              : outbound(ls, as_server_to_ls, step.flags, step.payload, seq);
        device->inject_from_stack(adapter, make_frame(sent));
        const Bytes expected =
            make_frame(step.from_game ? reflected(sent, as_server_to_ls, ls) : reflected(sent, server, game));
        const auto got = to_stack();
        ASSERT_EQ(got.size(), 1u) << step.name;
        EXPECT_EQ(got[0], expected) << step.name;
        EXPECT_TRUE(parse(got[0]).checksums_valid) << step.name;
        std::lock_guard lock(table->tcp_lock);
        auto found = table->tcp_connections.find({true, kGamePort});
        if (step.expected_state == 99) {
            EXPECT_EQ(found, table->tcp_connections.end()) << step.name;
        } else {
            ASSERT_NE(found, table->tcp_connections.end()) << step.name;
            EXPECT_EQ(found->second.state, step.expected_state) << step.name;
            EXPECT_EQ(found->second.app, &app);
            EXPECT_EQ(found->second.connection_info.remote_port, kServerPort);
        }
        seq += 100;
    }
    EXPECT_TRUE(to_wire(0).empty());
    EXPECT_EQ(log_lines().count("[Proxy] Received SYN from proxified application at local port 50001 to "
                                "93.184.216.34"),
              1u);
}

TEST_F(PacketPaths, ResetsEndTheBlockFromEitherSide) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    const Endpoint game{kGame, kGamePort}, server{kServer, kServerPort};
    const Endpoint as_server_to_ls{kServer, kGamePort}, ls{kGame, kLocalTcp};
    for (bool from_game : {true, false}) {
        device->inject_from_stack(adapter, make_frame(outbound(game, server, SYN)));
        ASSERT_EQ(to_stack().size(), 1u);
        const FrameSpec rst = from_game ? outbound(game, server, RST | ACK) : outbound(ls, as_server_to_ls, RST | ACK);
        device->inject_from_stack(adapter, make_frame(rst));
        const auto got = to_stack();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], make_frame(from_game ? reflected(rst, as_server_to_ls, ls) : reflected(rst, server, game)));
        std::lock_guard lock(table->tcp_lock);
        EXPECT_TRUE(table->tcp_connections.empty());
    }
}

TEST_F(PacketPaths, AConnectionFromBeforeTheCaptureIsResetTowardsTheGame) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    const FrameSpec ack = outbound({kGame, kGamePort}, {kServer, kServerPort}, PSH | ACK | ECE, "late", 5000, 7000);
    device->inject_from_stack(adapter, make_frame(ack));
    const auto got = to_stack();
    ASSERT_EQ(got.size(), 1u);
    FrameSpec rst = reflected(ack, {kServer, kServerPort}, {kGame, kGamePort});
    rst.seq = 7000;
    rst.ack = 5000;
    rst.flags = RST | ACK | ECE;
    EXPECT_EQ(got[0], make_frame(rst));
    EXPECT_EQ(log_lines().count("Intercepted direct connection will be interrupted because it should be proxied"), 1u);
    EXPECT_TRUE(to_wire(0).empty());
}

TEST_F(PacketPaths, FlowsThatAreNotProxifiedGoOutUnchanged) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    judge->set_owner(kGamePort + 1, 4243, L"browser.exe");
    judge->set_owner(kGamePort + 2, uint32_t(::getpid()), L"");
    struct Case {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"SYN+ACK of a game acting as server",
         make_frame(outbound({kGame, kGamePort}, {kServer, kServerPort}, SYN | ACK))},
        {"another program", make_frame(outbound({kGame, kGamePort + 1}, {kServer, kServerPort}, SYN))},
        {"this program", make_frame(outbound({kGame, kGamePort + 2}, {kServer, kServerPort}, SYN))},
        {"no owner", make_frame(outbound({kGame, kGamePort + 3}, {kServer, kServerPort}, SYN))},
        {"special-purpose destination", make_frame(outbound({kGame, kGamePort}, {"10.1.2.3", 80}, SYN))},
        {"ICMP",
         [] {
             Bytes f = make_frame(outbound({kGame, 0}, {kServer, 0}, 0));
             f[14 + 9] = 1;
             return f;
         }()},
        {"ARP",
         [] {
             Bytes f(42, 0);
             f[12] = 0x08;
             f[13] = 0x06;
             return f;
         }()},
        {"truncated IPv4",
         [] {
             Bytes f = make_frame(outbound({kGame, kGamePort}, {kServer, kServerPort}, SYN));
             f.resize(40);
             return f;
         }()},
    };
    for (const auto& c : cases) {
        device->inject_from_stack(adapter, c.frame);
        const auto got = to_wire();
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], c.frame) << c.name;
    }
    EXPECT_TRUE(to_stack(0).empty());
    std::lock_guard lock(table->tcp_lock);
    EXPECT_TRUE(table->tcp_connections.empty());
}

TEST_F(PacketPaths, DropAndPassRulesAndWatchedDestinations) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    const Bytes syn = make_frame(outbound({kGame, kGamePort}, {kServer, kServerPort}, SYN));
    judge->set_rule(&app, tarnova::rule_pass);
    device->inject_from_stack(adapter, syn);
    EXPECT_EQ(to_wire().size(), 1u);
    judge->set_rule(&app, tarnova::rule_drop);
    device->inject_from_stack(adapter, syn);
    settle();
    EXPECT_TRUE(to_wire(0).empty());
    EXPECT_TRUE(to_stack(0).empty());
    judge->set_rule(&app, tarnova::rule_proxify);
    app.watched = boost::asio::ip::make_address(kServer);
    device->inject_from_stack(adapter, syn);
    settle();
    EXPECT_TRUE(to_wire(0).empty());
    EXPECT_TRUE(to_stack(0).empty());
    EXPECT_EQ(log_lines().count("of \"game.exe\" (PID: 4242)"), 1u);
}

TEST_F(PacketPaths, Ipv6TcpIsTurnedAroundOrLeftAloneByTheFinalServer) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    const Endpoint game{"2a00::2", kGamePort}, server{"2600::7", kServerPort};
    const FrameSpec syn = outbound(game, server, SYN);
    device->inject_from_stack(adapter, make_frame(syn));
    auto got = to_stack();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], make_frame(reflected(syn, {"2600::7", kGamePort}, {"2a00::2", kLocalTcp6})));

    app.ipv6 = false;
    const FrameSpec other = outbound({"2a00::2", kGamePort + 10}, server, SYN);
    judge->set_owner(kGamePort + 10, 4242, L"game.exe");
    device->inject_from_stack(adapter, make_frame(other));
    got = to_wire();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], make_frame(other));
}

TEST_F(PacketPaths, UdpIsTurnedAroundWithValidChecksumsBothWays) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    for (const auto& [game_address, server_address] :
         {std::pair<const char*, const char*>{kGame, kServer}, {"2a00::2", "2600::7"}}) {
        FrameSpec datagram = outbound({game_address, kGamePort}, {server_address, kServerPort}, 0, "ping");
        datagram.protocol = 17;
        device->inject_from_stack(adapter, make_frame(datagram));
        auto got = to_stack();
        ASSERT_EQ(got.size(), 1u) << game_address;
        EXPECT_EQ(got[0], make_frame(reflected(datagram, {server_address, kGamePort}, {game_address, kLocalUdp})));
        EXPECT_TRUE(parse(got[0]).checksums_valid);

        // The local server answers the game server's address at the game's port.
        FrameSpec answer = outbound({game_address, kLocalUdp}, {server_address, kGamePort}, 0, "pong");
        answer.protocol = 17;
        device->inject_from_stack(adapter, make_frame(answer));
        got = to_stack();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], make_frame(reflected(answer, {server_address, kServerPort}, {game_address, kGamePort})));
        EXPECT_TRUE(parse(got[0]).checksums_valid);
    }
    EXPECT_EQ(log_lines().count("[Proxy] Received first UDP-packet from a proxified UDP-app from local port 50001"),
              2u);
    std::lock_guard lock(table->udp_mutex);
    EXPECT_EQ(table->udp_connections.size(), 2u);
}

TEST_F(PacketPaths, AnAnswerOfTheLocalServerForAnUnknownFlowIsDropped) {
    FrameSpec answer = outbound({kGame, kLocalUdp}, {kServer, 50999}, 0, "stray");
    answer.protocol = 17;
    device->inject_from_stack(adapter, make_frame(answer));
    settle();
    EXPECT_TRUE(to_stack(0).empty());
    EXPECT_TRUE(to_wire(0).empty());
}

TEST_F(PacketPaths, AFailedInjectionDropsThatDatagramOnlyAndTheCaptureGoesOn) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    FrameSpec datagram = outbound({kGame, kGamePort}, {kServer, kServerPort}, 0, "one");
    datagram.protocol = 17;
    device->fail_next_sends(1);
    device->inject_from_stack(adapter, make_frame(datagram));
    settle();
    EXPECT_TRUE(to_stack(0).empty());
    EXPECT_EQ(log_lines().count("Cannot inject packet to MSTCP (redirect UDP frame to LS)"), 1u);
    datagram.payload = "two";
    device->inject_from_stack(adapter, make_frame(datagram));
    EXPECT_EQ(to_stack().size(), 1u);
    EXPECT_TRUE(thread->is_started());
}

// The fragments of one datagram as the local server receives them: the same frames, turned around, the first
// with the local server's port and one checksum for the whole datagram.
TEST_F(PacketPaths, FragmentedDatagramsAreHeldUntilTheirLastFragment) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    FrameSpec datagram = outbound({kGame, kGamePort}, {kServer, kServerPort}, 0, std::string(3000, 'f'));
    datagram.protocol = 17;
    datagram.identification = 77;
    const auto fragments = make_udp_fragments(datagram, 1480);
    ASSERT_EQ(fragments.size(), 3u);
    // A stray fragment of another sender with the same identification does not mix in.
    FrameSpec stranger = datagram;
    stranger.source.address = "10.0.0.9";
    device->inject_from_stack(adapter, make_udp_fragments(stranger, 1480)[1]);
    device->inject_from_stack(adapter, fragments[0]);
    device->inject_from_stack(adapter, fragments[1]);
    settle();
    EXPECT_TRUE(to_stack(0).empty());
    device->inject_from_stack(adapter, fragments[2]);
    const auto got = to_stack(3);
    ASSERT_EQ(got.size(), 3u);
    // Put the datagram back together and check it as the stack would.
    const FrameSpec expected = reflected(datagram, {kServer, kGamePort}, {kGame, kLocalUdp});
    const Bytes whole = make_frame(expected);
    Bytes joined;
    for (const auto& fragment : got) {
        const Parsed p = parse(fragment);
        EXPECT_EQ(p.source, kServer);
        EXPECT_EQ(p.destination, kGame);
        EXPECT_EQ(p.source_mac, kGatewayMac);
        joined.insert(joined.end(), fragment.begin() + 34, fragment.end());
    }
    EXPECT_EQ(joined, Bytes(whole.begin() + 34, whole.end()));
    // The stranger's fragment passed on unchanged, as one of a datagram whose first fragment was not seen.
    EXPECT_EQ(to_wire().size(), 1u);
}

TEST_F(PacketPaths, InboundDatagramsOfProxifiedFlowsAreLeftToTheStack) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    FrameSpec inbound;
    inbound.source_mac = kGatewayMac;
    inbound.destination_mac = kStackMac;
    inbound.source = {kServer, kServerPort};
    inbound.destination = {kGame, kGamePort};
    inbound.protocol = 17;
    inbound.payload = "direct";
    device->inject_from_wire(adapter, make_frame(inbound));
    const auto got = to_stack();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], make_frame(inbound));
    EXPECT_EQ(log_lines().count("Intercepted inbound UDP-packet"), 1u);
}

} // namespace

namespace {

class ShortFragmentHold : public CaptureFixture {
protected:
    void SetUp() override {
        fragment_timeout = std::chrono::milliseconds(50);
        CaptureFixture::SetUp();
    }
};

TEST_F(ShortFragmentHold, ADatagramWhoseLastFragmentIsLateIsDropped) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    FrameSpec datagram = outbound({kGame, kGamePort}, {kServer, kServerPort}, 0, std::string(2000, 'f'));
    datagram.protocol = 17;
    datagram.identification = 9;
    const auto late = make_udp_fragments(datagram, 1480);
    device->inject_from_stack(adapter, late[0]);
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Another datagram's first fragment sweeps what waited too long.
    FrameSpec other = datagram;
    other.identification = 10;
    device->inject_from_stack(adapter, make_udp_fragments(other, 1480)[0]);
    device->inject_from_stack(adapter, late[1]);
    settle();
    EXPECT_TRUE(to_stack(0).empty());
    // A datagram in time still goes through.
    const auto in_time = make_udp_fragments(other, 1480);
    device->inject_from_stack(adapter, in_time[1]);
    EXPECT_EQ(to_stack(2).size(), 2u);
}

} // namespace

namespace {

class Notifications : public CaptureFixture {};

TEST_F(Notifications, InterceptedPacketsOfOtherProcessesAreReportedWhileSwitchedOn) {
    judge->set_owner(kGamePort, 4242, L"game.exe");
    judge->set_owner(kGamePort + 2, uint32_t(::getpid()), L"");
    std::atomic<int> reported_out{0}, reported_in{0}, last_size{-1};
    QObject::connect(
        thread.get(), &tarnova::WinpkFilterThread::outbound_packet_intercepted, thread.get(),
        [&](tarnova::ProxyConn conn, std::shared_ptr<const tarnova::ProxyConnOwner> owner, int size) {
            EXPECT_EQ(conn.local_port, kGamePort);
            EXPECT_EQ(owner->pid, 4242u);
            last_size = size;
            ++reported_out;
        },
        Qt::DirectConnection);
    QObject::connect(
        thread.get(), &tarnova::WinpkFilterThread::inbound_packet_intercepted, thread.get(),
        [&](tarnova::ProxyConn, std::shared_ptr<const tarnova::ProxyConnOwner>, int) { ++reported_in; },
        Qt::DirectConnection);
    judge->set_rule(&app, tarnova::rule_pass);
    const Bytes data = make_frame(outbound({kGame, kGamePort}, {kServer, kServerPort}, PSH | ACK, "12345"));
    device->inject_from_stack(adapter, data);
    EXPECT_EQ(to_wire().size(), 1u);
    EXPECT_EQ(reported_out.load(), 0); // off by default
    thread->set_packet_notifications(true);
    device->inject_from_stack(adapter, data);
    device->inject_from_stack(adapter, make_frame(outbound({kGame, kGamePort + 2}, {kServer, kServerPort}, ACK)));
    FrameSpec answer = outbound({kServer, kServerPort}, {kGame, kGamePort}, PSH | ACK, "abc");
    std::swap(answer.source_mac, answer.destination_mac);
    device->inject_from_wire(adapter, make_frame(answer));
    EXPECT_EQ(to_wire(2).size(), 2u);
    EXPECT_EQ(to_stack().size(), 1u);
    EXPECT_EQ(reported_out.load(), 1); // this program's own frame is not reported
    EXPECT_EQ(last_size.load(), 5);
    EXPECT_EQ(reported_in.load(), 1);
}

} // namespace
