// Feeds arbitrary bytes to each light reader, and checks the update-response reader against the generated class
// where both accept the input.

#include "base/error_codes.h"
#include "messages/light_readers.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace libtarnova;

    UpdateResponseRecord update;
    const int update_rc = read_update_response(data, size, update);
    Tarnova_WebService_Protocol_L2::UpdateResponse generated;
    if (update_rc == ok && generated.ParseFromArray(data, static_cast<int>(size))) {
        if (generated.version() != update.version || generated.url() != update.url)
            std::abort();
    }

    AuthResponseRecord auth;
    read_auth_response(data, size, auth);

    ServerEventResponseRecord events;
    read_server_event_response(data, size, events);

    // The writer's output always reads back as the same request.
    ServerEventRequestRecord request;
    request.authentication_token.assign(reinterpret_cast<const char*>(data), size);
    if (size >= 8) {
        int64_t stamp = 0;
        for (size_t i = 0; i < 8; ++i)
            stamp = static_cast<int64_t>((static_cast<uint64_t>(stamp) << 8) | data[i]);
        request.last_received_alert_timestamp = stamp;
    }
    std::string encoded;
    if (write_server_event_request(&request, &encoded) != ok)
        std::abort();
    Tarnova_WebService_Protocol_L2::ServerEventRequest parsed;
    if (!parsed.ParseFromString(encoded) || parsed.authentication_token() != request.authentication_token ||
        parsed.has_last_received_alert_timestamp() != request.last_received_alert_timestamp.has_value() ||
        parsed.last_received_alert_timestamp() != request.last_received_alert_timestamp.value_or(0))
        std::abort();
    return 0;
}
