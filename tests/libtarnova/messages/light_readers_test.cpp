#include "messages/light_readers.h"

#include "base/error_codes.h"

#include <gtest/gtest.h>

#include "tarnova_webservice_protocol_l2.pb.h"

#include <string>
#include <vector>

namespace pb = Tarnova_WebService_Protocol_L2;
using namespace libtarnova;

namespace {

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

UpdateResponseRecord read_update(const std::string& body, int expected = ok) {
    UpdateResponseRecord record;
    EXPECT_EQ(read_update_response(bytes(body), body.size(), record), expected);
    return record;
}

AuthResponseRecord read_auth(const std::string& body, int expected = ok) {
    AuthResponseRecord record;
    EXPECT_EQ(read_auth_response(bytes(body), body.size(), record), expected);
    return record;
}

ServerEventResponseRecord read_events(const std::string& body, int expected = ok) {
    ServerEventResponseRecord record;
    EXPECT_EQ(read_server_event_response(bytes(body), body.size(), record), expected);
    return record;
}

} // namespace

TEST(UpdateResponseReader, TakesVersionAndUrl) {
    struct Row {
        const char* version;
        const char* url;
    };
    for (const Row& row : {Row{"2.5.1", "https://example.invalid/setup.exe"}, Row{nullptr, "https://u"},
                           Row{"3.0", nullptr}, Row{nullptr, nullptr}}) {
        pb::UpdateResponse message;
        if (row.version)
            message.set_version(row.version);
        if (row.url)
            message.set_url(row.url);
        const UpdateResponseRecord record = read_update(message.SerializeAsString());
        EXPECT_EQ(record.version, row.version ? row.version : "");
        EXPECT_EQ(record.url, row.url ? row.url : "");
    }
}

TEST(AuthResponseReader, ReadsEveryFieldSignInNeeds) {
    pb::AuthResponse message;
    message.set_status(pb::AuthResponse::SUBSCRIPTION_EXPIRED);
    auto* user = message.mutable_user();
    user->set_id(123456);
    user->set_vip(2);
    user->set_isp("Example ISP");
    user->set_country("Brazil");
    user->set_country_code("BR");
    user->set_region("SP");
    user->set_city("Sao Paulo");
    user->set_asn("AS64500");
    user->set_ip("127.0.0.1");
    user->set_email("someone@example.invalid"); // not taken by this reader
    message.set_isp_contract__id(77);
    message.set_isp_contract__name("contract");
    message.set_isp_contract__image("image.png");
    message.set_error_message("ignored");
    message.set_authentication_token("token-1");
    message.set_authentication_session_id("session-1");
    message.set_initial_data_relative_link("/data/1");
    message.set_subscription_product_id(5);
    message.set_subscription_due_date_timestamp(-1);
    message.set_whmcs_http_response_status_code(401);
    message.set_whmcs_http_response_body(std::string("\x00\xFF body", 7));
    message.set_social_auth_result_type(pb::SOCIAL_AUTH_RESULT_TYPE_DISCORD_LOGIN);
    auto* rule = message.mutable_ping_rule();
    rule->set_use_icmp(true);
    rule->set_use_tcp(false);
    rule->set_use_udp(true);
    rule->set_use_ipv4(true);
    rule->set_use_ipv6(false);
    rule->set_ping_only_bridges_in_fs_continent(true);
    rule->set_rate_limit(100);
    rule->set_sleep_ms(5);
    rule->set_threads_min(4);
    rule->set_threads_max(16);
    message.set_whmcs_http_response_body_error_code("E1");
    message.set_whmcs_http_response_body_error_message("bad");

    const AuthResponseRecord r = read_auth(message.SerializeAsString());
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.user.id, 123456u);
    EXPECT_EQ(r.user.vip, 2u);
    EXPECT_EQ(r.user.isp, "Example ISP");
    EXPECT_EQ(r.user.country, "Brazil");
    EXPECT_EQ(r.user.country_code, "BR");
    EXPECT_EQ(r.user.region, "SP");
    EXPECT_EQ(r.user.city, "Sao Paulo");
    EXPECT_EQ(r.user.asn, "AS64500");
    EXPECT_EQ(r.user.ip, "127.0.0.1");
    EXPECT_EQ(r.isp_contract_id, 77u);
    EXPECT_EQ(r.isp_contract_name, "contract");
    EXPECT_EQ(r.isp_contract_image, "image.png");
    EXPECT_EQ(r.authentication_token, "token-1");
    EXPECT_EQ(r.authentication_session_id, "session-1");
    EXPECT_EQ(r.initial_data_relative_link, "/data/1");
    EXPECT_EQ(r.whmcs_http_response_status_code, 401u);
    EXPECT_EQ(r.whmcs_http_response_body, std::string("\x00\xFF body", 7));
    ASSERT_TRUE(r.ping_rule.has_value());
    EXPECT_EQ(r.ping_rule->use_icmp, true);
    EXPECT_EQ(r.ping_rule->use_tcp, false);
    EXPECT_EQ(r.ping_rule->use_udp, true);
    EXPECT_EQ(r.ping_rule->use_ipv4, true);
    EXPECT_EQ(r.ping_rule->use_ipv6, false);
    EXPECT_EQ(r.ping_rule->rate_limit, 100u);
    EXPECT_EQ(r.ping_rule->threads_min, 4u);
    EXPECT_EQ(r.ping_rule->threads_max, 16u);
}

