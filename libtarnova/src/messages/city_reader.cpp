#include "messages/city_reader.h"

#include "base/error_codes.h"
#include "base/log.h"

#include <new>
#include <stdexcept>

namespace libtarnova {

namespace {

constexpr uint32_t field_id = 1;
constexpr uint32_t field_name = 3;
constexpr uint32_t field_country_code = 4;

int read_country_code(const uint8_t** cursor, const uint8_t* end, TARNOVA_COUNTRY_CODE& country) {
    // Read in full width: a value that only fits 16 bits once truncated is still a bad code.
    uint64_t value = 0;
    const int code = read_varint64(cursor, end, &value);
    if (code != ok) {
        log_error_printf("Cannot decode city's country code");
        return code;
    }
    if (value > 0xffff) {
        log_error_printf("Bad country code in the city");
        return err_invalid_remote_data;
    }
    const auto letters = TARNOVA_COUNTRY_CODE::from_value(static_cast<uint16_t>(value));
    if (letters.first == 0 || letters.second == 0) {
        log_error_printf("Cannot set city country code");
        return err_invalid_argument;
    }
    country = letters;
    return ok;
}

} // namespace

int city_on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor,
                   const uint8_t* end) {
    auto& city = *static_cast<CityRecord*>(callbacks.context);
    switch (field) {
    case field_id: {
        uint32_t value = 0;
        const int code = read_varint32(cursor, end, &value);
        if (code != ok) {
            return code;
        }
        // int32 on the wire: a negative identifier arrives sign-extended and its low 32 bits are the value.
        city.id = static_cast<int32_t>(value);
        return ok;
    }
    case field_country_code:
        return read_country_code(cursor, end, city.country);
    default:
        return req_skip_field;
    }
}

int city_on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload,
                             size_t size) {
    if (field != field_name) {
        return req_skip_field;
    }
    auto& city = *static_cast<CityRecord*>(callbacks.context);
    try {
        city.name.assign(reinterpret_cast<const char*>(payload), size);
    } catch (const std::bad_alloc&) {
        return err_no_memory;
    } catch (const std::length_error&) {
        return err_no_memory;
    }
    return ok;
}

int read_city(const uint8_t* data, size_t size, CityRecord& city) {
    ProtobufFieldCallbacks callbacks;
    callbacks.context = &city;
    callbacks.on_varint = city_on_varint;
    callbacks.on_length_delimited = city_on_length_delimited;
    return parse_protobuf_fields(callbacks, data, size);
}

} // namespace libtarnova
