#include <libtarnova/network_map.h>
#include <libtarnova/servers.h>

#include "base/log.h"
#include "base/narrow.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace libtarnova {

namespace {

template <typename Message> bool parse_bytes(Message& message, const void* data, size_t size) {
    return size <= static_cast<size_t>(INT_MAX) && message.ParseFromArray(data, static_cast<int>(size));
}

} // namespace

BridgeServer::BridgeServer(const void* data, size_t size, TARNOVA_COUNTRY_CODE user_country) {
    Tarnova_WebService_Protocol_L2::BridgeServer message;
    if (!parse_bytes(message, data, size)) {
        throw std::runtime_error("Cannot deserialize bridge.");
    }
    if (!message.has_id() || !message.has_tcp_port() || !message.has_udp_port()) {
        throw std::runtime_error("Bridge ID, TCP port, or/and UDP port is not specified");
    }
    id = BridgeServerID(message.id());
    if (message.tcp_port() > 65535) {
        throw std::runtime_error("TCP port is out of range");
    }
    if (message.udp_port() > 65535) {
        throw std::runtime_error("UDP port is out of range");
    }
    if (message.has_high_udp_port() && message.high_udp_port() > 65535) {
        throw std::runtime_error("High UDP port is out of range");
    }
    tcp_port = Port(static_cast<uint16_t>(message.tcp_port()));
    udp_port = Port(static_cast<uint16_t>(message.udp_port()));
    high_udp_port = Port(static_cast<uint16_t>(message.high_udp_port()));
    if (message.has_ipv4()) {
        ipv4 = boost::asio::ip::make_address_v4(message.ipv4()).to_uint();
    }
    if (message.has_ipv6()) {
        const auto bytes = boost::asio::ip::make_address_v6(message.ipv6()).to_bytes();
        std::memcpy(ipv6, bytes.data(), sizeof(ipv6));
    }
    if (!has_ipv4() && !has_ipv6()) {
        throw std::runtime_error("No valid IP address assigned");
    }
    if (message.has_country_code() && !message.country_code().empty()) {
        if (message.country_code().size() != 2) {
            throw std::runtime_error("Bad bridge country code");
        }
        country_code[0] = message.country_code()[0];
        country_code[1] = message.country_code()[1];
    }
    in_user_country = country_code[0] == user_country.first && country_code[1] == user_country.second;
    continent = continent_of_country(std::string(country_code, 2));
    if (continent == 0) {
        throw std::runtime_error("Cannot detect continent by country code");
    }
    tier = message.tier_id();
    name = message.name();
    group_alias = message.group_alias();
    git_branch = message.git_branch();
}

bool BridgeServer::has_ipv6() const noexcept {
    for (uint8_t byte : ipv6) {
        if (byte != 0) {
            return true;
        }
    }
    return false;
}

std::string BridgeServer::describe() const {
    char v4[16] = {};
    char v6[40] = {};
    if (has_ipv4()) {
        std::snprintf(v4, sizeof(v4), "%d.%d.%d.%d", static_cast<int>(ipv4 >> 24),
                      static_cast<int>((ipv4 >> 16) & 0xff), static_cast<int>((ipv4 >> 8) & 0xff),
                      static_cast<int>(ipv4 & 0xff));
    }
    if (has_ipv6()) {
        char* out = v6;
        for (int group = 0; group < 8; ++group) {
            out += std::snprintf(out, sizeof(v6) - static_cast<size_t>(out - v6), group == 0 ? "%02x%02x" : ":%02x%02x",
                                 ipv6[group * 2], ipv6[group * 2 + 1]);
        }
    }
    if (has_ipv4() && has_ipv6()) {
        return std::string(v4) + " or " + v6;
    }
    return has_ipv4() ? std::string(v4) : std::string(v6);
}

FinalServer::FinalServer(const void* data, size_t size) {
    Tarnova_WebService_Protocol_L2::FinalServer message;
    if (!parse_bytes(message, data, size)) {
        throw std::runtime_error("Cannot deserialize final server");
    }
    id = FinalServerID(message.id());
    alias = message.alias();
    name = message.name();
    country_code = message.country_code();
    group_alias = message.group_alias();
    can_proxify_ipv6 = message.can_proxify_ipv6();
    git_branch = message.git_branch();
    continent = continent_of_country(country_code);
    if (continent == 0) {
        throw std::runtime_error("Bad continent");
    }
}

CommunityServer::CommunityServer(const Tarnova_WebService_Protocol_L2::CommunityServer* message,
                                 const NetworkMap* map) {
    if (message == nullptr || map == nullptr) {
        throw std::logic_error("Envronment to construct community server is not defined");
    }
    if (!message->has_id()) {
        throw std::runtime_error("ID is not specified");
    }
    id = narrow_id<CommunityServerID>(message->id());
    if (!message->has_original_app_id()) {
        throw std::runtime_error("Original app ID is not specified");
    }
    original_app_id = AppID(message->original_app_id());
    status = static_cast<Status>(message->status());

    allowed_fs.reserve(static_cast<size_t>(message->allowed_fs_ids_size()));
    for (const int32_t fs_id : message->allowed_fs_ids()) {
        if (auto fs = map->find_fs(FinalServerID(fs_id))) {
            allowed_fs.push_back(std::move(fs));
        }
    }
    if (allowed_fs.empty() && status == online) {
        log_warning_format("[CommunityServer #{}] There are no allowed final servers", id.value);
    }
    datacenters.reserve(static_cast<size_t>(message->datacenter_ids_size()));
    for (const uint32_t dc_id : message->datacenter_ids()) {
        auto it = map->datacenters.find(DatacenterID(dc_id));
        if (it == map->datacenters.end()) {
            log_error_format("[CommunityServer #{}] Datacenter #{} was not found", id.value, dc_id);
            continue;
        }
        datacenters.push_back(it->second);
    }
    ip_groups.reserve(static_cast<size_t>(message->ip_group_ids_size()));
    for (const uint32_t group_id : message->ip_group_ids()) {
        auto it = map->ip_groups.find(IpGroupID(group_id));
        if (it == map->ip_groups.end()) {
            log_error_format("[CommunityServer #{}] IpGroup #{} was not found", id.value, group_id);
            continue;
        }
        ip_groups.push_back(it->second);
    }
    proxy_rules = message->proxy_rules();
    name = message->name();
    description = message->description();
    game_name = message->game_name();
    if (message->has_created_at_timestamp()) {
        created_at_timestamp = message->created_at_timestamp();
    }
    if (message->has_thumb()) {
        thumb = Image{message->thumb().url(), message->thumb().md5()};
    }
    partner_name = message->partner_name();
    if (message->has_partner_logo()) {
        partner_logo = Image{message->partner_logo().url(), message->partner_logo().md5()};
    }
    partner_home_url = message->partner_home_url();
    ipv4 = message->ipv4();
    try {
        port = narrow_id<Port>(message->port());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Invalid port: ") + e.what());
    }
    protocol = static_cast<uint8_t>(message->protocol());
    genre_names.assign(message->genre_names().begin(), message->genre_names().end());
}

} // namespace libtarnova
