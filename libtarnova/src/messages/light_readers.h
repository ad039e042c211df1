#pragma once

// Readers and a writer of a few small service messages, field by field, without the generated message classes.
// Each reader drives parse_protobuf_fields over the body and fills a plain record: a field number it does not
// take, or a known field that arrives with another wire type, is skipped. Readers never throw: a failed allocation
// is err_no_memory. On a non-zero code the members filled so far keep their values and later fields stay empty.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace libtarnova {

// UpdateResponse: the newest client's version and where to download it.
struct UpdateResponseRecord {
    std::string version;
    std::string url;
};

// AuthResponse.User, without the e-mail (read through the generated class by whoever needs it).
struct AuthUserRecord {
    std::optional<uint32_t> id;
    std::optional<uint32_t> vip;
    std::string isp;
    std::string country;
    std::string country_code;
    std::string region;
    std::string city;
    std::string asn;
    std::string ip;
};

// PingRule of the sign-in answer.
struct PingRuleRecord {
    std::optional<bool> use_icmp;
    std::optional<bool> use_tcp;
    std::optional<bool> use_udp;
    std::optional<bool> use_ipv4;
    std::optional<bool> use_ipv6;
    std::optional<uint32_t> rate_limit;
    std::optional<uint32_t> threads_min;
    std::optional<uint32_t> threads_max;
};

// AuthResponse: what sign-in needs of the answer. `status` stays absent when the field is absent, which the
// generated class would report as SUCCESS.
struct AuthResponseRecord {
    std::optional<uint32_t> status;
    AuthUserRecord user;
    std::optional<uint32_t> isp_contract_id;
    std::string isp_contract_name;
    std::string isp_contract_image;
    std::string authentication_token;
    std::string initial_data_relative_link;
    std::string authentication_session_id;
    std::optional<uint32_t> whmcs_http_response_status_code;
    std::string whmcs_http_response_body;
    std::optional<PingRuleRecord> ping_rule;
};

// Alert of a server event.
struct AlertRecord {
    std::string content;
    std::optional<int64_t> created_at;
};

// ServerEventResponse. A repeated `alert` replaces the earlier one; it is not merged.
struct ServerEventResponseRecord {
    std::optional<bool> authentication_expired;
    // The low 32 bits of the varint.
    std::optional<uint32_t> subscription_days_left;
    std::string subscription_error;
    std::optional<AlertRecord> alert;
    std::string alert_error;
    std::optional<bool> password_expired;
    std::optional<bool> authentication_token_expired;
    std::optional<bool> authentication_token_outdated;
};

// ServerEventRequest: an empty token and an absent time stamp are not written.
struct ServerEventRequestRecord {
    std::string authentication_token;
    std::optional<int64_t> last_received_alert_timestamp;
};

// Each returns 0 or a library error code (err_unexpected_end, err_invalid_remote_data, err_bad_array_length, ...).
int read_update_response(const uint8_t* data, size_t size, UpdateResponseRecord& record);
int read_auth_response(const uint8_t* data, size_t size, AuthResponseRecord& record);
int read_server_event_response(const uint8_t* data, size_t size, ServerEventResponseRecord& record);

// Encodes the request into `*output`. Returns err_null_pointer for a missing record or output,
// err_message_too_long for a token longer than 2,147,483,647 bytes, err_no_memory on a failed allocation; on
// failure `*output` is left unchanged.
int write_server_event_request(const ServerEventRequestRecord* request, std::string* output);

} // namespace libtarnova
