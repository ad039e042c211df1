// Checksums and keys against packets the kernel itself built: a TUN device in a private network namespace
// receives what the stack sends, with checksums filled in by software (the device offers no offload).

#include "interception/connection_info.h"
#include "interception/packet_headers.h"

#include "netns_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace tarnova;

namespace {

struct in6_ifreq_compat {
    in6_addr addr;
    uint32_t prefixlen;
    int ifindex;
};

struct Captured {
    std::vector<uint8_t> bytes;
    PacketHeaders headers() {
        PacketHeaders h;
        ((bytes[0] >> 4) == 4 ? h.ipv4 : h.ipv6) = bytes.data();
        return h;
    }
};

class TunNamespace {
public:
    bool open(std::string& why) {
        fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            why = "no /dev/net/tun";
            return false;
        }
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "tnvk0");
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
            why = std::string("TUNSETIFF: ") + std::strerror(errno);
            return false;
        }
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "10.99.0.1", &a.sin_addr);
        std::memcpy(&ifr.ifr_addr, &a, sizeof(a));
        bool ok = ioctl(s, SIOCSIFADDR, &ifr) == 0;
        inet_pton(AF_INET, "255.255.255.0", &a.sin_addr);
        std::memcpy(&ifr.ifr_netmask, &a, sizeof(a));
        ok = ok && ioctl(s, SIOCSIFNETMASK, &ifr) == 0;
        ok = ok && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
        ok = ok && ioctl(s, SIOCGIFINDEX, &ifr) == 0;
        ::close(s);
        if (!ok) {
            why = std::string("configuring the TUN device: ") + std::strerror(errno);
            return false;
        }
        const int s6 = socket(AF_INET6, SOCK_DGRAM, 0);
        in6_ifreq_compat r{};
        inet_pton(AF_INET6, "fd00:99::1", &r.addr);
        r.prefixlen = 64;
        r.ifindex = ifr.ifr_ifindex;
        has_ipv6 = s6 >= 0 && ioctl(s6, SIOCSIFADDR, &r) == 0;
        if (s6 >= 0) {
            ::close(s6);
        }
        return true;
    }
    ~TunNamespace() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // The first packet of that protocol towards that destination port, skipping what else the stack sends.
    bool capture(uint8_t protocol, uint16_t port, Captured& out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            std::vector<uint8_t> buffer(2048);
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n <= 0) {
                continue;
            }
            buffer.resize(size_t(n));
            Captured c{buffer};
            PacketHeaders h = c.headers();
            uint8_t* transport = nullptr;
            uint8_t proto = 0;
            if (h.ipv4) {
                proto = buffer[9];
                transport = buffer.data() + ipv4HeaderLength(buffer.data());
            } else {
                const UpperLayerHeader upper = ipv6NextHeader(buffer.data(), buffer.size());
                proto = upper.protocol;
                transport = upper.header;
            }
            if (proto == protocol && transport && (transport[2] << 8 | transport[3]) == port) {
                out = std::move(c);
                return true;
            }
        }
        return false;
    }

    int fd = -1;
    bool has_ipv6 = false;
};

void sendUdp(int family, const char* from, const char* to, uint16_t port, size_t size) {
    const int s = socket(family, SOCK_DGRAM, 0);
    std::vector<char> payload(size);
    for (size_t i = 0; i < size; ++i) {
        payload[i] = char(i * 31 + 7);
    }
    if (family == AF_INET) {
        sockaddr_in local{}, a{};
        local.sin_family = a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        local.sin_port = htons(5555);
        bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        inet_pton(AF_INET, to, &a.sin_addr);
        a.sin_port = htons(port);
        sendto(s, payload.data(), size, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, to, &a.sin6_addr);
        a.sin6_port = htons(port);
        // A new IPv6 address becomes usable a moment after it is added (the address work runs later).
        for (int attempt = 0;; ++attempt) {
            if (sendto(s, payload.data(), size, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) >= 0) {
                break;
            }
            if (errno != EADDRNOTAVAIL || attempt == 200) {
                ADD_FAILURE() << "sendto: " << std::strerror(errno);
                break;
            }
            usleep(10000);
        }
    }
    ::close(s);
}

int startTcp(int family, const char* to, uint16_t port) {
    // Called after a datagram of the same family went out, so the source address is usable.
    const int s = socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, to, &a.sin_addr);
        a.sin_port = htons(port);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, to, &a.sin6_addr);
        a.sin6_port = htons(port);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    return s;
}

