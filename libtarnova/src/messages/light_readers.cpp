#include "messages/light_readers.h"

#include "base/error_codes.h"
#include "messages/protobuf_fields.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace libtarnova {

namespace {

template <typename Record> Record& record_of(const ProtobufFieldCallbacks& callbacks) {
    return *static_cast<Record*>(callbacks.context);
}

int take_uint32(const uint8_t** cursor, const uint8_t* end, std::optional<uint32_t>& member) {
    uint32_t value = 0;
    const int rc = read_varint32(cursor, end, &value);
    if (rc == ok)
        member = value;
    return rc;
}

int take_int64(const uint8_t** cursor, const uint8_t* end, std::optional<int64_t>& member) {
    uint64_t value = 0;
    const int rc = read_varint64(cursor, end, &value);
    if (rc == ok)
        member = static_cast<int64_t>(value);
    return rc;
}

int take_bool(const uint8_t** cursor, const uint8_t* end, std::optional<bool>& member) {
    // Decoded at full width, as protobuf does: a value with only high bits set is still true.
    uint64_t value = 0;
    const int rc = read_varint64(cursor, end, &value);
    if (rc == ok)
        member = value != 0;
    return rc;
}

int take_string(const uint8_t* payload, size_t size, std::string& member) {
    try {
        member.assign(reinterpret_cast<const char*>(payload), size);
    } catch (const std::bad_alloc&) {
        return err_no_memory;
    } catch (const std::length_error&) {
        return err_no_memory;
    }
    return ok;
}

// --- UpdateResponse ---

int update_on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload,
                               size_t size) {
    auto& record = record_of<UpdateResponseRecord>(callbacks);
    switch (field) {
    case 1:
        return take_string(payload, size, record.version);
    case 2:
        return take_string(payload, size, record.url);
    default:
        return req_skip_field;
    }
}

// --- AuthResponse.User ---

int user_on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                   const uint8_t* end) {
    auto& user = record_of<AuthUserRecord>(callbacks);
    switch (field) {
    case 1:
        return take_uint32(cursor, end, user.id);
    case 2:
        return take_uint32(cursor, end, user.vip);
    default:
        return req_skip_field;
    }
}

int user_on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload,
                             size_t size) {
    auto& user = record_of<AuthUserRecord>(callbacks);
    switch (field) {
    case 3:
        return take_string(payload, size, user.isp);
    case 4:
        return take_string(payload, size, user.country);
    case 5:
        return take_string(payload, size, user.country_code);
    case 7:
        return take_string(payload, size, user.region);
    case 8:
        return take_string(payload, size, user.city);
    case 9:
        return take_string(payload, size, user.asn);
    case 10:
        return take_string(payload, size, user.ip);
    default:
        return req_skip_field;
    }
}

// --- PingRule ---

int ping_rule_on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                        const uint8_t* end) {
    auto& rule = record_of<PingRuleRecord>(callbacks);
    switch (field) {
    case 1:
        return take_bool(cursor, end, rule.use_icmp);
    case 2:
        return take_bool(cursor, end, rule.use_tcp);
    case 3:
        return take_bool(cursor, end, rule.use_udp);
    case 4:
        return take_bool(cursor, end, rule.use_ipv4);
    case 5:
        return take_bool(cursor, end, rule.use_ipv6);
    case 7:
        return take_uint32(cursor, end, rule.rate_limit);
    case 9:
        return take_uint32(cursor, end, rule.threads_min);
    case 10:
        return take_uint32(cursor, end, rule.threads_max);
    default:
        return req_skip_field;
    }
}

// --- AuthResponse ---

int auth_on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                   const uint8_t* end) {
    auto& record = record_of<AuthResponseRecord>(callbacks);
    switch (field) {
    case 1:
        return take_uint32(cursor, end, record.status);
    case 3:
        return take_uint32(cursor, end, record.isp_contract_id);
    case 15:
        return take_uint32(cursor, end, record.whmcs_http_response_status_code);
    default:
        return req_skip_field;
    }
}

int auth_on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload,
                             size_t size) {
    auto& record = record_of<AuthResponseRecord>(callbacks);
    switch (field) {
    case 2: {
        // A repeated user merges into the same record, as the generated class does.
        ProtobufFieldCallbacks nested;
        nested.context = &record.user;
        nested.on_varint = user_on_varint;
        nested.on_length_delimited = user_on_length_delimited;
        return parse_protobuf_fields(nested, payload, size);
    }
    case 4:
        return take_string(payload, size, record.isp_contract_name);
    case 5:
        return take_string(payload, size, record.isp_contract_image);
    case 9:
        return take_string(payload, size, record.authentication_token);
    case 10:
        return take_string(payload, size, record.initial_data_relative_link);
    case 11:
        return take_string(payload, size, record.authentication_session_id);
    case 16:
        return take_string(payload, size, record.whmcs_http_response_body);
    case 18: {
        ProtobufFieldCallbacks nested;
        nested.context = &record.ping_rule.emplace();
        nested.on_varint = ping_rule_on_varint;
        return parse_protobuf_fields(nested, payload, size);
    }
    default:
        return req_skip_field;
    }
}

