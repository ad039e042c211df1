#pragma once

// Which protocols bridges are pinged with. The main program writes these process-wide values at any time
// (the user's choice and the service's rule); the library reads them when it pings or chooses routes, so
// a change takes effect with the next ping or route choice without a call into the library.

#include <libtarnova/export.h>

#include <atomic>
#include <cstdint>

namespace libtarnova {

// Which IP versions.
struct TARNOVA_API LowerPingProtocols {
    enum Code : uint32_t { automatic = 0, ipv4 = 1, ipv4_and_ipv6 = 2 };

    static std::atomic<Code> m_user_protocols;
    static std::atomic<Code> m_remote_protocols;

    // What the pingers use: the user's choice, else the service's, else both versions.
    static Code effective_for_pinging() noexcept {
        Code code = m_user_protocols.load();
        if (code == automatic) {
            code = m_remote_protocols.load();
        }
        return code == automatic ? ipv4_and_ipv6 : code;
    }
    // What route choice uses: automatic lets IPv6 routes through.
    static bool ipv6_routes_allowed() noexcept {
        Code code = m_user_protocols.load();
        if (code == automatic) {
            code = m_remote_protocols.load();
        }
        return code == automatic || code == ipv4_and_ipv6;
    }
};

// Which transport.
struct TARNOVA_API UpperPingProtocols {
    enum Code : uint32_t { automatic = 0, icmp = 1, tcp = 2, udp = 3, tcp_and_udp = 4 };

    // The protocol a ping run actually uses; never automatic.
    struct Effective {
        uint32_t protocol;
    };

    static std::atomic<Code> m_user_protocols;
    static std::atomic<Code> m_remote_protocols;

    // The user's choice, else the service's, else ICMP.
    static Effective effective() noexcept {
        Code code = m_user_protocols.load();
        if (code == automatic) {
            code = m_remote_protocols.load();
        }
        return Effective{code == automatic ? static_cast<uint32_t>(icmp) : static_cast<uint32_t>(code)};
    }
};

static_assert(sizeof(std::atomic<LowerPingProtocols::Code>) == 4);
static_assert(sizeof(std::atomic<UpperPingProtocols::Code>) == 4);

} // namespace libtarnova
