// The connection-filter method on the simulated kit: the test plays the kit's threads.

#include "capture/netfilter/nfsdk_path.h"
#include "capture/winpk_filter_thread.h"
#include "capture_fixture.h"
#include "log_lines.h"

#include "platform/connection_filter/simulated_kit.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace tarnova;
namespace nf = tarnova::platform::nf;
using capture_test::log_lines;
using capture_test::TestApp;
using capture_test::TestJudge;

namespace {

constexpr uint16_t kLsTcp4 = 41000;
constexpr uint16_t kLsTcp6 = 41006;
constexpr uint32_t kGamePid = 4242;

std::string dnsQuery() {
    // id, flags 0x0100 (recursion desired), one question, no answers.
    std::string q("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    q += std::string("\x07"
                     "example\x03"
                     "com\x00\x00\x01\x00\x01",
                     17);
    return q;
}

std::string dnsAnswer() {
    std::string a = dnsQuery();
    a[2] = char(0x81);
    a[3] = char(0x80);
    return a;
}

uint32_t ipv4(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

class NfsdkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        log_lines().clear();
        kit = std::make_shared<nf::SimulatedKit>();
        kit->process_paths[kGamePid] = "/opt/games/Game.exe";
        kit->process_paths[777] = "/usr/bin/browser";
        judge->game_apps = {&app};
        judge->set_rule(&app, rule_proxify);
    }
    void TearDown() override {
        if (thread) {
            thread->stop(true);
        }
    }

    bool start() {
        CaptureContext context;
        context.judge = judge;
        context.io = io;
        context.nf_kit = kit;
        context.firewall_test_host.clear();
        context.udp_bridge_reuse_timeout = reuse;
        context.traffic_shaper = capture_test::test_shaper();
        thread = std::make_shared<WinpkFilterThread>(DivertDriver::nfsdk, table, context);
        thread->set_local_server_tcp_ports(kLsTcp4, kLsTcp6);
        errors = std::make_unique<QSignalSpy>(thread.get(), &WinpkFilterThread::specific_error_occurred);
        generic = std::make_unique<QSignalSpy>(thread.get(), &WinpkFilterThread::generic_error_occurred);
        return thread->start();
    }
    nf::EventHandler& handler() { return *kit->handler(); }

    nf::TcpConnInfo connect(uint32_t pid, const std::string& local, uint16_t local_port, const std::string& remote,
                            uint16_t remote_port, uint64_t id = 1) {
        nf::TcpConnInfo info;
        info.process_id = pid;
        info.local_address = nf::sockAddr(local, local_port);
        info.remote_address = nf::sockAddr(remote, remote_port);
        info.ip_family = local.find(':') == std::string::npos ? AF_INET : AF_INET6;
        handler().tcpConnectRequest(id, &info);
        return info;
    }
    void create_udp(uint64_t id, uint32_t pid, const std::string& local, uint16_t port) {
        nf::UdpConnInfo info;
        info.process_id = pid;
        info.local_address = nf::sockAddr(local, port);
        info.ip_family = local.find(':') == std::string::npos ? AF_INET : AF_INET6;
        handler().udpCreated(id, &info);
    }
    void send(uint64_t id, const std::string& remote, uint16_t port, const std::string& data) {
        const nf::SockAddr to = nf::sockAddr(remote, port);
        nf::UdpOptions options;
        handler().udpSend(id, to.data(), data.data(), int(data.size()), &options);
    }
    void receive(uint64_t id, const std::string& remote, uint16_t port, const std::string& data) {
        const nf::SockAddr from = nf::sockAddr(remote, port);
        nf::UdpOptions options;
        handler().udpReceive(id, from.data(), data.data(), int(data.size()), &options);
    }
    size_t queued() {
        std::lock_guard lock(table->upstream_mutex);
        return table->upstream_queue.size();
    }

