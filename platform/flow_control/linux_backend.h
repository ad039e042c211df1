#pragma once

// Flow controls on Linux, in the network namespace of the thread that starts the backend, spoken to the
// kernel over rtnetlink (no tc program involved):
//  - upload: an HTB qdisc of our own at the root of the egress interface; a control is an HTB class
//    <major>:<handle>, its upload limit the class's rate and ceiling;
//  - download: every packet arriving on the interface is redirected (u32 match-all filter with a mirred
//    action, at a filter priority of our own on the ingress qdisc) to an IFB device of our own, which carries
//    a second HTB qdisc with the same classes limited to the download rates;
//  - endpoints: a TCP connection or UDP socket (the connection-filter kit's id is its socket inode) is found
//    in the socket table and attached by u32 filters keyed on its addresses, ports and protocol: source side
//    on the interface, destination side on the IFB device. Unconnected UDP sockets match on their local side
//    only. Traffic attached to nothing passes unshaped (the qdiscs have no default class);
//  - counters: the classes' byte counters (sent from the interface's class, received from the IFB's).
//
// A control chained under another borrows its bandwidth from it, so the parent's limit bounds all of its
// children together. Attaching endpoints to a control that has children of its own is not supported by HTB
// (such traffic passes unshaped).
//
// Our qdiscs carry the handle major of the options, the ingress filters its filter priority and the IFB
// device its name: start() first removes whatever of those a run that ended without stop() left behind, and
// stop() removes them. Other qdiscs are never touched: an interface whose root qdisc another program set up
// is refused, and an ingress qdisc that was already there only gets our filters (and loses only them).

#include "platform/flow_control/flow_control.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnova::platform::flow_control {

struct LinuxBackendOptions {
    // The interface whose traffic is shaped.
    std::string interface;
    // The IFB device made for download limits (at most 15 characters).
    std::string ifb_name = "tarnova-ifb0";
    // The handle major of our qdiscs and the filter priority of our ingress redirect.
    uint16_t major = 0x54a2;
};

class LinuxBackend : public Backend {
public:
    explicit LinuxBackend(LinuxBackendOptions options);
    ~LinuxBackend() override;
    LinuxBackend(const LinuxBackend&) = delete;
    LinuxBackend& operator=(const LinuxBackend&) = delete;

    // Removes what a crashed run left, then sets up the qdiscs, the IFB device and the redirect. Anything but
    // success leaves nothing behind; reason() says why.
    Status start();
    // Removes everything start() made. Also run by the destructor.
    void stop();
    std::string reason() const;

    // Removes the qdiscs, filters and IFB device that a backend with these options leaves behind, in the calling
    // thread's namespace; what belongs to others stays. True when nothing of ours is left.
    static bool removeLeftovers(const LinuxBackendOptions& options, std::string* error = nullptr);

    Status add(const Limits& limits, uint32_t& handle) override;
    Status setQueueParams(uint32_t handle, const QueueParams& params) override;
    Status modify(uint32_t handle, const Limits& limits) override;
    Status remove(uint32_t handle) override;
    Status setTcp(uint64_t endpoint, uint32_t handle) override;
    Status setUdp(uint64_t endpoint, uint32_t handle) override;
    Status stats(uint32_t handle, Counters& counters) override;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace tarnova::platform::flow_control
