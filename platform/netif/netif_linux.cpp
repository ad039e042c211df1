#include "platform/netif/netif.h"

#include <linux/ethtool.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

namespace tarnova::platform::netif {

namespace {

namespace ip = boost::asio::ip;

// One rtnetlink socket opened on the calling thread, so it belongs to that thread's network namespace.
class Netlink {
public:
    explicit Netlink(uint32_t groups = 0) {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = groups;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Netlink() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Netlink(const Netlink&) = delete;
    Netlink& operator=(const Netlink&) = delete;

    int error() const { return error_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Sends one request and reads the answer up to NLMSG_DONE or the acknowledgement; every data message is
    // handed to `each`. Returns 0 or the errno the kernel answered with.
    int exchange(nlmsghdr* request, const std::function<void(const nlmsghdr&)>& each) {
        if (fd_ < 0) {
            return error_;
        }
        request->nlmsg_seq = ++sequence_;
        request->nlmsg_pid = 0;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
            return errno;
        }
        const bool dump = (request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            int remaining = static_cast<int>(got);
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
                 header = NLMSG_NEXT(header, remaining)) {
                if (header->nlmsg_seq != sequence_) {
                    continue;
                }
                if (header->nlmsg_type == NLMSG_DONE) {
                    return 0;
                }
                if (header->nlmsg_type == NLMSG_ERROR) {
                    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                        return EBADMSG;
                    }
                    const auto* answer = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                    return -answer->error;
                }
                each(*header);
                if (!dump) {
                    return 0;
                }
            }
        }
    }

private:
    int fd_ = -1;
    int error_ = 0;
    uint32_t sequence_ = 0;
};

// A request being built: header, fixed part, then attributes.
struct Request {
    alignas(NLMSG_ALIGNTO) char bytes[1024]{};

    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(bytes); }

    template <typename Fixed> Fixed* start(uint16_t type, uint16_t flags) {
        header()->nlmsg_len = NLMSG_LENGTH(sizeof(Fixed));
        header()->nlmsg_type = type;
        header()->nlmsg_flags = flags;
        return static_cast<Fixed*>(NLMSG_DATA(header()));
    }

    void add(uint16_t type, const void* data, std::size_t size) {
        const std::size_t at = NLMSG_ALIGN(header()->nlmsg_len);
        const std::size_t length = RTA_LENGTH(size);
        if (at + RTA_ALIGN(length) > sizeof(bytes)) {
            return;
        }
        auto* attribute = reinterpret_cast<rtattr*>(bytes + at);
        attribute->rta_type = type;
        attribute->rta_len = static_cast<unsigned short>(length);
        std::memcpy(RTA_DATA(attribute), data, size);
        header()->nlmsg_len = static_cast<uint32_t>(at + RTA_ALIGN(length));
    }
    void add_u32(uint16_t type, uint32_t value) { add(type, &value, sizeof(value)); }
};

// The attributes of one message after its fixed part, indexed by type.
template <std::size_t N> struct Attributes {
    const rtattr* by_type[N + 1]{};

    Attributes(const rtattr* first, int length) {
        for (const rtattr* a = first; RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type <= N) {
                by_type[a->rta_type] = a;
            }
        }
    }
    const rtattr* operator[](std::size_t type) const { return type <= N ? by_type[type] : nullptr; }
    std::size_t size(std::size_t type) const { return by_type[type] ? RTA_PAYLOAD(by_type[type]) : 0; }
    bool u32(std::size_t type, uint32_t& out) const {
        if (size(type) < sizeof(uint32_t)) {
            return false;
        }
        std::memcpy(&out, RTA_DATA(by_type[type]), sizeof(out));
        return true;
    }
    std::string text(std::size_t type) const {
        const std::size_t n = size(type);
        if (n == 0) {
            return {};
        }
        const char* data = static_cast<const char*>(RTA_DATA(by_type[type]));
        return std::string(data, strnlen(data, n));
    }
};

bool address_of(int family, const rtattr* attribute, uint32_t scope_id, ip::address& out) {
    if (attribute == nullptr) {
        return false;
    }
    const std::size_t size = RTA_PAYLOAD(attribute);
    if (family == AF_INET && size >= 4) {
        ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), RTA_DATA(attribute), 4);
        out = ip::address_v4(bytes);
        return true;
    }
    if (family == AF_INET6 && size >= 16) {
        ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), RTA_DATA(attribute), 16);
        out = ip::address_v6(bytes, scope_id);
        return true;
    }
    return false;
}

std::string hardware_text(const rtattr* attribute) {
    if (attribute == nullptr || RTA_PAYLOAD(attribute) == 0) {
        return {};
    }
    const auto* bytes = static_cast<const unsigned char*>(RTA_DATA(attribute));
    const std::size_t size = RTA_PAYLOAD(attribute);
    bool all_zero = true;
    std::string text;
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0) {
            text += ':';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        all_zero = all_zero && bytes[i] == 0;
    }
    // Loopback and tunnels report a hardware address of zeros; that is no address.
    return all_zero ? std::string() : text;
}

