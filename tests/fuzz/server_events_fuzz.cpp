// A server-event answer of any bytes, read and handed to the program's hooks: each hook sees what the
// answer carried (the day count as the service's 32-bit number, an alert text ended by a zero byte after its size),
// and the remembered alert time stamp moves only with an alert that reached the program.

#include "messages/light_readers.h"
#include "webservice/server_event_dispatch.h"

#include <libtarnova/webservice_events.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

int events = 0;
std::optional<int64_t> alert_stamp;

void on_event() {
    ++events;
}

std::optional<int> days_seen;

void on_days(int days) {
    days_seen = days;
}

void on_alert(int64_t timestamp, const char* text, size_t size) {
    if (text == nullptr || size == 0 || text[size] != '\0') {
        std::abort();
    }
    alert_stamp = timestamp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarnova_webservice_on_authentication_expired = &on_event;
    tarnova_webservice_on_password_expired = &on_event;
    tarnova_webservice_on_authentication_token_expired = &on_event;
    tarnova_webservice_on_authentication_token_outdated = &on_event;
    tarnova_webservice_on_subscription_days_received = &on_days;
    tarnova_webservice_on_alert_received = &on_alert;

    libtarnova::ServerEventResponseRecord response;
    if (libtarnova::read_server_event_response(data, size, response) != 0) {
        return 0;
    }
    events = 0;
    alert_stamp.reset();
    days_seen.reset();
    std::atomic<int64_t> last_alert{-1};
    libtarnova::dispatch_server_events(response, last_alert);
    const int flags = int(response.authentication_expired.value_or(false)) +
                      int(response.password_expired.value_or(false)) +
                      int(response.authentication_token_expired.value_or(false)) +
                      int(response.authentication_token_outdated.value_or(false));
    if (events != flags) {
        std::abort();
    }
    if (response.subscription_days_left.has_value() != days_seen.has_value() ||
        (days_seen && static_cast<uint32_t>(*days_seen) != *response.subscription_days_left)) {
        std::abort();
    }
    if (alert_stamp ? last_alert.load() != *alert_stamp : last_alert.load() != -1) {
        std::abort();
    }
    return 0;
}
