#include "support/initial_data_builder.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <stdexcept>

namespace tarnova_test {

namespace {

template <typename Entries> auto& entry_for(Entries* entries, uint32_t id) {
    for (auto& entry : *entries) {
        if (entry.id() == id) {
            return entry;
        }
    }
    auto* entry = entries->Add();
    entry->set_id(id);
    return *entry;
}

template <typename Message> void add_ranges(Message& message, const std::vector<Range>& ranges) {
    for (const Range& range : ranges) {
        message.add_ranges__subnet(ipv4_number(range.network));
        message.add_ranges__mask(range.prefix);
    }
}

} // namespace

uint32_t ipv4_number(std::string_view dotted) {
    in_addr address{};
    if (::inet_pton(AF_INET, std::string(dotted).c_str(), &address) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + std::string(dotted));
    }
    return ntohl(address.s_addr);
}

InitialDataBuilder::InitialDataBuilder() {
    message.mutable_remote_pings3();
}

proto::City& InitialDataBuilder::add_city(int32_t id, const std::string& name, const std::string& country_code) {
    auto* city = message.add_sorted_cities();
    city->set_id(id);
    city->set_name(name);
    if (country_code.size() == 2) {
        city->set_country_code(static_cast<uint8_t>(country_code[0]) |
                               (static_cast<uint32_t>(static_cast<uint8_t>(country_code[1])) << 8));
    }
    return *city;
}

proto::DataCenter& InitialDataBuilder::add_datacenter(int32_t id, int32_t city_id, const std::vector<Range>& ranges) {
    auto* datacenter = message.add_sorted_datacenters();
    datacenter->set_id(id);
    datacenter->set_city_id(city_id);
    add_ranges(*datacenter, ranges);
    return *datacenter;
}

proto::FinalServer& InitialDataBuilder::add_final(int32_t id, const std::string& country_code) {
    auto* fs = message.add_sorted_finals();
    fs->set_id(id);
    fs->set_name("fs-" + std::to_string(id));
    fs->set_alias("f" + std::to_string(id));
    fs->set_country_code(country_code);
    return *fs;
}

proto::BridgeServer& InitialDataBuilder::add_bridge(int32_t id, const std::string& country_code,
                                                    const std::string& ipv4) {
    auto* bridge = message.add_sorted_bridges();
    bridge->set_id(id);
    bridge->set_name("bs-" + std::to_string(id));
    bridge->set_ipv4(ipv4);
    bridge->set_tcp_port(443);
    bridge->set_udp_port(443);
    bridge->set_country_code(country_code);
    return *bridge;
}

proto::App& InitialDataBuilder::add_app(int32_t id, const std::vector<int32_t>& allowed_fs,
                                        const std::string& category) {
    auto* app = message.add_sorted_apps();
    app->set_id(id);
    app->set_name("app-" + std::to_string(id));
    app->set_category(category);
    app->set_protocol(proto::APP_PROTOCOL_BOTH);
    for (int32_t fs : allowed_fs) {
        app->add_allowed_fs_ids(fs);
    }
    return *app;
}

proto::IpGroup& InitialDataBuilder::add_ip_group(uint32_t id, const std::vector<Range>& ranges) {
    auto* group = message.add_sorted_ip_groups();
    group->set_id(id);
    add_ranges(*group, ranges);
    return *group;
}

proto::CommunityServer& InitialDataBuilder::add_community_server(int32_t id, int32_t original_app_id,
                                                                 const std::vector<int32_t>& allowed_fs) {
    auto* server = message.add_sorted_community_servers();
    server->set_id(id);
    server->set_original_app_id(original_app_id);
    server->set_name("cs-" + std::to_string(id));
    for (int32_t fs : allowed_fs) {
        server->add_allowed_fs_ids(fs);
    }
    return *server;
}

void InitialDataBuilder::add_bridge_to_bridge(uint32_t from, uint32_t to, uint32_t ping) {
    auto& entry = entry_for(message.mutable_remote_pings3()->mutable_from_bridges(), from);
    entry.add_to_bridges__bridge_id(to);
    entry.add_to_bridges__ping(ping);
}

void InitialDataBuilder::add_fs_to_bridge(uint32_t fs, uint32_t bridge, uint32_t ping) {
    auto& entry = entry_for(message.mutable_remote_pings3()->mutable_from_finals(), fs);
    entry.add_to_bridges__bridge_id(bridge);
    entry.add_to_bridges__ping(ping);
}

void InitialDataBuilder::add_datacenter_to_fs(uint32_t datacenter, uint32_t fs, uint32_t ping) {
    auto& entry = entry_for(message.mutable_remote_pings3()->mutable_from_datacenters(), datacenter);
    entry.add_to_finals__final_id(fs);
    entry.add_to_finals__ping(ping);
}

void InitialDataBuilder::add_ip_group_to_fs(uint32_t group, uint32_t fs, uint32_t ping) {
    auto& entry = entry_for(message.mutable_remote_pings3()->mutable_from_ip_groups(), group);
    entry.add_to_finals__final_id(fs);
    entry.add_to_finals__ping(ping);
}

std::string InitialDataBuilder::serialize() const {
    std::string bytes;
    if (!message.SerializeToString(&bytes)) {
        throw std::runtime_error("cannot serialise the initial data");
    }
    return bytes;
}

std::string InitialDataBuilder::gzipped() const {
    return gzip(serialize());
}

std::string gzip(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    out.resize(stream.total_out);
    return out;
}

} // namespace tarnova_test
