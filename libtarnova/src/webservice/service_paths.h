#pragma once

#include <string_view>

// Targets and fixed texts of the service's web API that both sides must agree on.
namespace libtarnova::service_paths {

inline constexpr std::string_view pong = "/f628d807-451e-41a9-aa46-48e804588b2e";
inline constexpr std::string_view server_events = "/a19f1d04-ecf1-4529-ad61-afc3e821226a";
inline constexpr std::string_view remote_pings = "/e968b36d-df26-4f9f-bab0-54317b6389a6?version=3";
inline constexpr std::string_view public_key = "/054AEE0E-AE0B-4633-9C20-76E238EFEDDC";
inline constexpr std::string_view login = "/v2/client/login";

// The body every endpoint returns on the pong target: a peer check shared with the service, compared
// byte for byte (38 characters, letter case included).
inline constexpr std::string_view pong_text = "{5D3C8E21-7A4F-4B9C-A1E6-0F2B93C7D845}";
static_assert(pong_text.size() == 38);

// Response header that names the endpoint's version; it becomes the browser-pragma of later requests.
inline constexpr std::string_view version_header = "content-tnqversion";

} // namespace libtarnova::service_paths
