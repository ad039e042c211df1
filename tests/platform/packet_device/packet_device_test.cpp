#include "platform/packet_device/simulated_adapters.h"
#include "platform/packet_device/tap_pair.h"

#include "support/netns_topology.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace tarnova::platform;

namespace {

using Frame = std::vector<std::uint8_t>;

// An Ethernet frame with an IP header of the family and `protocol` towards `destination`; headers only, enough
// for the filter. IPv6 may carry extension headers before the transport.
Frame ipv4_frame(std::uint8_t protocol, std::array<std::uint8_t, 4> destination) {
    Frame f(14 + 20 + 8, 0);
    f[12] = 0x08;
    f[13] = 0x00;
    f[14] = 0x45;
    f[14 + 9] = protocol;
    std::copy(destination.begin(), destination.end(), f.begin() + 14 + 16);
    return f;
}

Frame ipv6_frame(std::vector<std::uint8_t> chain, std::uint8_t first_byte_of_destination, bool later_fragment = false) {
    // chain: next-header values, the last one being the transport; each extension header is 8 bytes.
    Frame f(14 + 40, 0);
    f[12] = 0x86;
    f[13] = 0xDD;
    f[14] = 0x60;
    f[14 + 6] = chain.front();
    f[14 + 24] = first_byte_of_destination;
    f[14 + 25] = 0x80;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        Frame ext(8, 0);
        ext[0] = chain[i];
        if (chain[i - 1] == 44 && later_fragment) {
            ext[3] = 0x08; // offset 1
        }
        f.insert(f.end(), ext.begin(), ext.end());
    }
    f.resize(f.size() + 8, 0);
    return f;
}

Frame arp_frame() {
    Frame f(42, 0);
    f[12] = 0x08;
    f[13] = 0x06;
    return f;
}

FilterEntry divert_protocol(int family, std::uint8_t protocol) {
    FilterEntry e;
    e.action = FilterAction::divert;
    e.family = family;
    e.protocol = protocol;
    return e;
}

FilterEntry pass_prefix(int family, std::array<std::uint8_t, 16> prefix, int length, std::uint32_t direction) {
    FilterEntry e;
    e.direction = direction;
    e.action = FilterAction::pass;
    e.family = family;
    e.destination = prefix;
    e.prefix_length = length;
    return e;
}

TEST(PacketFilterTable, FirstMatchingEntryDecides) {
    FilterTable table = {
        pass_prefix(4, {10}, 8, kFrameFromStack),
        pass_prefix(4, {192, 168}, 16, kFrameFromStack),
        pass_prefix(6, {0xfe, 0x80}, 10, kFrameFromStack),
        divert_protocol(4, 6),
        divert_protocol(6, 6),
        divert_protocol(4, 17),
        divert_protocol(6, 17),
    };
    struct Case {
        const char* name;
        Frame frame;
        std::uint32_t direction;
        FilterAction expected;
    } cases[] = {
        {"tcp to a public address", ipv4_frame(6, {93, 1, 2, 3}), kFrameFromStack, FilterAction::divert},
        {"udp inbound", ipv4_frame(17, {93, 1, 2, 3}), kFrameFromWire, FilterAction::divert},
        {"tcp to 10/8 outbound", ipv4_frame(6, {10, 9, 9, 9}), kFrameFromStack, FilterAction::pass},
        {"tcp from 10/8 inbound is not a destination match", ipv4_frame(6, {10, 9, 9, 9}), kFrameFromWire,
         FilterAction::divert},
        {"192.169 is outside 192.168/16", ipv4_frame(6, {192, 169, 0, 1}), kFrameFromStack, FilterAction::divert},
        {"icmp", ipv4_frame(1, {93, 1, 2, 3}), kFrameFromStack, FilterAction::pass},
        {"arp", arp_frame(), kFrameFromStack, FilterAction::pass},
        {"ipv6 udp", ipv6_frame({17}, 0x20), kFrameFromStack, FilterAction::divert},
        {"ipv6 tcp behind hop-by-hop and destination options", ipv6_frame({0, 60, 6}, 0x20), kFrameFromStack,
         FilterAction::divert},
        {"ipv6 first fragment of tcp", ipv6_frame({44, 6}, 0x20), kFrameFromStack, FilterAction::divert},
        {"ipv6 later fragment carries no tcp", ipv6_frame({44, 6}, 0x20, true), kFrameFromStack, FilterAction::pass},
        {"ipv6 link-local", ipv6_frame({6}, 0xfe), kFrameFromStack, FilterAction::pass},
        {"truncated frame", Frame(10, 0), kFrameFromStack, FilterAction::pass},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate_filter_table(table, c.frame.data(), c.frame.size(), c.direction), c.expected) << c.name;
    }
    EXPECT_EQ(evaluate_filter_table({}, cases[0].frame.data(), cases[0].frame.size(), kFrameFromStack),
              FilterAction::pass);
}