struct RawRoute {
    rtmsg head{};
    Route route;
    uint32_t protocol_attribute_oif = 0;
    std::vector<std::pair<uint16_t, std::vector<char>>> attributes; // to copy into a replacement
};

int dump_routes(Netlink& netlink, int family, std::vector<RawRoute>& out) {
    Request request;
    auto* message = request.start<rtmsg>(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP);
    message->rtm_family = static_cast<unsigned char>(family);
    return netlink.exchange(request.header(), [&](const nlmsghdr& header) {
        if (header.nlmsg_type != RTM_NEWROUTE || header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
            return;
        }
        const auto* head = static_cast<const rtmsg*>(NLMSG_DATA(&header));
        const int length = static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
        Attributes<RTA_MAX> attributes(RTM_RTA(head), length);
        uint32_t table = head->rtm_table;
        attributes.u32(RTA_TABLE, table);
        if (table != RT_TABLE_MAIN || head->rtm_type != RTN_UNICAST) {
            return;
        }
        RawRoute raw;
        raw.head = *head;
        raw.route.table = table;
        raw.route.prefix_length = head->rtm_dst_len;
        attributes.u32(RTA_OIF, raw.route.index);
        attributes.u32(RTA_PRIORITY, raw.route.metric);
        if (!address_of(head->rtm_family, attributes[RTA_DST], 0, raw.route.destination)) {
            raw.route.destination =
                head->rtm_family == AF_INET6 ? ip::address(ip::address_v6()) : ip::address(ip::address_v4());
        }
        if (!address_of(head->rtm_family, attributes[RTA_GATEWAY], 0, raw.route.gateway)) {
            raw.route.gateway =
                head->rtm_family == AF_INET6 ? ip::address(ip::address_v6()) : ip::address(ip::address_v4());
        }
        for (const uint16_t type : {RTA_DST, RTA_GATEWAY, RTA_OIF, RTA_PREFSRC, RTA_TABLE}) {
            if (const rtattr* a = attributes[type]) {
                const char* data = static_cast<const char*>(RTA_DATA(a));
                raw.attributes.emplace_back(type, std::vector<char>(data, data + RTA_PAYLOAD(a)));
            }
        }
        out.push_back(std::move(raw));
    });
}

class LinuxBackend final : public Backend {
public:
    explicit LinuxBackend(std::filesystem::path sysfs) : sysfs_(std::move(sysfs)) {}