    std::shared_ptr<nf::SimulatedKit> kit;
    std::shared_ptr<TestJudge> judge = std::make_shared<TestJudge>();
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<ProtocolControlBlocks> table = std::make_shared<ProtocolControlBlocks>();
    std::function<std::optional<std::chrono::seconds>(const InterceptedApp&, uint16_t)> reuse;
    TestApp app{7};
    std::shared_ptr<WinpkFilterThread> thread;
    std::unique_ptr<QSignalSpy> errors;
    std::unique_ptr<QSignalSpy> generic;
};

TEST_F(NfsdkFixture, StartsWithFifteenRulesAndSixteenWithPacketNotifications) {
    ASSERT_TRUE(start());
    EXPECT_EQ(kit->driver_name(), "vodavizo");
    auto rules = kit->rules();
    ASSERT_EQ(rules.size(), 15u);
    EXPECT_EQ(kit->ip_handler(), nullptr);
    EXPECT_EQ(rules.back().direction, nf::direction_in);
    EXPECT_EQ(rules.back().filtering_flag, nf::flags::filter);
    EXPECT_EQ(rules[13].filtering_flag, 18u);
    EXPECT_EQ(rules[12].filtering_flag, 16u);
    EXPECT_EQ(rules[3].process_name, "fc24.exe");
    EXPECT_EQ(rules[11].process_name, "ealocalhostsvc.exe");

    thread->set_packet_notifications(true);
    rules = kit->rules();
    ASSERT_EQ(rules.size(), 16u);
    EXPECT_EQ(rules.front().filtering_flag, 384u);
    EXPECT_NE(kit->ip_handler(), nullptr);
    thread->set_packet_notifications(false);
    EXPECT_EQ(kit->rules().size(), 15u);
}

TEST_F(NfsdkFixture, KitOrRuleFailuresStopTheStartWithTheirErrors) {
    kit->init_status = nf::status_fail;
    EXPECT_FALSE(start());
    ASSERT_EQ(errors->count(), 1);
    EXPECT_EQ(errors->at(0).at(0).value<ProxyErrorCode>(), ProxyErrorCode::DriverNotLoaded);
    thread->stop(true);
    thread.reset();

    kit->init_status = nf::status_success;
    kit->rules_status = nf::status_io_error;
    EXPECT_FALSE(start());
    ASSERT_EQ(generic->count(), 1);
    EXPECT_EQ(generic->at(0).at(0).toString(), "Cannot update filter rules");
    EXPECT_FALSE(kit->initialised());
    EXPECT_EQ(log_lines().count("Nfsdk set rules (#0) failed: IO_ERROR"), 1u);
}

TEST(NfsdkRules, LoopbackAndExcludedProcessesAreNeverIndicated) {
    const auto rules = buildNfRules(false);
    struct Case {
        uint8_t protocol;
        uint8_t direction;
        const char* remote;
        std::string process;
        uint32_t flags; // ~0u: no rule matches
    };
    const Case cases[] = {
        {IPPROTO_TCP, nf::direction_out, "45.33.10.7", "eadesktop.exe", nf::flags::allow},
        {IPPROTO_TCP, nf::direction_out, "45.33.10.7", "eaanticheat.gameservice.exe", nf::flags::allow},
        {IPPROTO_TCP, nf::direction_out, "45.33.10.7", "game.exe", nf::flags::indicate_connect_requests},
        {IPPROTO_TCP, nf::direction_out, "127.0.0.1", "game.exe", nf::flags::allow},
        {IPPROTO_UDP, nf::direction_out, "::1", "game.exe", nf::flags::allow},
        {IPPROTO_UDP, nf::direction_out, "45.33.10.7", "eadesktop.exe", 18u},
        {IPPROTO_UDP, nf::direction_in, "45.33.10.7", "game.exe", nf::flags::filter},
        {IPPROTO_TCP, nf::direction_in, "45.33.10.7", "game.exe", ~0u},
    };
    for (const Case& c : cases) {
        const nf::SockAddr remote = nf::sockAddr(c.remote, 443);
        const nf::SockAddr local =
            nf::sockAddr(std::string(c.remote).find(':') == std::string::npos ? "10.0.0.2" : "::2", 5000);
        nf::RuleQuery query;
        query.protocol = c.protocol;
        query.direction = c.direction;
        query.ip_family = std::string(c.remote).find(':') == std::string::npos ? AF_INET : AF_INET6;
        query.local = local.data();
        query.remote = remote.data();
        query.process_name = [&] { return c.process; };
        const nf::Rule* rule = nf::firstMatchingRule(rules, query);
        if (c.flags == ~0u) {
            EXPECT_EQ(rule, nullptr) << c.process << " " << c.remote;
        } else {
            ASSERT_NE(rule, nullptr) << c.process << " " << c.remote;
            EXPECT_EQ(rule->filtering_flag, c.flags) << c.process << " " << c.remote;
        }
    }
}

