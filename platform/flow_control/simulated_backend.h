#pragma once

// A flow-control backend that keeps its controls in memory: handles, parents, limits, the endpoint-to-handle map
// and counters that tests advance. Calls can be made to fail one at a time. Thread-safe.

#include "platform/flow_control/flow_control.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnova::platform::flow_control {

class SimulatedBackend : public Backend {
public:
    struct Control {
        Limits limits;
        std::optional<QueueParams> params;
        Counters counters;
    };
    // Which call to fail: the names of the Backend operations.
    enum class Call { add, setQueueParams, modify, remove, setTcp, setUdp, stats };

    Status add(const Limits& limits, uint32_t& handle) override;
    Status setQueueParams(uint32_t handle, const QueueParams& params) override;
    Status modify(uint32_t handle, const Limits& limits) override;
    Status remove(uint32_t handle) override;
    Status setTcp(uint64_t endpoint, uint32_t handle) override;
    Status setUdp(uint64_t endpoint, uint32_t handle) override;
    Status stats(uint32_t handle, Counters& counters) override;

    // The next `count` calls of this kind fail with `status` (after the first `skip` succeed).
    void failNext(Call call, Status status = Status::fail, int count = 1, int skip = 0);

    // Adds bytes to a live control's counters.
    void advance(uint32_t handle, uint64_t received, uint64_t sent);

    std::optional<Control> control(uint32_t handle) const;
    std::map<uint32_t, Control> controls() const;
    // The control the endpoint is attached to; 0 when detached or never seen.
    uint32_t tcpHandle(uint64_t endpoint) const;
    uint32_t udpHandle(uint64_t endpoint) const;
    // Every call made, as "add", "modify 3", "setTcp 7 3", ... in order.
    std::vector<std::string> calls() const;
    void clearCalls();

private:
    Status check(Call call);

    mutable std::mutex mutex_;
    std::map<uint32_t, Control> controls_;
    std::map<uint64_t, uint32_t> tcp_;
    std::map<uint64_t, uint32_t> udp_;
    std::vector<std::string> calls_;
    uint32_t nextHandle_ = 1;
    struct Failure {
        Call call;
        Status status;
        int count;
        int skip;
    };
    std::vector<Failure> failures_;
};

} // namespace tarnova::platform::flow_control
