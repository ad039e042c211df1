#pragma once

// Builds an initial data the way the service sends it: an InitialData2 message made with the generated classes,
// serialised and gzipped. Tests describe only what they need; every server gets valid defaults.

#include "tarnova_webservice_protocol_l2.pb.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnova_test {

namespace proto = Tarnova_WebService_Protocol_L2;

// One IPv4 range as the service sends it: dotted network text and prefix length.
struct Range {
    std::string network;
    uint32_t prefix;
};

// The address as a host-order number, first octet most significant.
uint32_t ipv4_number(std::string_view dotted);

class InitialDataBuilder {
public:
    InitialDataBuilder();

    // Each adder returns the message so a test can set further fields.
    proto::City& add_city(int32_t id, const std::string& name, const std::string& country_code);
    proto::DataCenter& add_datacenter(int32_t id, int32_t city_id, const std::vector<Range>& ranges = {});
    proto::FinalServer& add_final(int32_t id, const std::string& country_code = "DE");
    proto::BridgeServer& add_bridge(int32_t id, const std::string& country_code = "DE",
                                    const std::string& ipv4 = "127.0.0.1");
    proto::App& add_app(int32_t id, const std::vector<int32_t>& allowed_fs = {}, const std::string& category = "Game");
    proto::IpGroup& add_ip_group(uint32_t id, const std::vector<Range>& ranges);
    proto::CommunityServer& add_community_server(int32_t id, int32_t original_app_id,
                                                 const std::vector<int32_t>& allowed_fs = {});

    // Remote pings; a second call for the same source appends to its entry.
    void add_bridge_to_bridge(uint32_t from, uint32_t to, uint32_t ping);
    void add_fs_to_bridge(uint32_t fs, uint32_t bridge, uint32_t ping);
    void add_datacenter_to_fs(uint32_t datacenter, uint32_t fs, uint32_t ping);
    void add_ip_group_to_fs(uint32_t group, uint32_t fs, uint32_t ping);

    // The encoding with every list in field order, as a standard serializer writes it.
    std::string serialize() const;
    // serialize() compressed as the service delivers it.
    std::string gzipped() const;

    proto::InitialData2 message;
};

// A gzip stream (window bits 31) of the given bytes.
std::string gzip(std::string_view bytes);

} // namespace tarnova_test