TEST_F(NfsdkFixture, GameConnectionsGoToTheLocalServerOfTheirFamilyAndAreRecorded) {
    ASSERT_TRUE(start());
    judge->set_owner(50000, kGamePid, L"game.exe"); // not needed for TCP: the kit names the process
    auto info = connect(kGamePid, "10.0.0.2", 50000, "45.33.10.7", 3074, 11);
    EXPECT_EQ(nf::sockAddrText(info.remote_address.data()), "127.0.0.1:" + std::to_string(kLsTcp4));
    {
        std::lock_guard lock(table->tcp_lock);
        const auto found = table->tcp_connections.find({true, 50000});
        ASSERT_NE(found, table->tcp_connections.end());
        EXPECT_EQ(found->second.connection_info.toString(), "[TCP] 10.0.0.2:50000 -> 45.33.10.7:3074");
        EXPECT_EQ(found->second.app, &app);
        EXPECT_EQ(found->second.nf_endpoint_id, 11u);
        ASSERT_TRUE(found->second.owner);
        EXPECT_EQ(found->second.owner->name, L"game.exe");
        EXPECT_EQ(found->second.owner->pid, kGamePid);
    }
    info = connect(kGamePid, "2a00:1450::2", 50001, "2a00:1450::7", 3074, 12);
    EXPECT_EQ(nf::sockAddrText(info.remote_address.data()), "[::1]:" + std::to_string(kLsTcp6));
    {
        std::lock_guard lock(table->tcp_lock);
        EXPECT_TRUE(table->tcp_connections.count({false, 50001}));
    }

    // The program's own connections are left as they are, without a word.
    log_lines().clear();
    info = connect(uint32_t(::getpid()), "10.0.0.2", 50002, "45.33.10.7", 443);
    EXPECT_EQ(nf::sockAddrText(info.remote_address.data()), "45.33.10.7:443");
    EXPECT_EQ(info.filtering_flag, 0u);
    EXPECT_EQ(log_lines().count("50002"), 0u);

    // A drop rule blocks; another process passes untouched.
    judge->set_rule(&app, rule_drop);
    info = connect(kGamePid, "10.0.0.2", 50003, "45.33.10.7", 3074);
    EXPECT_EQ(info.filtering_flag & nf::flags::block, nf::flags::block);
    info = connect(777, "10.0.0.2", 50004, "45.33.10.7", 3074);
    EXPECT_EQ(info.filtering_flag, 0u);
    EXPECT_EQ(nf::sockAddrText(info.remote_address.data()), "45.33.10.7:3074");
}

