#include "platform/netif/netif.h"
#include "platform/netif/netif_simulated.h"

#include "platform/icmp/netns.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace tarnova::platform::netif;
namespace ip = boost::asio::ip;

// Runs shell lines inside the calling thread's namespace (a forked child keeps it).
void sh(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

#define RUN_IN_NETNS(...)                                                                                              \
    do {                                                                                                               \
        const std::string failure = tarnova::test::run_in_new_netns({}, [&] { __VA_ARGS__; });                         \
        if (!failure.empty()) {                                                                                        \
            GTEST_SKIP() << failure;                                                                                   \
        }                                                                                                              \
    } while (false)

const Link* find_link(const std::vector<Link>& links, const std::string& name) {
    for (const Link& l : links) {
        if (l.name == name) {
            return &l;
        }
    }
    return nullptr;
}

std::vector<Route> default_routes(Backend& backend, uint32_t index, bool v4) {
    std::vector<Route> all;
    EXPECT_EQ(backend.routes(all), 0);
    std::vector<Route> out;
    for (const Route& r : all) {
        if (r.index == index && r.prefix_length == 0 && r.destination.is_v4() == v4) {
            out.push_back(r);
        }
    }
    return out;
}

// A veth pair whose first end carries the addresses; the peer end only gives it a carrier.
void add_veth(const std::string& name, const std::string& v4, const std::string& v6) {
    sh("ip link add " + name + " type veth peer name " + name + "p");
    sh("ip link set " + name + "p up");
    sh("ip link set " + name + " up");
    if (!v4.empty()) {
        sh("ip addr add " + v4 + " dev " + name);
    }
    if (!v6.empty()) {
        sh("ip -6 addr add " + v6 + " dev " + name + " nodad");
    }
}

TEST(NetifLinux, ListsLinksWithAddressesAndHardwareAddresses) {
    RUN_IN_NETNS({
        add_veth("wan0", "10.1.0.2/24", "2001:db8:1::2/64");
        sh("ip link set wan0 alias 'Home fibre'");
        auto backend = linux_backend();
        std::vector<Link> links;
        ASSERT_EQ(backend->links(links), 0);

        const Link* lo = find_link(links, "lo");
        ASSERT_NE(lo, nullptr);
        EXPECT_TRUE(lo->loopback);
        EXPECT_TRUE(lo->hardware_address.empty());

        const Link* wan = find_link(links, "wan0");
        ASSERT_NE(wan, nullptr);
        EXPECT_EQ(wan->display_name(), "Home fibre");
        EXPECT_TRUE(wan->up);
        EXPECT_FALSE(wan->loopback);
        EXPECT_EQ(wan->hardware_address.size(), 17u);
        bool v4 = false, v6 = false, link_local = false;
        for (const auto& a : wan->addresses) {
            v4 = v4 || (a.address == ip::make_address("10.1.0.2") && a.prefix_length == 24);
            v6 = v6 || (a.address == ip::make_address("2001:db8:1::2") && a.prefix_length == 64 && !a.temporary);
            if (a.address.is_v6() && a.address.to_v6().is_link_local()) {
                link_local = true;
                EXPECT_EQ(a.address.to_v6().scope_id(), wan->index);
            }
        }
        EXPECT_TRUE(v4);
        EXPECT_TRUE(v6);
        (void)link_local; // present only once the kernel has configured it; its scope is checked when it is

        std::string driver;
        EXPECT_EQ(backend->driver_name(wan->index, driver), 0);
        EXPECT_EQ(driver, "veth");
        EXPECT_EQ(backend->driver_name(99999, driver), ENODEV);
    });
}

TEST(NetifLinux, DefaultRouteMetricIsReplacedPerFamilyAndOnlyForThatInterface) {
    RUN_IN_NETNS({
        add_veth("wan0", "10.1.0.2/24", "2001:db8:1::2/64");
        add_veth("wan1", "10.2.0.2/24", "");
        sh("ip route add default via 10.1.0.1 dev wan0 metric 5");
        sh("ip -6 route add default via 2001:db8:1::1 dev wan0 metric 7");
        sh("ip route add default via 10.2.0.1 dev wan1 metric 30");
        sh("ip route add 8.0.0.0/8 via 10.2.0.1 dev wan1");
        auto backend = linux_backend();
        const uint32_t wan0 = if_nametoindex("wan0");
        const uint32_t wan1 = if_nametoindex("wan1");

        std::map<uint32_t, uint32_t> metrics;
        ASSERT_EQ(backend->ipv4_metrics(metrics), 0);
        EXPECT_EQ(metrics, (std::map<uint32_t, uint32_t>{{wan0, 5}, {wan1, 30}}));

        ASSERT_EQ(backend->set_interface_metric(AF_INET, wan0, 10), 0);
        ASSERT_EQ(backend->set_interface_metric(AF_INET6, wan0, 10), 0);
        ASSERT_EQ(backend->set_interface_metric(AF_INET, wan1, 11), 0);
        // wan1 has no IPv6 default route: nothing to change, and that is no failure.
        ASSERT_EQ(backend->set_interface_metric(AF_INET6, wan1, 11), 0);

        auto v4 = default_routes(*backend, wan0, true);
        ASSERT_EQ(v4.size(), 1u);
        EXPECT_EQ(v4[0].metric, 10u);
        EXPECT_EQ(v4[0].gateway, ip::make_address("10.1.0.1"));
        auto v6 = default_routes(*backend, wan0, false);
        ASSERT_EQ(v6.size(), 1u);
        EXPECT_EQ(v6[0].metric, 10u);
        auto other = default_routes(*backend, wan1, true);
        ASSERT_EQ(other.size(), 1u);
        EXPECT_EQ(other[0].metric, 11u);
        EXPECT_TRUE(default_routes(*backend, wan1, false).empty());

        // The narrower route of wan1 is no default route and keeps its metric.
        std::vector<Route> all;
        ASSERT_EQ(backend->routes(all), 0);
        bool narrow = false;
        for (const Route& r : all) {
            if (r.prefix_length == 8 && r.destination == ip::make_address("8.0.0.0")) {
                narrow = r.index == wan1 && r.metric == 0;
            }
        }
        EXPECT_TRUE(narrow);

        ASSERT_EQ(backend->ipv4_metrics(metrics), 0);
        EXPECT_EQ(metrics, (std::map<uint32_t, uint32_t>{{wan0, 10}, {wan1, 11}}));
    });
}

TEST(NetifLinux, MissingInterfaceFailsAndChangesNothing) {
    RUN_IN_NETNS({
        add_veth("wan0", "10.1.0.2/24", "");
        sh("ip route add default via 10.1.0.1 dev wan0 metric 5");
        auto backend = linux_backend();
        std::vector<Route> before, after;
        ASSERT_EQ(backend->routes(before), 0);
        EXPECT_EQ(backend->set_interface_metric(AF_INET, 4242, 10), ENODEV);
        EXPECT_EQ(backend->set_link_up(4242, false), ENODEV);
        EXPECT_EQ(backend->set_interface_metric(AF_PACKET, if_nametoindex("wan0"), 10), EAFNOSUPPORT);
        ASSERT_EQ(backend->routes(after), 0);
        ASSERT_EQ(before.size(), after.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(before[i].metric, after[i].metric);
        }
    });
}

TEST(NetifLinux, LinkGoesDownAndUpByIndexAndChangesAreReported) {
    RUN_IN_NETNS({
        add_veth("wan0", "10.1.0.2/24", "");
        auto backend = linux_backend();
        const int changes = backend->open_changes();
        ASSERT_GE(changes, 0);
        const uint32_t index = if_nametoindex("wan0");

        ASSERT_EQ(backend->set_link_up(index, false), 0);
        std::vector<Link> links;
        ASSERT_EQ(backend->links(links), 0);
        EXPECT_FALSE(find_link(links, "wan0")->up);

        pollfd readable{changes, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 2000), 1);
        EXPECT_GT(backend->drain_changes(changes), 0);
        EXPECT_EQ(backend->drain_changes(changes), 0);

        ASSERT_EQ(backend->set_link_up(index, true), 0);
        ASSERT_EQ(backend->links(links), 0);
        EXPECT_TRUE(find_link(links, "wan0")->up);
        backend->close_changes(changes);
    });
}