struct SimulatedFixture : ::testing::Test {
    SimulatedAdapterSet device;
    AdapterHandle adapter = device.add_adapter("eth0", {2, 0, 0, 0, 0, 1});
    std::shared_ptr<EventFd> event = std::make_shared<EventFd>();

    void SetUp() override {
        ASSERT_TRUE(event->create());
        ASSERT_TRUE(device.set_packet_event(adapter, event));
    }

    std::vector<Frame> read_all() {
        std::vector<FrameBuffer> buffers(3);
        FrameBuffer* slots[3] = {&buffers[0], &buffers[1], &buffers[2]};
        std::vector<Frame> frames;
        for (;;) {
            auto got = device.read_packets(adapter, slots, 3);
            EXPECT_TRUE(got);
            if (!got || *got == 0) {
                return frames;
            }
            for (std::size_t i = 0; i < *got; ++i) {
                frames.emplace_back(slots[i]->data.begin(), slots[i]->data.begin() + slots[i]->length);
            }
        }
    }
};

TEST_F(SimulatedFixture, OutsideFilteringModeFramesCross) {
    const Frame tcp = ipv4_frame(6, {93, 1, 2, 3});
    device.inject_from_stack(adapter, tcp);
    device.inject_from_wire(adapter, arp_frame());
    EXPECT_EQ(device.take_to_wire(adapter), std::vector<Frame>{tcp});
    EXPECT_EQ(device.take_to_stack(adapter), std::vector<Frame>{arp_frame()});
    EXPECT_FALSE(event->is_set());
}

TEST_F(SimulatedFixture, FilteringModeDivertsWhatTheTableSaysAndSignals) {
    ASSERT_TRUE(device.set_adapter_mode(adapter, kModeFilterOutbound | kModeFilterInbound));
    // No table yet: everything waits for the program, in order and with its direction.
    const Frame first = ipv4_frame(6, {93, 1, 2, 3});
    device.inject_from_stack(adapter, first);
    device.inject_from_wire(adapter, arp_frame());
    EXPECT_TRUE(event->is_set());
    EXPECT_TRUE(device.take_to_wire(adapter).empty());
    std::vector<FrameBuffer> buffers(2);
    FrameBuffer* slots[2] = {&buffers[0], &buffers[1]};
    ASSERT_EQ(device.read_packets(adapter, slots, 2), 2u);
    EXPECT_EQ(buffers[0].device_flags, kFrameFromStack);
    EXPECT_EQ(buffers[1].device_flags, kFrameFromWire);
    EXPECT_EQ(Frame(buffers[0].data.begin(), buffers[0].data.begin() + buffers[0].length), first);

    ASSERT_TRUE(device.set_packet_filter_table({divert_protocol(4, 17)}));
    device.inject_from_stack(adapter, ipv4_frame(6, {93, 1, 2, 3}));
    device.inject_from_stack(adapter, ipv4_frame(17, {93, 1, 2, 3}));
    EXPECT_EQ(device.take_to_wire(adapter).size(), 1u);
    EXPECT_EQ(read_all().size(), 1u);

    // Only the filtered direction is diverted.
    ASSERT_TRUE(device.set_adapter_mode(adapter, kModeFilterInbound));
    device.inject_from_stack(adapter, ipv4_frame(17, {93, 1, 2, 3}));
    EXPECT_EQ(device.take_to_wire(adapter).size(), 1u);
    EXPECT_TRUE(read_all().empty());
}

TEST_F(SimulatedFixture, FlushFailuresAndUnknownAdapters) {
    ASSERT_TRUE(device.set_adapter_mode(adapter, 3));
    device.inject_from_stack(adapter, arp_frame());
    ASSERT_TRUE(device.flush_adapter_packet_queue(adapter));
    EXPECT_TRUE(read_all().empty());

    FrameBuffer frame;
    frame.length = 42;
    device.fail_next_sends(1);
    EXPECT_FALSE(device.send_packet_to_stack(adapter, frame));
    EXPECT_TRUE(device.send_packet_to_stack(adapter, frame));
    EXPECT_EQ(device.take_to_stack(adapter).size(), 1u);

    FrameBuffer* slot = &frame;
    EXPECT_FALSE(device.read_packets(99, &slot, 1));
    EXPECT_FALSE(device.set_adapter_mode(99, 3));
    EXPECT_FALSE(device.send_packet_to_adapter(99, frame));

    // A full queue drops further frames instead of growing.
    for (std::size_t i = 0; i < FrameSwitch::kQueueLimit + 5; ++i) {
        device.inject_from_stack(adapter, arp_frame());
    }
    EXPECT_EQ(device.queue_overflows(), 5u);
    EXPECT_EQ(read_all().size(), FrameSwitch::kQueueLimit);
}