    int links(std::vector<Link>& out) override {
        out.clear();
        Netlink netlink;
        Request request;
        auto* info = request.start<ifinfomsg>(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP);
        info->ifi_family = AF_UNSPEC;
        int error = netlink.exchange(request.header(), [&](const nlmsghdr& header) {
            if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
                return;
            }
            const auto* head = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
            Attributes<IFLA_MAX> attributes(IFLA_RTA(head),
                                            static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg))));
            Link link;
            link.index = static_cast<uint32_t>(head->ifi_index);
            link.flags = head->ifi_flags;
            link.up = (head->ifi_flags & IFF_UP) != 0;
            link.running = (head->ifi_flags & IFF_RUNNING) != 0;
            link.loopback = (head->ifi_flags & IFF_LOOPBACK) != 0;
            link.name = attributes.text(IFLA_IFNAME);
            link.alias = attributes.text(IFLA_IFALIAS);
            link.hardware_address = hardware_text(attributes[IFLA_ADDRESS]);
            out.push_back(std::move(link));
        });
        if (error != 0) {
            return error;
        }
        Request addresses;
        auto* address_request = addresses.start<ifaddrmsg>(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP);
        address_request->ifa_family = AF_UNSPEC;
        return netlink.exchange(addresses.header(), [&](const nlmsghdr& header) {
            if (header.nlmsg_type != RTM_NEWADDR || header.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
                return;
            }
            const auto* head = static_cast<const ifaddrmsg*>(NLMSG_DATA(&header));
            Attributes<IFA_MAX> attributes(IFA_RTA(head),
                                           static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof(ifaddrmsg))));
            uint32_t flags = head->ifa_flags;
            attributes.u32(IFA_FLAGS, flags);
            const uint32_t scope_id = head->ifa_scope == RT_SCOPE_LINK ? head->ifa_index : 0;
            InterfaceAddress entry;
            // IFA_LOCAL is the own address on point-to-point links; IFA_ADDRESS elsewhere.
            if (!address_of(head->ifa_family, attributes[IFA_LOCAL], scope_id, entry.address) &&
                !address_of(head->ifa_family, attributes[IFA_ADDRESS], scope_id, entry.address)) {
                return;
            }
            entry.prefix_length = head->ifa_prefixlen;
            entry.temporary = head->ifa_family == AF_INET6 && (flags & IFA_F_TEMPORARY) != 0;
            for (Link& link : out) {
                if (link.index == head->ifa_index) {
                    link.addresses.push_back(entry);
                    break;
                }
            }
        });
    }

    int routes(std::vector<Route>& out) override {
        out.clear();
        Netlink netlink;
        std::vector<RawRoute> raw;
        int error = dump_routes(netlink, AF_INET, raw);
        if (error == 0) {
            error = dump_routes(netlink, AF_INET6, raw);
        }
        for (auto& r : raw) {
            out.push_back(r.route);
        }
        return error;
    }

    int ipv4_metrics(std::map<uint32_t, uint32_t>& out) override {
        out.clear();
        Netlink netlink;
        std::vector<RawRoute> raw;
        const int error = dump_routes(netlink, AF_INET, raw);
        if (error != 0) {
            return error;
        }
        for (const auto& r : raw) {
            if (r.route.prefix_length != 0 || r.route.index == 0) {
                continue;
            }
            auto [at, inserted] = out.emplace(r.route.index, r.route.metric);
            if (!inserted && r.route.metric < at->second) {
                at->second = r.route.metric;
            }
        }
        return 0;
    }

    int set_interface_metric(int family, uint32_t index, uint32_t metric) override {
        if (family != AF_INET && family != AF_INET6) {
            return EAFNOSUPPORT;
        }
        Netlink netlink;
        if (!link_exists(netlink, index)) {
            return ENODEV;
        }
        std::vector<RawRoute> raw;
        if (const int error = dump_routes(netlink, family, raw); error != 0) {
            return error;
        }
        for (const auto& r : raw) {
            if (r.route.prefix_length != 0 || r.route.index != index || r.route.metric == metric) {
                continue;
            }
            // Linux keys routes by prefix and metric: the new route goes in before the old one goes, so the
            // interface is never without its default route.
            Request add;
            auto* message = add.start<rtmsg>(RTM_NEWROUTE, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
            *message = r.head;
            for (const auto& [type, bytes] : r.attributes) {
                add.add(type, bytes.data(), bytes.size());
            }
            add.add_u32(RTA_PRIORITY, metric);
            int error = netlink.exchange(add.header(), [](const nlmsghdr&) {});
            if (error != 0 && error != EEXIST) {
                return error;
            }
            Request remove;
            auto* old = remove.start<rtmsg>(RTM_DELROUTE, NLM_F_REQUEST | NLM_F_ACK);
            *old = r.head;
            for (const auto& [type, bytes] : r.attributes) {
                remove.add(type, bytes.data(), bytes.size());
            }
            remove.add_u32(RTA_PRIORITY, r.route.metric);
            error = netlink.exchange(remove.header(), [](const nlmsghdr&) {});
            if (error != 0 && error != ESRCH) {
                return error;
            }
        }
        return 0;
    }

    int set_link_up(uint32_t index, bool up) override {
        Netlink netlink;
        Request request;
        auto* info = request.start<ifinfomsg>(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
        info->ifi_family = AF_UNSPEC;
        info->ifi_index = static_cast<int>(index);
        info->ifi_change = IFF_UP;
        info->ifi_flags = up ? IFF_UP : 0;
        if (index == 0) {
            return ENODEV;
        }
        return netlink.exchange(request.header(), [](const nlmsghdr&) {});
    }

    int driver_name(uint32_t index, std::string& out) override {
        char name[IF_NAMESIZE]{};
        if (!interface_name(index, name)) {
            return ENODEV;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return errno;
        }
        ethtool_drvinfo info{};
        info.cmd = ETHTOOL_GDRVINFO;
        ifreq request{};
        std::memcpy(request.ifr_name, name, IF_NAMESIZE);
        request.ifr_data = reinterpret_cast<char*>(&info);
        const int result = ::ioctl(fd, SIOCETHTOOL, &request);
        const int error = result == 0 ? 0 : errno;
        ::close(fd);
        if (error == 0) {
            out.assign(info.driver, strnlen(info.driver, sizeof(info.driver)));
        }
        return error;
    }

    int physical_adapters(std::vector<PhysicalAdapter>& out) override { return read_physical_adapters(sysfs_, out); }

    // Without a network manager to ask, nothing on this system renews a lease on behalf of the program, and
    // the program never starts a DHCP client itself.
    int renew_addresses(uint32_t) override { return ENOTSUP; }

    std::map<uint32_t, Connectivity> system_connectivity() override { return {}; }

    int open_changes() override {
        Netlink netlink(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
        if (netlink.error() != 0) {
            errno = netlink.error();
            return -1;
        }
        return netlink.release();
    }

    int drain_changes(int fd) override {
        int events = 0;
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0) {
                // ENOBUFS: the kernel dropped events because we were slow; that is a change as well.
                if (errno == ENOBUFS) {
                    ++events;
                    continue;
                }
                if (errno == EINTR) {
                    continue;
                }
                return events;
            }
            if (got == 0) {
                return events;
            }
            int remaining = static_cast<int>(got);
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
                 header = NLMSG_NEXT(header, remaining)) {
                ++events;
            }
        }
    }

    void close_changes(int fd) override {
        if (fd >= 0) {
            ::close(fd);
        }
    }

