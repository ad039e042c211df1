#include "platform/dns_settings/dns_settings.h"

#include "fake_resolved.h"
#include "platform/icmp/netns.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ds = tarnova::platform::dns_settings;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/tarnova-dns-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const char* name) const { return path + "/" + name; }
    std::string path;
};

std::string read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const char* kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

} // namespace

TEST(ActiveAdapters, OnlyUpInterfacesWithAnIpv4DefaultGateway) {
    TempDir dir;
    std::ofstream(dir.file("route")) << kRouteHeader
                                     << "lo\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n" // default via gw
                                     << "lo\t00000000\t0201A8C0\t0003\t0\t0\t5\t00000000\t0\t0\t0\n" // again
                                     << "nosuch0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                     << "lo\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" // no default
                                     << "garbage line\n";
    const auto adapters = ds::readActiveAdapters(dir.file("route"));
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].name, "lo");
    EXPECT_EQ(adapters[0].guid.index, static_cast<int>(if_nametoindex("lo")));

    std::ofstream(dir.file("direct")) << kRouteHeader
                                      << "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"; // no gateway
    EXPECT_TRUE(ds::readActiveAdapters(dir.file("direct")).empty());
    EXPECT_TRUE(ds::readActiveAdapters(dir.file("missing")).empty());
}

TEST(ActiveAdapters, FollowTheCallingThreadsNetworkNamespace) {
    std::vector<ds::ActiveAdapter> before, withGateway, down;
    std::string setup;
    auto failure = tarnova::test::run_in_new_netns({}, [&] {
        before = ds::readActiveAdapters("/proc/thread-self/net/route");
        // A veth pair inside the namespace: both ends up give the first one a carrier.
        if (std::system("ip link add tnv0 type veth peer name tnv1 && ip link set tnv1 up && ip link set tnv0 up "
                        "&& ip addr add 10.77.0.2/24 dev tnv0 && ip route add default via 10.77.0.1") != 0) {
            setup = "cannot make a veth pair with a default route in the namespace";
            return;
        }
        withGateway = ds::readActiveAdapters("/proc/thread-self/net/route");
        (void)std::system("ip link set tnv0 down");
        down = ds::readActiveAdapters("/proc/thread-self/net/route");
    });
    if (failure.empty()) {
        failure = setup;
    }
    if (!failure.empty()) {
        GTEST_SKIP() << failure;
    }
    EXPECT_TRUE(before.empty());
    ASSERT_EQ(withGateway.size(), 1u);
    EXPECT_EQ(withGateway[0].name, "tnv0");
    EXPECT_TRUE(down.empty());
}

TEST(ResolvConf, SetsServersKeepsTheRestAndPutsTheFileBack) {
    TempDir dir;
    const std::string path = dir.file("resolv.conf");
    const std::string original = "# from the network\nsearch lan\nnameserver 192.168.1.1\noptions edns0\n"
                                 "nameserver 192.168.1.2\n";
    std::ofstream(path) << original;
    auto backend = ds::makeResolvConfBackend(path);
    const ds::AdapterId id{1, "eth0"};

    ds::DnsConfig config;
    ASSERT_TRUE(backend->interfaceDnsConfig(id, config).ok());
    EXPECT_TRUE(config.automatic);
    std::vector<std::string> servers;
    ASSERT_TRUE(backend->systemDnsServers(servers).ok());
    EXPECT_EQ(servers, (std::vector<std::string>{"192.168.1.1", "192.168.1.2"}));

    ds::DnsConfig chosen;
    chosen.automatic = false;
    chosen.servers = "1.1.1.1,1.0.0.1";
    ASSERT_TRUE(backend->setInterfaceDnsConfig(id, chosen).ok());
    EXPECT_EQ(read(path), "nameserver 1.1.1.1\nnameserver 1.0.0.1\n# from the network\nsearch lan\noptions edns0\n");
    ASSERT_TRUE(backend->interfaceDnsConfig(id, config).ok());
    EXPECT_FALSE(config.automatic);
    EXPECT_EQ(config.servers, "1.1.1.1,1.0.0.1");

    // A second switch still goes back to the first content.
    chosen.servers = "9.9.9.9";
    ASSERT_TRUE(backend->setInterfaceDnsConfig(id, chosen).ok());
    ASSERT_TRUE(backend->setInterfaceDnsConfig(id, ds::DnsConfig{}).ok());
    EXPECT_EQ(read(path), original);
    EXPECT_FALSE(fs::exists(path + ".tarnova-saved"));
    ASSERT_TRUE(backend->setInterfaceDnsConfig(id, ds::DnsConfig{}).ok()) << "nothing to put back is no failure";
    EXPECT_EQ(read(path), original);

    chosen.servers = "1.1.1.1\noptions debug";
    EXPECT_FALSE(backend->setInterfaceDnsConfig(id, chosen).ok()) << "a server text cannot add lines";
    EXPECT_EQ(read(path), original);
    EXPECT_EQ(backend->flushCaches().outcome, ds::FlushOutcome::unavailable);
    EXPECT_FALSE(backend->dohSupported());
}

