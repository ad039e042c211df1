#pragma once

// The program's hooks for what the service's event answers announce.

#include <libtarnova/export.h>

#include <cstddef>
#include <cstdint>

typedef void (*TARNOVA_WEBSERVICE_EVENT)(void);
typedef void (*TARNOVA_WEBSERVICE_SUBSCRIPTION_DAYS)(int days);
// The text is valid only during the call; size is its length in bytes, and a zero byte follows it.
typedef void (*TARNOVA_WEBSERVICE_ALERT)(int64_t timestamp, const char* text, size_t size);

// Assigned by the main program before it starts the library; read at the moment of each event, on the I/O
// thread. A null pointer means the event is only logged.
TARNOVA_EXTERN_C TARNOVA_API TARNOVA_WEBSERVICE_EVENT tarnova_webservice_on_authentication_expired;
TARNOVA_EXTERN_C TARNOVA_API TARNOVA_WEBSERVICE_EVENT tarnova_webservice_on_password_expired;
TARNOVA_EXTERN_C TARNOVA_API TARNOVA_WEBSERVICE_EVENT tarnova_webservice_on_authentication_token_expired;
TARNOVA_EXTERN_C TARNOVA_API TARNOVA_WEBSERVICE_EVENT tarnova_webservice_on_authentication_token_outdated;
TARNOVA_EXTERN_C TARNOVA_API TARNOVA_WEBSERVICE_SUBSCRIPTION_DAYS tarnova_webservice_on_subscription_days_received;
TARNOVA_EXTERN_C TARNOVA_API TARNOVA_WEBSERVICE_ALERT tarnova_webservice_on_alert_received;
