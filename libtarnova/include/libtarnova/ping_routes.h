#pragma once

// The options and the outcome of one ping run of the network map: which bridges, how often, over how many
// parallel chains, and the plain callbacks through which the run reports while it goes.

#include <libtarnova/ids.h>
#include <libtarnova/records.h>

#include <cstddef>
#include <cstdint>
#include <optional>

struct TARNOVA_PING_RATE_LIMIT_DETECTOR_STATISTIC {
    uint64_t success_count;
    uint64_t total_count;
    bool limit_detected;
    // When detected: the ordinal (from 1) of the last route that succeeded; 0 when none did or none detected.
    uint64_t limit_at;
};

namespace libtarnova {

struct PingRoutesOptions {
    // Routes whose bridge already holds a measured ping for the interface are not pinged again.
    bool skip_measured = false;
    const BridgeServerID* bridge_ids = nullptr;
    size_t bridge_count = 0;         // 0: every bridge of the map
    size_t streams = 0;              // parallel chains per interface; 0: the protocol's default
    size_t experiments = 0;          // pings of each bridge per interface; 0: the protocol's default
    size_t pings_per_connection = 0; // 0: one; below 256
    // North America, South America, Europe, Asia, Africa, Oceania; none set: no continent filter.
    bool continents[6] = {};
    std::optional<uint64_t> rate_limit_percent; // absent: 60
    TARNOVA_USER_DATA user_data{};

    void (*on_ranges_defined)(size_t bridges, size_t pings_per_bridge, size_t streams, TARNOVA_USER_DATA) = nullptr;
    void (*on_continents_defined)(uint8_t continents, TARNOVA_USER_DATA) = nullptr;
    void (*on_ping_measured)(int32_t bridge, int32_t protocol, uint8_t ip_version, int32_t milliseconds,
                             TARNOVA_USER_DATA) = nullptr;
    void (*on_route_analyzed)(uint8_t continent, TARNOVA_USER_DATA) = nullptr;
    void (*on_progress)(int32_t percent, TARNOVA_USER_DATA) = nullptr;
    void (*on_ping_limit_reached)(TARNOVA_USER_DATA) = nullptr;
    void (*on_done)(int32_t code, const TARNOVA_PING_RATE_LIMIT_DETECTOR_STATISTIC* statistic,
                    TARNOVA_USER_DATA) = nullptr;
};

} // namespace libtarnova
