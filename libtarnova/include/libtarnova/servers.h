#pragma once

// The service's servers as the network model knows them: bridges (through which the client's tunnel runs),
// final servers (next to the game servers) and community servers (partners' game servers). Immutable after
// construction except a bridge's per-interface pings; shared through shared pointers.

#include <libtarnova/countries.h>
#include <libtarnova/export.h>
#include <libtarnova/ids.h>
#include <libtarnova/ping.h>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tarnova_WebService_Protocol_L2 {
class CommunityServer;
} // namespace Tarnova_WebService_Protocol_L2

namespace libtarnova {

class NetworkMap;
class Datacenter;
class IpGroup;

// Client pings to one bridge per local interface, ascending by interface id; two entries without allocation.
using InterfacePings =
    boost::container::flat_map<NetworkInterfaceID, DualStackPing, std::less<NetworkInterfaceID>,
                               boost::container::small_vector<std::pair<NetworkInterfaceID, DualStackPing>, 2>>;

class TARNOVA_API BridgeServer {
public:
    // From the encoded BridgeServer message. Throws std::runtime_error or the address parser's error.
    BridgeServer(const void* data, size_t size, TARNOVA_COUNTRY_CODE user_country);

    bool has_ipv4() const noexcept { return ipv4 != 0; }
    bool has_ipv6() const noexcept;
    // The addresses as text for log lines: dotted IPv4, eight full groups of IPv6, or both joined by " or ".
    std::string describe() const;
    // The measured pings over one interface, or null.
    const DualStackPing* find_interface_ping(NetworkInterfaceID interface_id) const noexcept {
        auto it = interface_pings.find(interface_id);
        return it == interface_pings.end() ? nullptr : &it->second;
    }

    BridgeServerID id;
    bool in_user_country = false;
    uint32_t ipv4 = 0;     // host byte order; 0 for none
    uint8_t ipv6[16] = {}; // network byte order; all zero for none
    Port tcp_port;
    Port udp_port;
    Port high_udp_port; // 0 for none
    char country_code[2] = {0, 0};
    TARNOVA_CONTINENT continent = 0;
    InterfacePings interface_pings;
    uint32_t tier = 0; // 0: not an expensive bridge
    std::string name;
    std::string group_alias;
    std::string git_branch;
};

class TARNOVA_API FinalServer {
public:
    // From the encoded FinalServer message. Throws std::runtime_error.
    FinalServer(const void* data, size_t size);

    FinalServerID id;
    std::string alias;
    std::string name;
    std::string country_code;
    std::string group_alias;
    TARNOVA_CONTINENT continent = 0;
    bool can_proxify_ipv6 = false;
    std::string git_branch;
};

class TARNOVA_API CommunityServer {
public:
    struct Image {
        std::string url;
        std::string md5;
    };
    enum Status : uint8_t { online = 1, offline = 2 };

    // Resolves its final servers, data centres and address groups against the map. Throws std::logic_error or
    // std::runtime_error.
    CommunityServer(const Tarnova_WebService_Protocol_L2::CommunityServer* message, const NetworkMap* map);

    CommunityServerID id;
    AppID original_app_id;
    std::vector<std::shared_ptr<FinalServer>> allowed_fs;
    std::vector<std::shared_ptr<Datacenter>> datacenters;
    std::vector<std::shared_ptr<IpGroup>> ip_groups;
    std::string proxy_rules;
    std::string name;
    std::string description;
    std::string game_name;
    std::optional<int64_t> created_at_timestamp;
    std::vector<std::string> genre_names;
    std::optional<Image> thumb;
    std::string partner_name;
    std::optional<Image> partner_logo;
    std::string partner_home_url;
    std::optional<Status> status;
    uint32_t ipv4 = 0; // as sent
    Port port;
    uint8_t protocol = 1; // 1 ICMP, 2 TCP, 3 UDP
};

} // namespace libtarnova
