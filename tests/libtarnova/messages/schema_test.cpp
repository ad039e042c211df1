// How the generated classes of the service's schema treat what the service may send: absent fields, unknown
// numbers and enum values, packed and unpacked lists, required fields.

#include <gtest/gtest.h>

#include "tarnova_webservice_protocol_l2.pb.h"

#include <string>
#include <vector>

namespace pb = Tarnova_WebService_Protocol_L2;

namespace {

std::string varint(uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7)
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    out.push_back(static_cast<char>(v));
    return out;
}

std::string key(uint32_t field, uint32_t wire_type) {
    return varint((field << 3) | wire_type);
}

std::string packed(uint32_t field, const std::vector<uint64_t>& values) {
    std::string payload;
    for (uint64_t v : values)
        payload += varint(v);
    return key(field, 2) + varint(payload.size()) + payload;
}

std::string unpacked(uint32_t field, const std::vector<uint64_t>& values) {
    std::string out;
    for (uint64_t v : values)
        out += key(field, 0) + varint(v);
    return out;
}

template <typename T> std::vector<uint64_t> as_list(const google::protobuf::RepeatedField<T>& field) {
    return std::vector<uint64_t>(field.begin(), field.end());
}

} // namespace

TEST(Schema, AbsentFieldsReadAsTheirDefaults) {
    pb::AuthResponse auth;
    ASSERT_TRUE(auth.ParseFromString(""));
    EXPECT_FALSE(auth.has_status());
    EXPECT_EQ(auth.status(), pb::AuthResponse::SUCCESS);

    pb::App app;
    pb::App::Region region;
    pb::App::InfoPort port;
    pb::CommunityServer server;
    EXPECT_EQ(app.protocol(), pb::APP_PROTOCOL_TCP);
    EXPECT_EQ(region.continent(), pb::CONTINENT_NORTH_AMERICA);
    EXPECT_EQ(port.protocol(), pb::App::InfoPort::APP_INFO_PORT_PROTOCOL_TCP);
    EXPECT_EQ(server.status(), pb::CommunityServer::COMMUNITY_SERVER_STATUS_ONLINE);
    EXPECT_EQ(server.protocol(), pb::INTERNET_PROTOCOL_ICMP);

    // A zero that was never set is not sent, and reads as zero all the same.
    pb::AuthRequest request;
    request.set_initial_data_version(2);
    pb::AuthRequest parsed;
    ASSERT_TRUE(parsed.ParseFromString(request.SerializeAsString()));
    EXPECT_FALSE(parsed.has_positive_vm_test_index());
    EXPECT_EQ(parsed.positive_vm_test_index(), 0);
    EXPECT_FALSE(parsed.has_ping_rule_request());
}

TEST(Schema, UnknownNumbersAndEnumValuesAreKeptAsUnknownFields) {
    // UpdateResponse with an undeclared field 9 between its two fields.
    const std::string update = key(1, 2) + varint(3) + "1.2" + key(9, 0) + varint(5) + key(2, 2) + varint(1) + "u";
    pb::UpdateResponse response;
    ASSERT_TRUE(response.ParseFromString(update));
    EXPECT_EQ(response.version(), "1.2");
    EXPECT_EQ(response.url(), "u");
    EXPECT_EQ(response.GetReflection()->GetUnknownFields(response).field_count(), 1);

    // A status the closed enum does not declare leaves the field absent.
    pb::AuthResponse auth;
    ASSERT_TRUE(auth.ParseFromString(key(1, 0) + varint(42)));
    EXPECT_FALSE(auth.has_status());
    EXPECT_EQ(auth.status(), pb::AuthResponse::SUCCESS);
    EXPECT_EQ(auth.GetReflection()->GetUnknownFields(auth).field_count(), 1);

    // In a repeated enum the unknown element drops out, so the parallel list of tier ids ends up longer.
    pb::App app;
    ASSERT_TRUE(app.ParseFromString(packed(22, {1, 2, 3}) + packed(23, {0, 7, 1})));
    EXPECT_EQ(app.excluded_bridge_tiers__id_size(), 3);
    ASSERT_EQ(app.excluded_bridge_tiers__type_size(), 2);
    EXPECT_EQ(app.excluded_bridge_tiers__type(0), pb::EXCLUDED_BRIDGE_TIER_TYPE_EXCLUDE_COMPLETELY);
    EXPECT_EQ(app.excluded_bridge_tiers__type(1), pb::EXCLUDED_BRIDGE_TIER_TYPE_EXCLUDE_IF_NOT_BETTER);
}

TEST(Schema, PackedAndUnpackedListsParseAlike) {
    const std::vector<uint64_t> values = {5, 300, 70000};
    // App: range_ids (15) and datacenter_ids (20) are declared unpacked, excluded_bridge_tiers__id (22) packed.
    for (const auto& encode : {packed, unpacked}) {
        pb::App app;
        ASSERT_TRUE(app.ParseFromString(encode(15, values) + encode(20, values) + encode(22, values)));
        EXPECT_EQ(as_list(app.range_ids()), values);
        EXPECT_EQ(as_list(app.datacenter_ids()), values);
        EXPECT_EQ(as_list(app.excluded_bridge_tiers__id()), values);

        pb::RemotePings3::FromBridge from;
        ASSERT_TRUE(from.ParseFromString(encode(2, values) + encode(3, {1, 2})));
        EXPECT_EQ(as_list(from.to_bridges__bridge_id()), values);
        EXPECT_EQ(from.to_bridges__ping_size(), 2); // parallel lists of unequal length still parse
    }

    // The wire form the generated code writes follows the declaration.
    pb::DataCenter dc;
    dc.add_ranges__subnet(1);
    dc.add_ranges__subnet(2);
    EXPECT_EQ(dc.SerializeAsString(), packed(4, {1, 2}));
    pb::CommunityServer server;
    server.add_allowed_fs_ids(1);
    server.add_allowed_fs_ids(2);
    EXPECT_EQ(server.SerializeAsString(), unpacked(2, {1, 2}));
}

TEST(Schema, RequiredFieldsMustBePresent) {
    const std::string key_only = key(1, 2) + varint(1) + "k";
    const std::string value_only = key(2, 2) + varint(1) + "v";
    pb::RemoteConfig config;
    EXPECT_FALSE(config.ParseFromString(key_only));
    EXPECT_TRUE(config.ParseFromString(key_only + value_only));

    pb::RemoteConfigsResponse response;
    EXPECT_TRUE(
        response.ParseFromString(key(1, 2) + varint(key_only.size() + value_only.size()) + key_only + value_only));
    EXPECT_FALSE(response.ParseFromString(key(1, 2) + varint(value_only.size()) + value_only));
}