TEST(AuthResponseReader, AbsentFieldsStayAbsent) {
    // An empty answer: the generated class would say SUCCESS; this reader says "no status".
    const AuthResponseRecord empty = read_auth("");
    EXPECT_FALSE(empty.status.has_value());
    EXPECT_FALSE(empty.ping_rule.has_value());
    EXPECT_FALSE(empty.user.id.has_value());
    EXPECT_TRUE(empty.authentication_token.empty());

    pb::AuthResponse message;
    message.set_status(pb::AuthResponse::SUCCESS);
    message.mutable_ping_rule()->set_use_ipv4(true);
    const AuthResponseRecord r = read_auth(message.SerializeAsString());
    EXPECT_EQ(r.status, 0u);
    ASSERT_TRUE(r.ping_rule.has_value());
    EXPECT_EQ(r.ping_rule->use_ipv4, true);
    EXPECT_FALSE(r.ping_rule->use_icmp || r.ping_rule->use_tcp || r.ping_rule->use_udp || r.ping_rule->use_ipv6 ||
                 r.ping_rule->rate_limit || r.ping_rule->threads_min || r.ping_rule->threads_max);

    // A status the enum does not declare is still a number to this reader.
    const AuthResponseRecord odd = read_auth(std::string("\x08\x2A", 2));
    EXPECT_EQ(odd.status, 42u);
}

TEST(ServerEventResponseReader, ReadsFlagsDaysAndAlert) {
    pb::ServerEventResponse message;
    message.set_authentication_expired(true);
    message.set_subscription_days_left(-3);
    message.set_subscription_error("sub");
    message.mutable_alert()->set_content("Maintenance tonight");
    message.mutable_alert()->set_created_at(-1);
    message.set_alert_error("alerts");
    message.set_password_expired(false);
    message.set_authentication_token_expired(true);
    message.set_authentication_token_outdated(true);

    const ServerEventResponseRecord r = read_events(message.SerializeAsString());
    EXPECT_EQ(r.authentication_expired, true);
    EXPECT_EQ(r.subscription_days_left, 0xFFFFFFFDu); // the low 32 bits of -3
    EXPECT_EQ(r.subscription_error, "sub");
    ASSERT_TRUE(r.alert.has_value());
    EXPECT_EQ(r.alert->content, "Maintenance tonight");
    EXPECT_EQ(r.alert->created_at, int64_t{-1});
    EXPECT_EQ(r.alert_error, "alerts");
    EXPECT_EQ(r.password_expired, false);
    EXPECT_EQ(r.authentication_token_expired, true);
    EXPECT_EQ(r.authentication_token_outdated, true);

    const ServerEventResponseRecord nothing = read_events("");
    EXPECT_FALSE(nothing.authentication_expired || nothing.subscription_days_left || nothing.alert ||
                 nothing.password_expired || nothing.authentication_token_expired ||
                 nothing.authentication_token_outdated);
}

TEST(ServerEventResponseReader, ALaterAlertReplacesTheEarlierOne) {
    pb::ServerEventResponse first, second;
    first.mutable_alert()->set_content("old");
    first.mutable_alert()->set_created_at(10);
    second.mutable_alert()->set_content("new");
    const ServerEventResponseRecord r = read_events(first.SerializeAsString() + second.SerializeAsString());
    ASSERT_TRUE(r.alert.has_value());
    EXPECT_EQ(r.alert->content, "new");
    EXPECT_FALSE(r.alert->created_at.has_value());
}