TEST_F(SimulatedFixture, AdapterListChangesAreSignalled) {
    auto list_event = std::make_shared<EventFd>();
    ASSERT_TRUE(list_event->create());
    ASSERT_TRUE(device.set_adapter_list_change_event(list_event));
    const AdapterHandle second = device.add_adapter("eth1", {2, 0, 0, 0, 0, 2});
    EXPECT_TRUE(list_event->is_set());
    list_event->reset();
    ASSERT_EQ(device.adapters()->size(), 2u);
    device.remove_adapter(second);
    EXPECT_TRUE(list_event->is_set());
    EXPECT_EQ(device.adapters()->size(), 1u);
    device.set_listing_fails(true);
    EXPECT_FALSE(device.adapters());
}

TEST(EventWait, ReportsTheLowestSignalledAndClosedDescriptors) {
    EventFd a, b;
    ASSERT_TRUE(a.create());
    ASSERT_TRUE(b.create());
    EXPECT_EQ(wait_for_events({a.fd(), b.fd()}, 0).outcome, WaitOutcome::timeout);
    b.set();
    a.set();
    auto result = wait_for_events({a.fd(), b.fd()}, 0);
    EXPECT_EQ(result.outcome, WaitOutcome::signalled);
    EXPECT_EQ(result.index, 0u);
    a.reset();
    EXPECT_EQ(wait_for_events({a.fd(), b.fd()}, 1000).index, 1u);
    const int stale = a.fd();
    a.close();
    result = wait_for_events({b.fd(), stale}, 0);
    // The signalled one comes first in the list, so it wins over the closed one.
    EXPECT_EQ(result.outcome, WaitOutcome::signalled);
    b.reset();
    result = wait_for_events({b.fd(), stale}, 0);
    EXPECT_EQ(result.outcome, WaitOutcome::abandoned);
    EXPECT_EQ(result.index, 1u);
}

TEST(EventWait, LooksWithoutSleepingForTheSpinThenWaitsTheTimeOut) {
    using namespace std::chrono;
    EventFd a, b;
    ASSERT_TRUE(a.create());
    ASSERT_TRUE(b.create());
    // Nothing set: the whole spin and then the time-out pass before the answer.
    auto start = steady_clock::now();
    EXPECT_EQ(wait_for_events({a.fd(), b.fd()}, 20, milliseconds(30)).outcome, WaitOutcome::timeout);
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));
    // Set while spinning, or while sleeping after the spin: found either way.
    for (const auto spin : {milliseconds(2000), milliseconds(1)}) {
        b.reset();
        std::thread setter([&b] {
            std::this_thread::sleep_for(milliseconds(20));
            b.set();
        });
        const auto began = steady_clock::now();
        const auto result = wait_for_events({a.fd(), b.fd()}, 5000, spin);
        setter.join();
        EXPECT_LT(steady_clock::now() - began, milliseconds(1000));
        EXPECT_EQ(result.outcome, WaitOutcome::signalled);
        EXPECT_EQ(result.index, 1u);
    }
    // A closed descriptor is reported at once, not spun over.
    const int stale = a.fd();
    a.close();
    start = steady_clock::now();
    const auto result = wait_for_events({stale}, -1, milliseconds(2000));
    EXPECT_EQ(result.outcome, WaitOutcome::abandoned);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
}

// --- TAP pair inside namespaces the test creates ---