TEST_F(NfsdkFixture, ProxifiedDatagramsAreQueuedWithinTheSizeAndQueueLimits) {
    ASSERT_TRUE(start());
    create_udp(5, kGamePid, "0.0.0.0", 40000);
    send(5, "45.33.10.7", 3074, std::string(16384, 'a'));
    EXPECT_EQ(queued(), 1u);
    EXPECT_TRUE(kit->sent().empty()); // the datagram travels through the relay
    {
        std::lock_guard lock(table->udp_mutex);
        const auto found = table->udp_connections.find({40000, boost::asio::ip::make_address("45.33.10.7")});
        ASSERT_NE(found, table->udp_connections.end());
        EXPECT_EQ(found->second.app, &app);
        EXPECT_EQ(found->second.nf_endpoint_id, 5u);
    }
    // The first datagram made the I/O thread's handler be posted, once.
    EXPECT_EQ(io->poll(), 1u);

    send(5, "45.33.10.7", 3074, std::string(16385, 'b'));
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(log_lines().count("discarding datagram with size 16385"), 1u);

    for (int i = 0; i < 1030; ++i) {
        send(5, "45.33.10.7", 3074, "x");
    }
    EXPECT_EQ(queued(), 1024u);
    EXPECT_EQ(log_lines().count("[Proxy] Upstream queue full, dropping datagrams"), 1u);
    EXPECT_EQ(thread->nfsdk_path()->dropped_upstream_datagrams(), 7u);
    thread->stop(true);
    EXPECT_EQ(log_lines().count("[Proxy] Total dropped upstream datagrams: 7"), 1u);
}

TEST_F(NfsdkFixture, ASecondDatagramWhileTheConnectionIsBeingCreatedIsDropped) {
    ASSERT_TRUE(start());
    create_udp(5, kGamePid, "0.0.0.0", 40000);
    send(5, "45.33.10.7", 3074, "first");
    std::shared_ptr<std::mutex> guard;
    {
        std::lock_guard lock(table->udp_mutex);
        guard =
            table->udp_connections.at({40000, boost::asio::ip::make_address("45.33.10.7")}).is_connection_being_created;
    }
    guard->lock(); // the local server is creating the relayed connection
    send(5, "45.33.10.7", 3074, "second");
    guard->unlock();
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(log_lines().count("already there is a connection with the same endpoints under construction"), 1u);
}

TEST_F(NfsdkFixture, PassedFlowsAreOffloadedButDnsQueriesNever) {
    judge->set_rule(&app, rule_pass);
    ASSERT_TRUE(start());
    create_udp(6, kGamePid, "0.0.0.0", 40010);
    send(6, "203.0.113.9", 9000, "hello");
    ASSERT_EQ(kit->sent().size(), 1u);
    EXPECT_EQ(kit->sent()[0].data, "hello");
    EXPECT_EQ(nf::sockAddrText(kit->sent()[0].remote.data()), "203.0.113.9:9000");
    ASSERT_EQ(kit->offloaded().size(), 1u);
    const auto rule = kit->offloaded()[0].second;
    EXPECT_EQ(rule[0], 9);     // 203.0.113.9 in host order
    EXPECT_EQ(rule[3], 203);   // 203.0.113.9 passes: a documentation range
    EXPECT_EQ(rule[16], 0x23); // 9000 in network order
    EXPECT_EQ(rule[17], 0x28);
    EXPECT_EQ(rule[18], 1);

    send(6, "198.51.100.53", 53, dnsQuery());
    send(6, "198.51.100.53", 53, dnsQuery());
    EXPECT_EQ(kit->sent().size(), 3u);
    EXPECT_EQ(kit->offloaded().size(), 1u);
}

TEST_F(NfsdkFixture, UntrackedSocketsAndDatagramsDuringTheStopPassUnchanged) {
    ASSERT_TRUE(start());
    send(99, "45.33.10.7", 3074, "who");
    ASSERT_EQ(kit->sent().size(), 1u);
    EXPECT_EQ(kit->sent()[0].data, "who");
    EXPECT_TRUE(kit->filtering_disabled().count(99));
    EXPECT_EQ(log_lines().count("Untracked UDP connection #99 ignored"), 1u);

    create_udp(5, kGamePid, "0.0.0.0", 40000);
    auto path = thread->nfsdk_path();
    path->stop(); // the stop sequence has begun; the kit may still call in
    path->udpSend(5, nf::sockAddr("45.33.10.7", 3074).data(), "late", 4, nullptr);
    EXPECT_EQ(kit->sent().back().data, "late");
    EXPECT_EQ(queued(), 0u);
}