TEST(ResolvConf, WritesThroughASymbolicLinkAndReportsAMissingFile) {
    TempDir dir;
    std::ofstream(dir.file("real.conf")) << "nameserver 10.0.0.1\n";
    fs::create_symlink(dir.file("real.conf"), dir.file("resolv.conf"));
    auto backend = ds::makeResolvConfBackend(dir.file("resolv.conf"));
    ds::DnsConfig chosen;
    chosen.automatic = false;
    chosen.servers = "1.1.1.1";
    ASSERT_TRUE(backend->setInterfaceDnsConfig({1, "eth0"}, chosen).ok());
    EXPECT_TRUE(fs::is_symlink(dir.file("resolv.conf")));
    EXPECT_EQ(read(dir.file("real.conf")), "nameserver 1.1.1.1\n");
    ASSERT_TRUE(backend->setInterfaceDnsConfig({1, "eth0"}, ds::DnsConfig{}).ok());
    EXPECT_EQ(read(dir.file("real.conf")), "nameserver 10.0.0.1\n");

    std::vector<std::string> servers;
    EXPECT_FALSE(ds::makeResolvConfBackend(dir.file("none"))->systemDnsServers(servers).ok());
}

TEST(Resolved, SetsRevertsReadsAndFlushesOverTheBus) {
    tarnova::test::PrivateBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "cannot start a private dbus-daemon";
    }
    EXPECT_FALSE(ds::resolvedAvailable(bus.address()));
    tarnova::test::FakeResolved resolved(bus.address(), {{2, {{}, {"192.168.1.1"}}}, {3, {{}, {"10.0.0.1"}}}});
    ASSERT_TRUE(resolved.ok());
    EXPECT_TRUE(ds::resolvedAvailable(bus.address()));
    auto backend = ds::makeResolvedBackend(bus.address());

    std::vector<std::string> servers;
    ASSERT_TRUE(backend->systemDnsServers(servers).ok());
    EXPECT_EQ(servers, (std::vector<std::string>{"192.168.1.1", "10.0.0.1"}));

    ds::DnsConfig chosen;
    chosen.automatic = false;
    chosen.servers = "1.1.1.1,2606:4700:4700::1111";
    ASSERT_TRUE(backend->setInterfaceDnsConfig({2, "eth0"}, chosen).ok());
    ds::DnsConfig config;
    ASSERT_TRUE(backend->interfaceDnsConfig({2, "eth0"}, config).ok());
    EXPECT_FALSE(config.automatic);
    EXPECT_EQ(config.servers, "1.1.1.1,2606:4700:4700::1111");
    ASSERT_TRUE(backend->interfaceDnsConfig({3, "eth1"}, config).ok());
    EXPECT_TRUE(config.automatic);
    ASSERT_TRUE(backend->systemDnsServers(servers).ok());
    EXPECT_EQ(servers.front(), "1.1.1.1");

    ASSERT_TRUE(backend->setInterfaceDnsConfig({2, "eth0"}, ds::DnsConfig{}).ok());
    EXPECT_TRUE(resolved.link(2).dns.empty());
    EXPECT_EQ(backend->flushCaches().outcome, ds::FlushOutcome::flushed);
    EXPECT_EQ(resolved.calls(),
              (std::vector<std::string>{"SetLinkDNS 2 1.1.1.1 2606:4700:4700::1111", "RevertLink 2", "FlushCaches"}));

    // Refusals come back as failures with the bus's reason.
    resolved.failSet(true);
    const auto refused = backend->setInterfaceDnsConfig({2, "eth0"}, chosen);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message.find("not allowed"), std::string::npos) << refused.message;
    EXPECT_FALSE(backend->interfaceDnsConfig({9, "none"}, config).ok());
    chosen.servers = "not-an-address";
    resolved.failSet(false);
    EXPECT_FALSE(backend->setInterfaceDnsConfig({2, "eth0"}, chosen).ok());
}

TEST(Resolved, UnreachableBusIsNoResolver) {
    TempDir dir;
    const std::string address = "unix:path=" + dir.file("no-bus");
    EXPECT_FALSE(ds::resolvedAvailable(address));
    auto backend = ds::makeResolvedBackend(address);
    EXPECT_EQ(backend->flushCaches().outcome, ds::FlushOutcome::unavailable);
    std::vector<std::string> servers;
    EXPECT_FALSE(backend->systemDnsServers(servers).ok());
}