TEST(NetifPrefix, ContainsFollowsPrefixLengthAndFamily) {
    struct Row {
        const char* prefix;
        int length;
        const char* address;
        bool contains;
    } rows[] = {
        {"0.0.0.0", 0, "8.8.8.8", true},
        {"8.0.0.0", 8, "8.8.8.8", true},
        {"10.0.0.0", 8, "8.8.8.8", false},
        {"8.8.8.8", 32, "8.8.8.8", true},
        {"8.8.8.8", 33, "8.8.8.8", false},
        {"::", 0, "2001:4860:4860::8888", true},
        {"2000::", 3, "2001:4860:4860::8888", true},
        {"2001:4860::", 32, "2606:4700:4700::1111", false},
        // A length of 12 compares the first byte whole and the top four bits of the second.
        {"2000::", 12, "200f::1", true},
        {"2000::", 12, "2010::1", false},
        {"::", 129, "::1", false},
        {"0.0.0.0", 0, "::1", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(prefix_contains(ip::make_address(row.prefix), static_cast<uint8_t>(row.length),
                                  ip::make_address(row.address)),
                  row.contains)
            << row.prefix << "/" << row.length << " " << row.address;
    }
}

TEST(NetifPhysical, OnlyEntriesOnABusAreListedByIndex) {
    const auto root = std::filesystem::temp_directory_path() / ("netif_sysfs_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text << "\n";
    };
    const auto net = root / "class" / "net";
    write(net / "enp3s0" / "ifindex", "3");
    write(net / "enp3s0" / "address", "00:11:22:33:44:55");
    write(root / "devices" / "pci0" / "vendor", "0x8086");
    write(root / "devices" / "pci0" / "device", "0x15b8");
    std::filesystem::create_directories(root / "drivers" / "e1000e");
    std::filesystem::create_directory_symlink(root / "devices" / "pci0", net / "enp3s0" / "device");
    std::filesystem::create_directory_symlink(root / "drivers" / "e1000e", root / "devices" / "pci0" / "driver");
    write(net / "wlan0" / "ifindex", "2");
    write(net / "wlan0" / "address", "aa:bb:cc:dd:ee:ff");
    std::filesystem::create_directories(root / "devices" / "usb1");
    std::filesystem::create_directory_symlink(root / "devices" / "usb1", net / "wlan0" / "device");
    write(net / "veth0" / "ifindex", "7"); // virtual: no device link
    write(net / "broken" / "ifindex", "x");
    std::filesystem::create_directory_symlink(root / "devices" / "usb1", net / "broken" / "device");

    std::vector<PhysicalAdapter> adapters;
    ASSERT_EQ(read_physical_adapters(root, adapters), 0);
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].device_id, "2");
    EXPECT_EQ(adapters[0].mac_address, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(adapters[0].product_name, "");
    EXPECT_EQ(adapters[1].device_id, "3");
    EXPECT_EQ(adapters[1].product_name, "e1000e 0x8086:0x15b8");
    EXPECT_EQ(adapters[1].mac_address, "00:11:22:33:44:55");

    EXPECT_NE(read_physical_adapters(root / "missing", adapters), 0);
    EXPECT_TRUE(adapters.empty());
    std::filesystem::remove_all(root);
}

