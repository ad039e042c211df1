#pragma once

// Where the program's traffic shaper gets its flow controls on this system: the Linux backend on the interface
// that carries the default route. While they are up, a marker file names that interface, so that the start
// after a run that ended without stopping them (a crash, a kill) takes them away again.

#include "platform/flow_control/flow_control.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tarnova {

// Flow controls lent to one client base's shaper. `stop` takes them off the system; whoever still holds the
// backend afterwards gets failures from it, never a limit.
struct FlowControlLease {
    std::shared_ptr<platform::flow_control::Backend> backend; // null: none could be started (logged)
    std::function<void()> stop;
};

struct FlowControlProvider {
    std::function<FlowControlLease()> start;
    // Removes what an earlier run left on the system; run once at program start.
    std::function<void()> removeLeftovers;
};

// The interface of the IPv4 default route with the lowest metric (IPv6 when there is none); empty when the
// machine has no default route.
std::string defaultRouteInterface();

// The Linux backend on `interface` (empty: the default route's), with the marker file at `marker`.
FlowControlProvider systemFlowControl(const QString& marker, const std::string& interface = {});

} // namespace tarnova
