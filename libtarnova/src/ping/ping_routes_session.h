#pragma once

// The state of one ping run, shared by all its pingers as their user data; the run ends in its destructor.

#include "ping/bridge_pinger.h"

#include <libtarnova/countries.h>
#include <libtarnova/ping_routes.h>
#include <libtarnova/stop_flag.h>

#include <functional>
#include <memory>
#include <unordered_map>

namespace libtarnova {

class NetworkMap;

namespace ping_routes_ns {

struct InterfaceIdHash {
    std::size_t operator()(NetworkInterfaceID id) const noexcept { return static_cast<std::size_t>(id.value); }
};

struct Session : BridgePinger::UserData {
    ~Session() override;

    // Counts one finished route and reports progress and the route.
    void finish_route(TARNOVA_CONTINENT continent, bool success);

    BorrowedStopFlag stop_flag;
    std::shared_ptr<NetworkMap> map;
    std::unordered_map<NetworkInterfaceID, std::unordered_map<std::shared_ptr<BridgeServer>, DualStackPing>,
                       InterfaceIdHash>
        results;
    uint64_t done_count = 0;
    uint64_t failed_count = 0;
    uint64_t last_success_index = 0; // zero-based
    uint64_t rate_limit_percent = 60;
    PingRoutesOptions options;
    bool armed = false;
    int32_t last_percent = -1;
    uint64_t total_count = 0; // every route of the run, known before the first ping
    bool any_success = false;
    uint64_t started_count = 0;
    uint64_t start_failures = 0;
};

} // namespace ping_routes_ns
} // namespace libtarnova