private:
    static bool link_exists(Netlink& netlink, uint32_t index) {
        if (index == 0) {
            return false;
        }
        Request request;
        auto* info = request.start<ifinfomsg>(RTM_GETLINK, NLM_F_REQUEST);
        info->ifi_family = AF_UNSPEC;
        info->ifi_index = static_cast<int>(index);
        bool found = false;
        const int error = netlink.exchange(request.header(),
                                           [&](const nlmsghdr& header) { found = header.nlmsg_type == RTM_NEWLINK; });
        return error == 0 && found;
    }

    static bool interface_name(uint32_t index, char (&name)[IF_NAMESIZE]) {
        Netlink netlink;
        Request request;
        auto* info = request.start<ifinfomsg>(RTM_GETLINK, NLM_F_REQUEST);
        info->ifi_family = AF_UNSPEC;
        info->ifi_index = static_cast<int>(index);
        bool found = false;
        netlink.exchange(request.header(), [&](const nlmsghdr& header) {
            if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
                return;
            }
            const auto* head = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
            Attributes<IFLA_MAX> attributes(IFLA_RTA(head),
                                            static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg))));
            const std::string text = attributes.text(IFLA_IFNAME);
            if (!text.empty() && text.size() < IF_NAMESIZE) {
                std::memcpy(name, text.c_str(), text.size() + 1);
                found = true;
            }
        });
        return found;
    }

    std::filesystem::path sysfs_;
};

std::string read_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

} // namespace

std::shared_ptr<Backend> linux_backend(std::filesystem::path sysfs) {
    return std::make_shared<LinuxBackend>(std::move(sysfs));
}

bool prefix_contains(const ip::address& prefix, uint8_t prefix_length, const ip::address& address) {
    if (prefix.is_v4() != address.is_v4()) {
        return false;
    }
    if (prefix.is_v4()) {
        if (prefix_length > 32) {
            return false;
        }
        if (prefix_length == 0) {
            return true;
        }
        const uint32_t mask = prefix_length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix_length);
        return (prefix.to_v4().to_uint() & mask) == (address.to_v4().to_uint() & mask);
    }
    if (prefix_length > 128) {
        return false;
    }
    const auto a = prefix.to_v6().to_bytes();
    const auto b = address.to_v6().to_bytes();
    const std::size_t whole = prefix_length / 8;
    if (std::memcmp(a.data(), b.data(), whole) != 0) {
        return false;
    }
    const unsigned bits = prefix_length % 8;
    if (bits == 0) {
        return true;
    }
    const auto mask = static_cast<uint8_t>(0xFF << (8 - bits));
    return (a[whole] & mask) == (b[whole] & mask);
}

int read_physical_adapters(const std::filesystem::path& sysfs, std::vector<PhysicalAdapter>& out) {
    out.clear();
    std::error_code error;
    std::filesystem::directory_iterator entries(sysfs / "class" / "net", error);
    if (error) {
        return error.value();
    }
    for (const auto& entry : entries) {
        const auto folder = entry.path();
        // Only adapters that sit on a bus have a device link; virtual ones (veth, bridges, tunnels) do not.
        if (!std::filesystem::exists(folder / "device", error)) {
            continue;
        }
        PhysicalAdapter adapter;
        const std::string index_text = read_line(folder / "ifindex");
        char* end = nullptr;
        const unsigned long index = std::strtoul(index_text.c_str(), &end, 10);
        if (index_text.empty() || *end != '\0' || index == 0 || index > 0xFFFFFFFFul) {
            continue;
        }
        adapter.index = static_cast<uint32_t>(index);
        adapter.device_id = std::to_string(adapter.index);
        adapter.mac_address = read_line(folder / "address");
        std::string driver;
        std::filesystem::path driver_link = std::filesystem::read_symlink(folder / "device" / "driver", error);
        if (!error) {
            driver = driver_link.filename().string();
        }
        const std::string vendor = read_line(folder / "device" / "vendor");
        const std::string device = read_line(folder / "device" / "device");
        adapter.product_name = driver;
        if (!vendor.empty() && !device.empty()) {
            adapter.product_name += (driver.empty() ? "" : " ") + vendor + ":" + device;
        }
        out.push_back(std::move(adapter));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return 0;
}

} // namespace tarnova::platform::netif
