#pragma once

// Network namespaces for tests that need a real network stack without touching the machine's own: each
// namespace gets a unique name and is removed when its object goes. Work runs inside a namespace on a thread
// that has entered it (NamespaceThread); sockets, TAP devices and threads made there belong to it.
//
// CaptureTopology is the capture's test bench: a game namespace whose only interface is the stack-side TAP
// device, and an outside namespace that holds the wire-side TAP device and the servers' addresses. The two TAP
// descriptors stay open for whoever joins the two sides (the packet device); until then nothing crosses.
// Everything needs root; netns_unavailable_reason() tells a test to skip.

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnova_test {

// Empty when namespaces can be made here; otherwise why not.
std::string netns_unavailable_reason();

class NetNamespace {
public:
    // `ip netns add` with a name unique to this process and call; null with `error` set on failure.
    static std::unique_ptr<NetNamespace> create(const std::string& role, std::string& error);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& name() const { return name_; }
    // Runs `ip -n <name> <arguments>`; false (output in `error`) when it fails.
    bool ip(const std::string& arguments, std::string* error = nullptr) const;
    // Moves the calling thread into the namespace; false on failure.
    bool enter() const;

private:
    explicit NetNamespace(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// The road of the whole-road tests: a game namespace whose default route leads over a veth pair to an outside
// namespace, which holds the game server's and the bridge's addresses on its loopback.
struct RoadAddresses {
    std::string game;    // the game side of the veth pair, /24
    std::string gateway; // the outside side, the game's default route
    std::string server;  // /32 on the outside's loopback
    std::string bridge;  // /32 on the outside's loopback
};
struct RoadNamespaces {
    std::unique_ptr<NetNamespace> game;
    std::unique_ptr<NetNamespace> outside;
};
// `role` names the namespaces and the veth pair (<role>0 in the game, <role>1 outside); it must be short enough
// for an interface name. Nothing (and `error` set) when a step fails.
std::optional<RoadNamespaces> make_road_namespaces(const std::string& role, const RoadAddresses& addresses,
                                                   std::string& error);

// Moves the calling thread into a namespace for its lifetime, and back. Threads it starts meanwhile stay there.
class ScopedNamespaceEntry {
public:
    explicit ScopedNamespaceEntry(const NetNamespace& ns);
    ~ScopedNamespaceEntry();
    bool entered() const { return entered_; }

private:
    int original_ = -1;
    bool entered_ = false;
};

// A thread inside a namespace that runs the tasks given to it, one at a time, in order.
class NamespaceThread {
public:
    explicit NamespaceThread(const NetNamespace& ns);
    ~NamespaceThread();
    bool entered() const { return entered_; }

    template <typename F> auto call(F f) -> decltype(f()) {
        using R = decltype(f());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future.get();
    }
    void post(std::function<void()> task);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::queue<std::function<void()>> tasks_;
    bool stop_ = false;
    bool entered_ = false;
    std::thread thread_;
};

struct CaptureTopologyOptions {
    std::string game_address = "192.168.77.2";    // the game namespace's address on the stack-side device
    std::string gateway_address = "192.168.77.1"; // the outside namespace's address on the wire-side device
    // Further addresses of the outside namespace (servers), each a /32 on its loopback device.
    std::vector<std::string> outside_addresses;
};

class CaptureTopology {
public:
    static std::unique_ptr<CaptureTopology> create(const CaptureTopologyOptions& options, std::string& error);
    ~CaptureTopology();

    NetNamespace& game() { return *game_; }
    NetNamespace& outside() { return *outside_; }
    NamespaceThread& in_game() { return *in_game_; }
    NamespaceThread& in_outside() { return *in_outside_; }

    // The open TAP descriptors; take them (the caller then closes them) or leave them to the topology.
    int take_stack_fd() { return std::exchange(stack_fd_, -1); }
    int take_wire_fd() { return std::exchange(wire_fd_, -1); }

    static constexpr const char* stack_interface = "tgame0";
    static constexpr const char* wire_interface = "twire0";

    // Counters of an interface of one namespace, from `ip -s link`; -1 when unreadable.
    static long long interface_packets(const NetNamespace& ns, const std::string& interface, bool transmitted);

private:
    CaptureTopology() = default;
    std::unique_ptr<NetNamespace> game_;
    std::unique_ptr<NetNamespace> outside_;
    std::unique_ptr<NamespaceThread> in_game_;
    std::unique_ptr<NamespaceThread> in_outside_;
    int stack_fd_ = -1;
    int wire_fd_ = -1;
};

} // namespace tarnova_test
