// The DNS override on the packet-filter method, over a simulated adapter set: frames as the stack and the
// network would send them.

#include "capture/packet_device_access.h"
#include "capture/packet_filter_table.h"
#include "capture/winpk_filter_thread.h"
#include "capture_fixture.h"
#include "frames.h"
#include "log_lines.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace capture_test;
using tarnova::rule_pass;

namespace {

constexpr const char* kOverride = "45.33.20.53";
constexpr const char* kRouterDns = "192.168.1.1";
constexpr uint16_t kGamePort = 40000;
constexpr uint16_t kOtherPort = 40100;

std::string dnsMessage(bool answer) {
    std::string m("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    m += std::string("\x07"
                     "example\x03"
                     "com\x00\x00\x01\x00\x01",
                     17);
    if (answer) {
        m[2] = char(0x81);
        m[3] = char(0x80);
    }
    return m;
}

class DnsOverrideFrames : public ::testing::Test {
protected:
    void SetUp() override {
        log_lines().clear();
        adapter = device->add_adapter("eth0", kStackMac);
        tarnova::setPacketDeviceFactory([this] { return device; });
        judge->game_apps = {&app};
        judge->set_rule(&app, rule_pass);
        judge->set_owner(kGamePort, 4242, L"game.exe");
        judge->set_owner(kOtherPort, 777, L"browser");
        tarnova::CaptureContext context;
        context.judge = judge;
        context.firewall_test_host.clear();
        context.traffic_shaper = capture_test::test_shaper();
        context.dns_override_address = [] {
            in_addr a{};
            inet_pton(AF_INET, kOverride, &a);
            return uint32_t(a.s_addr);
        };
        thread = std::make_shared<tarnova::WinpkFilterThread>(tarnova::DivertDriver::winpkf, table, context);
        thread->set_local_server_tcp_ports(kLocalTcp, kLocalTcp6);
        thread->set_local_server_udp_port(kLocalUdp);
        ASSERT_TRUE(thread->start());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!device->is_filtering(adapter) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(device->is_filtering(adapter));
    }
    void TearDown() override {
        thread->stop(true);
        tarnova::setPacketDeviceFactory({});
    }
    std::vector<Bytes> collect(bool stack) {
        std::vector<Bytes> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (got.empty() && std::chrono::steady_clock::now() < deadline) {
            auto more = stack ? device->take_to_stack(adapter) : device->take_to_wire(adapter);
            got.insert(got.end(), more.begin(), more.end());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return got;
    }

    std::shared_ptr<tarnova::platform::SimulatedAdapterSet> device =
        std::make_shared<tarnova::platform::SimulatedAdapterSet>();
    tarnova::platform::AdapterHandle adapter = 0;
    std::shared_ptr<TestJudge> judge = std::make_shared<TestJudge>();
    std::shared_ptr<tarnova::ProtocolControlBlocks> table = std::make_shared<tarnova::ProtocolControlBlocks>();
    TestApp app{1};
    std::shared_ptr<tarnova::WinpkFilterThread> thread;
};

TEST_F(DnsOverrideFrames, AGamesQueriesGoToTheOverrideAndTheAnswersComeFromTheServerAsked) {
    for (const uint8_t protocol : {uint8_t(17), uint8_t(6)}) {
        FrameDesc query;
        query.protocol = protocol;
        query.flags = protocol == 6 ? uint8_t(PSH | ACK) : uint8_t(0);
        query.source = {"10.0.0.2", kGamePort};
        query.destination = {kRouterDns, 53};
        query.payload = dnsMessage(false);
        device->inject_from_stack(adapter, make_frame(query));
        auto out = collect(false);
        ASSERT_EQ(out.size(), 1u) << int(protocol);
        Parsed sent = parse(out[0]);
        EXPECT_EQ(sent.destination, kOverride) << int(protocol);
        EXPECT_EQ(sent.payload, query.payload);
        EXPECT_TRUE(sent.checksums_valid);

        FrameDesc answer = query;
        answer.source = {kOverride, 53};
        answer.destination = {"10.0.0.2", kGamePort};
        answer.payload = dnsMessage(true);
        device->inject_from_wire(adapter, make_frame(answer));
        auto in = collect(true);
        ASSERT_EQ(in.size(), 1u) << int(protocol);
        Parsed received = parse(in[0]);
        EXPECT_EQ(received.source, kRouterDns) << int(protocol);
        EXPECT_TRUE(received.checksums_valid);
    }
    EXPECT_GE(log_lines().count("[Proxy] DnsOverride: redirect UDP DNS query from 192.168.1.1 to 45.33.20.53"), 1u);
    EXPECT_GE(log_lines().count("[Proxy] DnsOverride: fixed TCP DNS response from 45.33.20.53 to 192.168.1.1"), 1u);
}

TEST_F(DnsOverrideFrames, OtherProcessesKeepTheirServerAndUnknownAnswersPassAsTheyCame) {
    FrameDesc query;
    query.protocol = 17;
    query.source = {"10.0.0.2", kOtherPort};
    query.destination = {"45.33.30.1", 53};
    query.payload = dnsMessage(false);
    device->inject_from_stack(adapter, make_frame(query));
    auto out = collect(false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(parse(out[0]).destination, "45.33.30.1");

    FrameDesc answer;
    answer.protocol = 17;
    answer.source = {kOverride, 53};
    answer.destination = {"10.0.0.2", kOtherPort};
    answer.payload = dnsMessage(true);
    device->inject_from_wire(adapter, make_frame(answer));
    auto in = collect(true);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(parse(in[0]).source, kOverride);
}

TEST(DnsOverrideFilterTable, DnsEntriesComeFirstWhileAnOverrideIsOn) {
    EXPECT_EQ(tarnova::buildPacketFilterTable(true, false).size(), 36u);
    EXPECT_EQ(tarnova::buildPacketFilterTable(false, false).size(), 35u);
    const auto table = tarnova::buildPacketFilterTable(true, true);
    ASSERT_EQ(table.size(), 40u);
    EXPECT_EQ(table[0].protocol, 17);
    EXPECT_EQ(table[0].destination_port, 53);
    EXPECT_EQ(table[1].source_port, 53);
    EXPECT_EQ(table[2].protocol, 6);
    EXPECT_EQ(tarnova::buildPacketFilterTable(false, true).size(), 39u);
}

} // namespace
