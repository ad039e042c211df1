#pragma once

// The machine's network interfaces as the interfaces model needs them: links with their addresses, the routes
// that decide which interface reaches the internet, interface metrics (on Linux: the metric of an interface's
// default route), link state by index, physical adapters, the system's own per-interface connectivity verdict
// and a stream of change events. One interface, a Linux backend over rtnetlink, sysfs and ethtool, and a
// simulated backend that keeps the same state in memory.
//
// The Linux backend opens a fresh netlink socket for each call, on the calling thread, so that a caller that
// runs inside a network namespace sees (and changes) that namespace only.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnova::platform::netif {

struct InterfaceAddress {
    boost::asio::ip::address address; // IPv6 addresses carry the scope id of link-local ones
    uint8_t prefix_length = 0;
    bool temporary = false; // a privacy (random) IPv6 address
};

struct Link {
    uint32_t index = 0;
    std::string name;             // the kernel's interface name
    std::string alias;            // the human-readable label, empty when none is set
    std::string hardware_address; // "aa:bb:cc:dd:ee:ff"; empty for links without one
    bool up = false;              // administratively up
    bool running = false;         // up with carrier
    bool loopback = false;
    uint32_t flags = 0; // the kernel's IFF_* bits
    std::vector<InterfaceAddress> addresses;

    // The alias when there is one, else the interface name.
    const std::string& display_name() const { return alias.empty() ? name : alias; }
};

struct Route {
    uint32_t index = 0; // outgoing interface
    boost::asio::ip::address destination;
    uint8_t prefix_length = 0;
    boost::asio::ip::address gateway; // unspecified when the route has none
    uint32_t metric = 0;
    uint32_t table = 0;
};

// The system's own view of whether an interface reaches the internet over each family.
struct Connectivity {
    bool ipv4 = false;
    bool ipv6 = false;
};

struct PhysicalAdapter {
    uint32_t index = 0;
    std::string device_id;    // the interface index in decimal: adapters are always named by index
    std::string product_name; // driver, and vendor:device ids when the bus gives them
    std::string mac_address;
};

// Results carry 0 or an errno value.
class Backend {
public:
    virtual ~Backend() = default;

    virtual int links(std::vector<Link>& out) = 0;
    // Routes of the main table, both families.
    virtual int routes(std::vector<Route>& out) = 0;
    // The metric of each interface's IPv4 default route (the lowest when it has several); interfaces
    // without one are absent.
    virtual int ipv4_metrics(std::map<uint32_t, uint32_t>& out) = 0;
    // Replaces the interface's default routes of the family (AF_INET or AF_INET6) by the same routes with
    // the new metric. An interface without a default route of that family has nothing to change: 0.
    // ENODEV when no such interface exists.
    virtual int set_interface_metric(int family, uint32_t index, uint32_t metric) = 0;
    virtual int set_link_up(uint32_t index, bool up) = 0;
    // The name of the driver behind the interface ("veth", "e1000e", ...).
    virtual int driver_name(uint32_t index, std::string& out) = 0;
    virtual int physical_adapters(std::vector<PhysicalAdapter>& out) = 0;
    // Asks the system to renew the interface's addresses; ENOTSUP where nothing on this system can.
    virtual int renew_addresses(uint32_t index) = 0;
    // The system's per-interface connectivity; empty where the system gives none (then the caller probes).
    virtual std::map<uint32_t, Connectivity> system_connectivity() = 0;

    // A descriptor that becomes readable when links, addresses or routes change; -1 on failure (errno set).
    // The caller drains it with drain_changes and closes it with close_changes.
    virtual int open_changes() = 0;
    // Reads what is pending without blocking; returns how many change events were read.
    virtual int drain_changes(int fd) = 0;
    virtual void close_changes(int fd) = 0;
};

// The Linux backend. `sysfs` is where /sys/class/net lives (tests point it at a fixture).
std::shared_ptr<Backend> linux_backend(std::filesystem::path sysfs = "/sys");

// Whether the text of a route prefix of that family contains the address: prefix length 0 contains
// everything; a length beyond the family's width contains nothing.
bool prefix_contains(const boost::asio::ip::address& prefix, uint8_t prefix_length,
                     const boost::asio::ip::address& address);

// Physical adapters under a sysfs root: those class/net entries with a `device` link, in index order.
int read_physical_adapters(const std::filesystem::path& sysfs, std::vector<PhysicalAdapter>& out);

} // namespace tarnova::platform::netif