TEST_F(NfsdkFixture, EnablingAnAppDecidesEverySocketsFlowsAgain) {
    judge->set_rule(&app, rule_pass);
    ASSERT_TRUE(start());
    create_udp(6, kGamePid, "0.0.0.0", 40010);
    send(6, "45.33.10.9", 9000, "before");
    EXPECT_EQ(queued(), 0u);
    judge->set_rule(&app, rule_proxify);
    send(6, "45.33.10.9", 9000, "kept"); // the flow keeps its first decision
    EXPECT_EQ(queued(), 0u);
    thread->on_app_status_changed(&app);
    EXPECT_EQ(kit->enable_calls(6), 1);
    send(6, "45.33.10.9", 9000, "again");
    EXPECT_EQ(queued(), 1u);
}

TEST_F(NfsdkFixture, DnsOverrideSendsUnrelayedQueriesOfGamesToTheOverrideAndRestoresTheAnswer) {
    judge->set_rule(&app, rule_pass);
    judge->set_owner(40020, kGamePid, L"game.exe");
    ASSERT_TRUE(start());
    thread->set_dns_override_address(ipv4("192.0.2.53"));

    // An unconnected socket's query goes to the override; the answer comes back as from the server asked.
    create_udp(8, kGamePid, "10.0.0.2", 40020);
    send(8, "198.51.100.1", 53, dnsQuery());
    ASSERT_EQ(kit->sent().size(), 1u);
    EXPECT_EQ(nf::sockAddrText(kit->sent()[0].remote.data()), "192.0.2.53:53");
    receive(8, "192.0.2.53", 53, dnsAnswer());
    ASSERT_EQ(kit->received().size(), 1u);
    EXPECT_EQ(nf::sockAddrText(kit->received()[0].remote.data()), "198.51.100.1:53");
    EXPECT_EQ(kit->received()[0].data, dnsAnswer());
    // An answer from a server nobody was redirected from passes as it came.
    receive(8, "198.51.100.77", 53, dnsAnswer());
    EXPECT_EQ(nf::sockAddrText(kit->received()[1].remote.data()), "198.51.100.77:53");

    // A connected socket is connected to the override at once, and its queries are not translated again.
    create_udp(9, kGamePid, "10.0.0.2", 40021);
    nf::UdpConnRequest request;
    request.process_id = kGamePid;
    request.ip_family = AF_INET;
    request.local_address = nf::sockAddr("10.0.0.2", 40021);
    request.remote_address = nf::sockAddr("198.51.100.1", 53);
    handler().udpConnectRequest(9, &request);
    EXPECT_EQ(nf::sockAddrText(request.remote_address.data()), "192.0.2.53:53");
    send(9, "192.0.2.53", 53, dnsQuery());
    EXPECT_EQ(nf::sockAddrText(kit->sent().back().remote.data()), "192.0.2.53:53");

    // TCP DNS of a game goes to the override too, unless it already goes there.
    auto info = connect(kGamePid, "10.0.0.2", 50010, "198.51.100.1", 53);
    EXPECT_EQ(nf::sockAddrText(info.remote_address.data()), "192.0.2.53:53");
    info = connect(kGamePid, "10.0.0.2", 50011, "192.0.2.53", 53);
    EXPECT_EQ(nf::sockAddrText(info.remote_address.data()), "192.0.2.53:53");
}

TEST_F(NfsdkFixture, DnsOverrideLeavesProcessesOfNoOptimisedAppAlone) {
    ASSERT_TRUE(start());
    thread->set_dns_override_address(ipv4("192.0.2.53"));
    create_udp(8, 777, "10.0.0.2", 40030);
    send(8, "198.51.100.1", 53, dnsQuery());
    ASSERT_EQ(kit->sent().size(), 1u);
    EXPECT_EQ(nf::sockAddrText(kit->sent()[0].remote.data()), "198.51.100.1:53");
    auto info = connect(777, "10.0.0.2", 50020, "198.51.100.1", 53);
    EXPECT_EQ(nf::sockAddrText(info.remote_address.data()), "198.51.100.1:53");
    nf::UdpConnRequest request;
    request.process_id = 777;
    request.ip_family = AF_INET;
    request.remote_address = nf::sockAddr("198.51.100.1", 53);
    create_udp(10, 777, "10.0.0.2", 40031);
    handler().udpConnectRequest(10, &request);
    EXPECT_EQ(nf::sockAddrText(request.remote_address.data()), "198.51.100.1:53");
}