struct UdpProbe {
    int fd = -1;
    std::uint16_t port = 0;
    ~UdpProbe() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::unique_ptr<UdpProbe> udp_bound(const char* address) {
    auto probe = std::make_unique<UdpProbe>();
    probe->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(probe->fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        return nullptr;
    }
    socklen_t len = sizeof(a);
    ::getsockname(probe->fd, reinterpret_cast<sockaddr*>(&a), &len);
    probe->port = ntohs(a.sin_port);
    timeval timeout{2, 0};
    ::setsockopt(probe->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return probe;
}

bool send_to(int fd, const char* address, std::uint16_t port, const std::string& text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
           static_cast<ssize_t>(text.size());
}

std::string receive(int fd) {
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// Waits for the adapter and reads until one diverted frame came (frames that pass may wake the wait too).
bool read_one(PacketDevice& device, AdapterHandle adapter, int wait_fd, FrameBuffer& buffer) {
    FrameBuffer* slot = &buffer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (wait_for_events({wait_fd}, 100).outcome != WaitOutcome::signalled) {
            continue;
        }
        if (device.read_packets(adapter, &slot, 1).value_or(0) == 1) {
            return true;
        }
    }
    return false;
}

TEST(TapPairNetns, JoinsTheGameNamespaceToTheOutsideAndDivertsByTable) {
    if (auto reason = tarnova_test::netns_unavailable_reason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    std::string error;
    auto topology = tarnova_test::CaptureTopology::create({}, error);
    ASSERT_TRUE(topology) << error;

    TapPairDevice device;
    EXPECT_FALSE(device.is_driver_loaded());
    EXPECT_EQ(device.unavailable_reason(), "no TAP pair is configured");
    const AdapterHandle adapter = device.add_pair("game", topology->take_stack_fd(), topology->take_wire_fd());
    EXPECT_TRUE(device.is_driver_loaded()) << device.unavailable_reason();
    auto adapters = device.adapters();
    ASSERT_TRUE(adapters && adapters->size() == 1);
    EXPECT_NE((*adapters)[0].mac, MacAddress{});
    ASSERT_TRUE(device.wire_mac(adapter));
    EXPECT_NE(*device.wire_mac(adapter), (*adapters)[0].mac);

    auto server = topology->in_outside().call([] { return udp_bound("192.168.77.1"); });
    auto client = topology->in_game().call([] { return udp_bound("0.0.0.0"); });
    ASSERT_TRUE(server && client);

    // Outside filtering mode ARP and the datagram cross by themselves.
    ASSERT_TRUE(send_to(client->fd, "192.168.77.1", server->port, "plain"));
    EXPECT_EQ(receive(server->fd), "plain");
    EXPECT_GT(device.crossed_frames(), 0u);

    // Diverted UDP waits for the program, which sends it on to the network itself.
    auto event = std::make_shared<EventFd>();
    ASSERT_TRUE(event->create());
    ASSERT_TRUE(device.set_packet_event(adapter, event));
    ASSERT_TRUE(device.set_packet_filter_table({divert_protocol(4, 17)}));
    ASSERT_TRUE(device.set_adapter_mode(adapter, kModeFilterOutbound | kModeFilterInbound));
    // The program reads the TAP descriptors itself now: it waits on what the device names for the adapter.
    const int wait_fd = device.packet_wait_fd(adapter, *event);
    EXPECT_NE(wait_fd, event->fd());
    ASSERT_TRUE(send_to(client->fd, "192.168.77.1", server->port, "diverted"));
    FrameBuffer buffer;
    ASSERT_TRUE(read_one(device, adapter, wait_fd, buffer));
    EXPECT_EQ(buffer.device_flags, kFrameFromStack);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data.data()) + buffer.length - 8, 8), "diverted");
    ASSERT_TRUE(device.send_packet_to_adapter(adapter, buffer));
    EXPECT_EQ(receive(server->fd), "diverted");

    // The answer is diverted on its way in and reaches the game's stack once the program sends it up.
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    ASSERT_TRUE(send_to(server->fd, "192.168.77.2", client->port, "answer"));
    ASSERT_TRUE(read_one(device, adapter, wait_fd, buffer));
    EXPECT_EQ(buffer.device_flags, kFrameFromWire);
    ASSERT_TRUE(device.send_packet_to_stack(adapter, buffer));
    char text[64];
    const ssize_t got = ::recvfrom(client->fd, text, sizeof(text), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    EXPECT_EQ(std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0), "answer");

    // A frame longer than the program's buffers (a larger MTU) is not cut: it crosses whole, uncaptured.
    ASSERT_TRUE(topology->game().ip("link set tgame0 mtu 3000"));
    ASSERT_TRUE(topology->outside().ip("link set twire0 mtu 3000"));
    const std::string big(2800, 'b');
    ASSERT_TRUE(send_to(client->fd, "192.168.77.1", server->port, big));
    // The program reads the adapter as it would, and gets nothing of it.
    FrameBuffer* slot = &buffer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(device.read_packets(adapter, &slot, 1).value_or(9), 0u);
    EXPECT_EQ(receive(server->fd), big);
}

} // namespace