// --- Alert ---

int alert_on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                    const uint8_t* end) {
    auto& alert = record_of<AlertRecord>(callbacks);
    if (field == 3)
        return take_int64(cursor, end, alert.created_at);
    return req_skip_field;
}

int alert_on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload,
                              size_t size) {
    auto& alert = record_of<AlertRecord>(callbacks);
    if (field == 2)
        return take_string(payload, size, alert.content);
    return req_skip_field;
}

// --- ServerEventResponse ---

int server_event_on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                           const uint8_t* end) {
    auto& record = record_of<ServerEventResponseRecord>(callbacks);
    switch (field) {
    case 1:
        return take_bool(cursor, end, record.authentication_expired);
    case 2:
        return take_uint32(cursor, end, record.subscription_days_left);
    case 6:
        return take_bool(cursor, end, record.password_expired);
    case 7:
        return take_bool(cursor, end, record.authentication_token_expired);
    case 8:
        return take_bool(cursor, end, record.authentication_token_outdated);
    default:
        return req_skip_field;
    }
}

int server_event_on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload,
                                     size_t size) {
    auto& record = record_of<ServerEventResponseRecord>(callbacks);
    switch (field) {
    case 3:
        return take_string(payload, size, record.subscription_error);
    case 4: {
        // The last alert wins: each occurrence starts from an empty record.
        ProtobufFieldCallbacks nested;
        nested.context = &record.alert.emplace();
        nested.on_varint = alert_on_varint;
        nested.on_length_delimited = alert_on_length_delimited;
        return parse_protobuf_fields(nested, payload, size);
    }
    case 5:
        return take_string(payload, size, record.alert_error);
    default:
        return req_skip_field;
    }
}

void append_varint(std::string& output, uint64_t value) {
    while (value >= 0x80) {
        output.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    output.push_back(static_cast<char>(value));
}

} // namespace

int read_update_response(const uint8_t* data, size_t size, UpdateResponseRecord& record) {
    ProtobufFieldCallbacks callbacks;
    callbacks.context = &record;
    callbacks.on_length_delimited = update_on_length_delimited;
    return parse_protobuf_fields(callbacks, data, size);
}

int read_auth_response(const uint8_t* data, size_t size, AuthResponseRecord& record) {
    ProtobufFieldCallbacks callbacks;
    callbacks.context = &record;
    callbacks.on_varint = auth_on_varint;
    callbacks.on_length_delimited = auth_on_length_delimited;
    return parse_protobuf_fields(callbacks, data, size);
}

int read_server_event_response(const uint8_t* data, size_t size, ServerEventResponseRecord& record) {
    ProtobufFieldCallbacks callbacks;
    callbacks.context = &record;
    callbacks.on_varint = server_event_on_varint;
    callbacks.on_length_delimited = server_event_on_length_delimited;
    return parse_protobuf_fields(callbacks, data, size);
}

int write_server_event_request(const ServerEventRequestRecord* request, std::string* output) {
    if (request == nullptr || output == nullptr)
        return err_null_pointer;
    const std::string& token = request->authentication_token;
    // A length must fit the wire's signed 32-bit length.
    if (token.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return err_message_too_long;

    constexpr uint8_t token_key = (1 << 3) | 2;     // field 1, length-delimited
    constexpr uint8_t timestamp_key = (2 << 3) | 0; // field 2, varint
    try {
        std::string encoded;
        encoded.reserve(token.size() + 2 * (1 + max_varint_bytes));
        if (!token.empty()) {
            encoded.push_back(static_cast<char>(token_key));
            append_varint(encoded, static_cast<uint32_t>(token.size()));
            encoded.append(token);
        }
        if (request->last_received_alert_timestamp) {
            encoded.push_back(static_cast<char>(timestamp_key));
            // Sign-extended to 64 bits: a negative time stamp takes ten bytes.
            append_varint(encoded, static_cast<uint64_t>(*request->last_received_alert_timestamp));
        }
        *output = std::move(encoded);
    } catch (const std::bad_alloc&) {
        return err_no_memory;
    } catch (const std::length_error&) {
        return err_no_memory;
    }
    return ok;
}

} // namespace libtarnova