TEST(PacketSniffer, ReadsKeysAndDeclaredPayloadsOfWholeHeadersOnly) {
    // IPv4 + TCP with 12 bytes of options and 10 bytes of payload, captured with 30 bytes more behind it.
    std::vector<uint8_t> packet(20 + 32 + 10 + 30, 0);
    packet[0] = 0x45;
    packet[2] = 0;
    packet[3] = 20 + 32 + 10;
    packet[9] = IPPROTO_TCP;
    const uint8_t src[4] = {10, 0, 0, 2}, dst[4] = {203, 0, 113, 7};
    std::memcpy(&packet[12], src, 4);
    std::memcpy(&packet[16], dst, 4);
    packet[20] = 0xc3; // port 50000
    packet[21] = 0x50;
    packet[23] = 80;
    packet[32] = 8 << 4; // 32-byte header
    int payload = -1;
    auto key = PacketSniffer::parse_packet(AF_INET, 1, packet.data(), packet.size(), payload);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->toString(), "[TCP] 10.0.0.2:50000 -> 203.0.113.7:80");
    EXPECT_EQ(payload, 10);
    EXPECT_FALSE(PacketSniffer::parse_packet(AF_INET, 1, packet.data(), 19, payload));
    std::vector<uint8_t> v6(39, 0);
    v6[0] = 0x60;
    EXPECT_FALSE(PacketSniffer::parse_packet(AF_INET6, 1, v6.data(), v6.size(), payload));
    EXPECT_FALSE(PacketSniffer::parse_packet(12345, 1, packet.data(), packet.size(), payload));
}

TEST_F(NfsdkFixture, SnifferReportsPacketsOfOtherProcessesOnly) {
    judge->set_owner(50000, kGamePid, L"game.exe");
    judge->set_owner(50001, uint32_t(::getpid()), L"tarnova");
    ASSERT_TRUE(start());
    thread->set_packet_notifications(true);
    QSignalSpy outbound(thread.get(), &WinpkFilterThread::outbound_packet_intercepted);
    QSignalSpy inbound(thread.get(), &WinpkFilterThread::inbound_packet_intercepted);
    auto udp = [](uint16_t local_port, bool sent) {
        std::vector<uint8_t> p(20 + 8 + 4, 0);
        p[0] = 0x45;
        p[3] = uint8_t(p.size());
        p[9] = IPPROTO_UDP;
        const uint8_t local[4] = {10, 0, 0, 2}, remote[4] = {203, 0, 113, 7};
        std::memcpy(&p[sent ? 12 : 16], local, 4);
        std::memcpy(&p[sent ? 16 : 12], remote, 4);
        const uint16_t lp = htons(local_port), rp = htons(3074);
        std::memcpy(&p[sent ? 20 : 22], &lp, 2);
        std::memcpy(&p[sent ? 22 : 20], &rp, 2);
        p[25] = 12;
        return p;
    };
    nf::IpPacketOptions options;
    options.ip_family = AF_INET;
    auto sent = udp(50000, true);
    kit->ip_handler()->ipSend(reinterpret_cast<const char*>(sent.data()), int(sent.size()), &options);
    auto got = udp(50000, false);
    kit->ip_handler()->ipReceive(reinterpret_cast<const char*>(got.data()), int(got.size()), &options);
    auto own = udp(50001, true);
    kit->ip_handler()->ipSend(reinterpret_cast<const char*>(own.data()), int(own.size()), &options);
    ASSERT_EQ(outbound.count(), 1);
    ASSERT_EQ(inbound.count(), 1);
    EXPECT_EQ(outbound.at(0).at(2).toInt(), 4);
}

} // namespace
