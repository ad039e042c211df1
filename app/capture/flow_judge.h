#pragma once

// What the packet side asks about each intercepted flow: who owns it, which apps that owner belongs to, and the
// rule of such an app that matches the flow. The interception core's owner cache and verdict answer it in the
// program; tests answer from records.

#include "interception/connection_info.h"
#include "interception/intercepted_app.h"
#include "interception/proxy_conn_owner.h"

#include <memory>
#include <vector>

namespace tarnova {

class FlowJudge {
public:
    virtual ~FlowJudge() = default;
    // Null when no process owns the connection (any more).
    virtual std::shared_ptr<const ProxyConnOwner> owner(const ConnectionInfo& key) = 0;
    // The apps whose executables include the owner's, in registry order; `apps` is cleared first.
    virtual void apps_of(const ProxyConnOwner& owner, std::vector<const InterceptedApp*>& apps) = 0;
    // The app's rule that decides this flow, or null when none does.
    virtual std::shared_ptr<const InterceptionRule> matching_rule(const InterceptedApp& app, const ConnectionInfo& key,
                                                                  const ProxyConnOwner& owner) = 0;
};

// Hooks of apps and of the DNS server on single datagrams. An app that implements them is asked about each
// datagram of its processes. Verdicts: 0 pass unchanged, 1 drop, 3 payload changed in place (re-inject),
// 4 new packets to inject; no value or any other value lets the frame go on.
class UdpPacketFilter {
public:
    virtual ~UdpPacketFilter() = default;
    virtual void filterOutbound(std::optional<int>& verdict, const ConnectionInfo& key, uint8_t* payload,
                                size_t length) const {
        (void)verdict, (void)key, (void)payload, (void)length;
    }
    virtual void filterInbound(std::optional<int>& verdict, const ConnectionInfo& key, uint8_t* payload,
                               size_t length) const {
        (void)verdict, (void)key, (void)payload, (void)length;
    }
};

} // namespace tarnova
