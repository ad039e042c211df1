#pragma once

// The reader of the service's ping-for-games document: per app, the regions that the games ping offers, each
// with its continent and data centres. Free of Qt, so that it can be fuzzed on its own.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnova {

struct PingForGamesRegion {
    int32_t id = 0;
    std::string name; // UTF-8
    uint8_t continent = 0;
    std::vector<int32_t> datacenterIds;
};

struct PingForGamesApp {
    int32_t appId = 0;
    std::vector<PingForGamesRegion> regions;
};

struct PingForGamesData {
    std::string error;                 // empty on success
    std::vector<PingForGamesApp> apps; // in key order; on an error, what was read before it
};

// An app key that is not a signed 32-bit decimal number ("12a", "", "99999999999").
class BadAppKey : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Reads the body. Keys of apps for which `isKnownApp` is false are skipped without looking at their regions.
// Throws BadAppKey for a key that is not an app identifier.
PingForGamesData readPingForGamesData(std::string_view body, const std::function<bool(int32_t)>& isKnownApp);

// The continent bit of "CONTINENT_EUROPE" and the other five names; 0 for anything else.
uint8_t continentFromName(std::string_view name);

} // namespace tarnova
