#pragma once

#include "messages/protobuf_fields.h"

#include <libtarnova/countries.h>

#include <cstddef>
#include <cstdint>

namespace libtarnova {

// Field callbacks that read one City message into the CityRecord held in callbacks.context. Unknown fields are
// skipped. A bad country code stops the read: 92 varint cut short, 5 above 65535, 45 a letter missing.
int city_on_varint(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t** cursor, const uint8_t* end);
int city_on_length_delimited(const ProtobufFieldCallbacks& callbacks, uint32_t field, const uint8_t* payload,
                             size_t size);

// Reads one encoded City message into city; returns a library error code (0 on success).
int read_city(const uint8_t* data, size_t size, CityRecord& city);

} // namespace libtarnova
