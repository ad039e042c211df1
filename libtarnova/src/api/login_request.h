#pragma once

// The parts of the sign-in request that the start and the renewed sign-in fill from their options.

#include <libtarnova/startup_options.h>

#include "tarnova_webservice_protocol_l2.pb.h"

namespace libtarnova {

// The fields every sign-in sends, whichever credential goes with them.
void fill_common_auth_request(Tarnova_WebService_Protocol_L2::AuthRequest& request, const StartupOptions& options);
// The Google, Apple, token or Discord credential of the options with its method; other kinds set nothing.
void set_social_credential(Tarnova_WebService_Protocol_L2::AuthRequest& request, const StartupOptions& options);
void attach_ping_rule_request(Tarnova_WebService_Protocol_L2::AuthRequest& request, const StartupOptions& options);

} // namespace libtarnova
