#include "webservice/server_event_dispatch.h"

#include <libtarnova/webservice_events.h>

#include "base/log.h"

namespace libtarnova {

void dispatch_server_events(const ServerEventResponseRecord& response, std::atomic<int64_t>& last_alert_timestamp) {
    if (response.authentication_expired.value_or(false)) {
        log_debug_text("[WebService] Server notified that the authentication has expired");
        if (auto callback = tarnova_webservice_on_authentication_expired) {
            callback();
        }
    }
    if (response.password_expired.value_or(false)) {
        log_debug_text("[WebService] Server notified that the password has expired");
        if (auto callback = tarnova_webservice_on_password_expired) {
            callback();
        }
    }
    if (response.authentication_token_expired.value_or(false)) {
        log_debug_text("[WebService] Server notified that the authentication token has expired");
        if (auto callback = tarnova_webservice_on_authentication_token_expired) {
            callback();
        }
    }
    if (response.authentication_token_outdated.value_or(false)) {
        log_debug_text("[WebService] Server notified that the authentication token is outdated");
        if (auto callback = tarnova_webservice_on_authentication_token_outdated) {
            callback();
        }
    }
    if (response.subscription_days_left) {
        log_debug_printf("[WebService] Subscription: %u day(s)", *response.subscription_days_left);
        if (auto callback = tarnova_webservice_on_subscription_days_received) {
            callback(static_cast<int>(*response.subscription_days_left));
        }
    } else if (!response.subscription_error.empty()) {
        log_error_printf("[WebService] Cannot get subscription: %s", response.subscription_error.c_str());
    }
    if (response.alert) {
        const auto& alert = *response.alert;
        if (!alert.content.empty() && alert.created_at) {
            log_debug_printf("[WebService] Received alert with timestamp %lli",
                             static_cast<long long>(*alert.created_at));
            if (auto callback = tarnova_webservice_on_alert_received) {
                callback(*alert.created_at, alert.content.c_str(), alert.content.size());
            }
            last_alert_timestamp.store(*alert.created_at);
        } else {
            log_error_format("[WebService] Received alert is ill-formed");
        }
    } else if (!response.alert_error.empty()) {
        log_error_printf("[WebService] Cannot receive alert: %s", response.alert_error.c_str());
    }
}

} // namespace libtarnova

extern "C" {
TARNOVA_API TARNOVA_WEBSERVICE_EVENT tarnova_webservice_on_authentication_expired = nullptr;
TARNOVA_API TARNOVA_WEBSERVICE_EVENT tarnova_webservice_on_password_expired = nullptr;
TARNOVA_API TARNOVA_WEBSERVICE_EVENT tarnova_webservice_on_authentication_token_expired = nullptr;
TARNOVA_API TARNOVA_WEBSERVICE_EVENT tarnova_webservice_on_authentication_token_outdated = nullptr;
TARNOVA_API TARNOVA_WEBSERVICE_SUBSCRIPTION_DAYS tarnova_webservice_on_subscription_days_received = nullptr;
TARNOVA_API TARNOVA_WEBSERVICE_ALERT tarnova_webservice_on_alert_received = nullptr;
}