TEST(NetifSimulated, MetricsFollowDefaultRoutesAndEveryChangeIsSignalled) {
    SimulatedBackend backend;
    Link a;
    a.index = 4;
    a.name = "a";
    backend.set_links({a});
    backend.set_routes({{4, ip::make_address("0.0.0.0"), 0, ip::make_address("10.0.0.1"), 50, 254},
                        {4, ip::make_address("::"), 0, ip::make_address("fe80::1"), 60, 254}});
    const int fd = backend.open_changes();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(backend.drain_changes(fd), 0);

    std::map<uint32_t, uint32_t> metrics;
    ASSERT_EQ(backend.ipv4_metrics(metrics), 0);
    EXPECT_EQ(metrics, (std::map<uint32_t, uint32_t>{{4, 50}}));
    ASSERT_EQ(backend.set_interface_metric(AF_INET, 4, 10), 0);
    EXPECT_EQ(backend.drain_changes(fd), 1);
    EXPECT_EQ(backend.current_routes()[1].metric, 60u);
    EXPECT_EQ(backend.set_interface_metric(AF_INET, 5, 10), ENODEV);
    backend.fail_metric_for(4, EPERM);
    EXPECT_EQ(backend.set_interface_metric(AF_INET6, 4, 10), EPERM);
    EXPECT_EQ(backend.current_routes()[1].metric, 60u);

    backend.notify(3);
    EXPECT_EQ(backend.drain_changes(fd), 3);
    EXPECT_EQ(backend.renew_addresses(4), 0);
    EXPECT_EQ(backend.renew_addresses(9), ENODEV);
    EXPECT_EQ(backend.renewed(), std::vector<uint32_t>{4});
    backend.close_changes(fd);
}

} // namespace
