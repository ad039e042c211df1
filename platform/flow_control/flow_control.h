#pragma once

// Flow controls: bandwidth limiters with byte counters that connections and datagram sockets are attached to.
// A control may hang under another one (its parent), which then bounds the traffic of all its children.
// Handles are small non-zero numbers; 0 names no control. Endpoints are the connection-filter kit's ids of a
// TCP connection or a UDP socket.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tarnova::platform::flow_control {

// Outcome of every call, numbered as the shaper logs them.
enum class Status : int32_t {
    success = 0,
    fail = -1,
    invalid_endpoint_id = -2,
    not_initialized = -3,
    io_error = -4,
    reboot_required = -5,
};

// "FAIL", "INVALID_ENDPOINT_ID", ...; "UNKNOWN" for any other value (success has no name of its own here).
std::string_view statusName(Status status);

// Bytes per second; 0 means no limit in that direction.
struct Limits {
    uint64_t download = 0;
    uint64_t upload = 0;
    bool operator==(const Limits&) const = default;
};

// The queue parameters of a control: seven 32-bit words, the first naming the control it hangs under (0: none),
// the second a flag (1 for the shaper's fixed controls). The remaining words tune the queue.
struct QueueParams {
    std::array<uint32_t, 7> words{};
    uint32_t parent() const { return words[0]; }
    uint32_t flag() const { return words[1]; }
    // The shaper's parameters: {parent, flag, 2, 300, 200, 0, 0}.
    static QueueParams make(uint32_t parent, uint32_t flag) { return {{parent, flag, 2, 300, 200, 0, 0}}; }
    bool operator==(const QueueParams&) const = default;
};

// Cumulative bytes through a control since it was made.
struct Counters {
    uint64_t received = 0;
    uint64_t sent = 0;
    bool operator==(const Counters&) const = default;
};

class Backend {
public:
    virtual ~Backend() = default;

    // A new control with these limits; `handle` receives its handle (never 0 on success).
    virtual Status add(const Limits& limits, uint32_t& handle) = 0;
    // Chains the control under the control named in the parameters' first word.
    virtual Status setQueueParams(uint32_t handle, const QueueParams& params) = 0;
    // New limits on a live control; attached endpoints stay attached.
    virtual Status modify(uint32_t handle, const Limits& limits) = 0;
    // Removes one control; 0 removes every control made through this backend.
    virtual Status remove(uint32_t handle) = 0;
    // Moves an endpoint to a control; handle 0 detaches it from every control.
    virtual Status setTcp(uint64_t endpoint, uint32_t handle) = 0;
    virtual Status setUdp(uint64_t endpoint, uint32_t handle) = 0;
    virtual Status stats(uint32_t handle, Counters& counters) = 0;
};

} // namespace tarnova::platform::flow_control