uint16_t field(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Recomputes every checksum of the kernel's packet from scratch and compares; then checks that the reply
// (addresses and ports swapped) gives the same key, and that the frame-level recalculation agrees.
void checkPacket(Captured packet, uint8_t protocol) {
    SCOPED_TRACE(protocol == 6 ? "TCP" : "UDP");
    PacketHeaders h = packet.headers();
    uint8_t* transport = h.ipv4 ? packet.bytes.data() + ipv4HeaderLength(h.ipv4)
                                : ipv6NextHeader(packet.bytes.data(), packet.bytes.size()).header;
    ASSERT_NE(transport, nullptr);
    const size_t checksum_at = protocol == 6 ? 16 : 6;
    const uint16_t kernel_transport = field(transport + checksum_at);
    const uint16_t kernel_ip = h.ipv4 ? field(h.ipv4 + 10) : 0;
    std::memset(transport + checksum_at, 0xAB, 2);
    if (h.ipv4) {
        std::memset(h.ipv4 + 10, 0xCD, 2);
        if (protocol == 6) {
            recomputeIpv4TcpChecksums(h.ipv4, transport);
        } else {
            ipv4UdpChecksum(h.ipv4, transport);
            ipv4HeaderChecksum(h.ipv4);
        }
        EXPECT_EQ(field(h.ipv4 + 10), kernel_ip);
    } else if (protocol == 6) {
        ipv6TcpChecksum(h.ipv6, transport);
    } else {
        ipv6UdpChecksum(h.ipv6, transport);
    }
    EXPECT_EQ(field(transport + checksum_at), kernel_transport);

    const ConnectionInfo out = protocol == 6 ? ConnectionInfo::fromTcpHeaders(1, h, transport)
                                             : ConnectionInfo::fromUdpHeaders(1, h, transport);
    Captured reply = packet;
    PacketHeaders rh = reply.headers();
    swapPacketAddresses(rh);
    uint8_t* rt = reply.bytes.data() + (transport - packet.bytes.data());
    std::swap_ranges(rt, rt + 2, rt + 2);
    const ConnectionInfo in =
        protocol == 6 ? ConnectionInfo::fromTcpHeaders(0, rh, rt) : ConnectionInfo::fromUdpHeaders(0, rh, rt);
    EXPECT_EQ(out, in) << out.toString() << " / " << in.toString();
    EXPECT_EQ(out.hash(), in.hash());

    std::vector<uint8_t> frame(14 + packet.bytes.size(), 0);
    frame[12] = h.ipv4 ? 0x08 : 0x86;
    frame[13] = h.ipv4 ? 0x00 : 0xDD;
    std::memcpy(frame.data() + 14, packet.bytes.data(), packet.bytes.size());
    std::memset(frame.data() + 14 + (transport - packet.bytes.data()) + checksum_at, 0, 2);
    ASSERT_TRUE(protocol == 6 ? recalculate_tcp_checksums(frame.data(), frame.size())
                              : recalculate_udp_checksums(frame.data(), frame.size()));
    EXPECT_EQ(field(frame.data() + 14 + (transport - packet.bytes.data()) + checksum_at), kernel_transport);
}

TEST(KernelFramesNamespace, ChecksumsAndKeysMatchWhatTheStackSent) {
    TARNOVA_IN_NAMESPACE([] {
        TunNamespace tun;
        std::string why;
        if (!tun.open(why)) {
            ADD_FAILURE() << why;
            return;
        }
        // Odd and even payload sizes, so that the trailing-byte rule is exercised by the kernel's own sums.
        for (size_t size : {37u, 200u}) {
            sendUdp(AF_INET, "10.99.0.1", "10.99.0.2", 7777, size);
            Captured udp;
            ASSERT_TRUE(tun.capture(17, 7777, udp)) << "no IPv4 datagram";
            EXPECT_EQ(udpPayloadLength(udp.bytes.data() + 20), size);
            checkPacket(udp, 17);
        }
        const int tcp = startTcp(AF_INET, "10.99.0.2", 8080);
        Captured syn;
        ASSERT_TRUE(tun.capture(6, 8080, syn)) << "no IPv4 SYN";
        checkPacket(syn, 6);
        ::close(tcp);

        if (!tun.has_ipv6) {
            GTEST_LOG_(INFO) << "IPv6 is off in the namespace; IPv6 packets not checked";
            return;
        }
        sendUdp(AF_INET6, nullptr, "fd00:99::2", 7778, 37);
        Captured udp6;
        ASSERT_TRUE(tun.capture(17, 7778, udp6)) << "no IPv6 datagram";
        checkPacket(udp6, 17);
        const int tcp6 = startTcp(AF_INET6, "fd00:99::2", 8081);
        Captured syn6;
        ASSERT_TRUE(tun.capture(6, 8081, syn6)) << "no IPv6 SYN";
        checkPacket(syn6, 6);
        ::close(tcp6);
    });
}

} // namespace
