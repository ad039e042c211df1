#pragma once

// The road of a game's flows in namespaces, for side-by-side measurements: the topology and the world (test
// bridges, game server), and in the game namespace nothing but the TAP pair (direct), the capture passing every
// flow (capture), or the whole road (capture, local server, bridge pools). The calling thread enters the game
// namespace for the rig's lifetime.

#include "capture/proxy.h"

#include "helper_process.h"
#include "support/netns_topology.h"

#include <boost/asio/executor_work_guard.hpp>

#include <memory>
#include <string>
#include <thread>

namespace capture_test {

class RoadRig {
public:
    enum class Mode { direct, capture, whole_road };

    RoadRig();
    ~RoadRig();
    // Without `busy_poll` the packet thread sleeps as soon as it runs out of frames (for comparisons).
    bool start(Mode mode, std::string& error, bool busy_poll = true);
    // A game client of the game namespace towards the game server's TCP or UDP echo; null when it cannot start.
    std::unique_ptr<HelperProcess> game(const char* protocol);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace capture_test
