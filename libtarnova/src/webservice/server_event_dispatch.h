#pragma once

// Hands what one server-event answer says to the program's hooks. Apart from the request loop, so that
// answers of any shape can be driven through it.

#include "messages/light_readers.h"

#include <atomic>
#include <cstdint>

namespace libtarnova {

// Calls the hooks of the events the answer carries and logs the rest; a well-formed alert moves
// last_alert_timestamp to its time stamp.
void dispatch_server_events(const ServerEventResponseRecord& response, std::atomic<int64_t>& last_alert_timestamp);

} // namespace libtarnova