TEST(LightReaders, FieldsOfAnotherWireTypeOrUnknownNumberAreSkipped) {
    // authentication_expired (1) sent length-delimited, subscription_error (3) sent as a varint, an unknown field
    // 99, a fixed32 field, then a proper password_expired.
    const std::string body = std::string("\x0A\x01x", 3) + std::string("\x18\x05", 2) + std::string("\x98\x06\x01", 3) +
                             std::string("\x25\x01\x02\x03\x04", 5) + std::string("\x30\x01", 2);
    const ServerEventResponseRecord r = read_events(body);
    EXPECT_FALSE(r.authentication_expired.has_value());
    EXPECT_TRUE(r.subscription_error.empty());
    EXPECT_EQ(r.password_expired, true);
}

struct BadBody {
    const char* name;
    std::string body;
    int expected;
};

// Hostile and cut bodies: each reader gives the code and keeps what came before the fault.
TEST(LightReaders, MalformedBodiesGiveTheirCode) {
    const std::string eleven = std::string(10, '\x80') + '\x01';
    const std::vector<BadBody> auth_rows = {
        {"status_cut", std::string("\x08\x80", 2), err_unexpected_end},
        {"status_eleven_bytes", "\x08" + eleven, err_invalid_remote_data},
        {"user_id_cut", std::string("\x12\x02\x08\x80", 4), err_unexpected_end},
        {"user_length_past_end", std::string("\x12\x05\x08\x01", 4), err_bad_array_length},
        {"ping_rule_eleven_bytes", "\x92\x01\x0C\x08" + eleven, err_invalid_remote_data},
        {"token_length_past_end", std::string("\x4A\x10token", 7), err_bad_array_length},
        {"group", std::string("\x0B", 1), err_not_supported},
        {"wire_type_7", std::string("\x0F", 1), err_bad_wire_type},
    };
    for (const BadBody& row : auth_rows) {
        SCOPED_TRACE(row.name);
        const AuthResponseRecord r = read_auth(std::string("\x4A\x02ok", 4) + row.body, row.expected);
        EXPECT_EQ(r.authentication_token, "ok");
    }

    const std::vector<BadBody> event_rows = {
        {"days_cut", std::string("\x10\xFF", 2), err_unexpected_end},
        {"alert_created_at_cut", std::string("\x22\x02\x18\x80", 4), err_unexpected_end},
        {"alert_created_at_eleven_bytes", "\x22\x0C\x18" + eleven, err_invalid_remote_data},
        {"alert_content_past_alert", std::string("\x22\x02\x12\x05hello", 9), err_bad_array_length},
    };
    for (const BadBody& row : event_rows) {
        SCOPED_TRACE(row.name);
        read_events(row.body, row.expected);
    }

    const std::vector<BadBody> update_rows = {
        {"version_past_end",
         std::string("\x0A\x09"
                     "2.0",
                     5),
         err_bad_array_length},
        {"tag_cut", std::string("\x0A\x01x\x80", 4), err_unexpected_end},
    };
    for (const BadBody& row : update_rows) {
        SCOPED_TRACE(row.name);
        read_update(row.body, row.expected);
    }
}

TEST(ServerEventRequestWriter, WritesTokenAndTimestamp) {
    struct Row {
        std::string token;
        std::optional<int64_t> timestamp;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"", 1, std::string("\x10\x01", 2)},
        {"abc", std::nullopt,
         std::string("\x0A\x03"
                     "abc",
                     5)},
        {"", std::nullopt, ""},
        {std::string(200, 't'), 1700000000000, ""}, // checked by the round trip below
        {"x", -1, std::string("\x0A\x01x\x10", 4) + std::string(9, '\xFF') + '\x01'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token.substr(0, 8));
        ServerEventRequestRecord request{row.token, row.timestamp};
        std::string out = "stale";
        ASSERT_EQ(write_server_event_request(&request, &out), ok);
        if (!row.expected.empty() || (row.token.empty() && !row.timestamp)) {
            EXPECT_EQ(out, row.expected);
        }

        pb::ServerEventRequest parsed;
        ASSERT_TRUE(parsed.ParseFromString(out));
        EXPECT_EQ(parsed.has_authentication_token(), !row.token.empty());
        EXPECT_EQ(parsed.authentication_token(), row.token);
        EXPECT_EQ(parsed.has_last_received_alert_timestamp(), row.timestamp.has_value());
        EXPECT_EQ(parsed.last_received_alert_timestamp(), row.timestamp.value_or(0));
    }
}

TEST(ServerEventRequestWriter, RejectsMissingRecordAndLeavesOutputAlone) {
    std::string out = "unchanged";
    EXPECT_EQ(write_server_event_request(nullptr, &out), err_null_pointer);
    EXPECT_EQ(out, "unchanged");
    ServerEventRequestRecord request{"abc", std::nullopt};
    EXPECT_EQ(write_server_event_request(&request, nullptr), err_null_pointer);
}
