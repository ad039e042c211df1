#pragma once

// What a start and a sign-in hand to the main program's callbacks. Each record lives in the library's storage
// and is valid only during the call; a callback copies what it keeps.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The ping rule that came with a sign-in answer: each setting is absent when the service left it out.
struct AuthenticationPingRule {
    std::optional<bool> use_icmp;
    std::optional<bool> use_tcp;
    std::optional<bool> use_udp;
    std::optional<bool> use_ipv4;
    std::optional<bool> use_ipv6;
    std::optional<int32_t> rate_limit;
    std::optional<int32_t> threads_min;
    std::optional<int32_t> threads_max;
};

// What one sign-in produced. The error identifier is set only when the service answered with a refusal, so
// the main program can tell the service's verdicts from transport failures.
struct AuthenticationResult {
    std::string error_identifier;
    uint32_t whmcs_http_response_status_code = 0;
    std::string whmcs_http_response_body;
    std::string isp_contract__name;
    std::string isp_contract__image;
    int32_t user_id = 0;
    std::string authentication_session_id;
    std::string authentication_token;
    std::string initial_data_relative_link;
    uint8_t continent = 0; // continent bit of the user's country code, 0 when unknown
    int32_t vip = 0;
    std::string email;
    std::string region;
    std::string country;
    std::string country_code;
    std::string city;
    std::string asn;
    std::string isp;
    std::string ip;
    std::optional<AuthenticationPingRule> ping_rule;
};

// One city of the initial data.
struct CityRecord {
    uint32_t id = 0;
    const char* name = nullptr;
    size_t name_length = 0;
    const char* country_code = nullptr;
    size_t country_code_length = 0; // two characters
    uint8_t continent = 0;          // continent bit of the country
};

// One data centre of the initial data. Address ranges are (mask, subnet) pairs in host byte order, grouped by
// mask as the data centre keeps them.
struct DatacenterRecord {
    uint32_t id = 0;
    uint32_t city_id = 0;
    size_t ranges_count = 0;
    const uint32_t* ranges = nullptr; // 2 × ranges_count values
    // Left zero when the data centre has no ping target.
    uint32_t ping_target_ipv4 = 0; // host byte order
    uint32_t ping_target_protocol = 0;
    uint16_t ping_target_port = 0;
    const uint8_t* ping_target_payload = nullptr;
    size_t ping_target_payload_length = 0;
    const char* alias = nullptr;
    size_t alias_length = 0;
};
