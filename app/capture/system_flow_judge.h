#pragma once

// The program's answers for the packet side: owners from the system's socket tables (cached), the apps of an
// executable name and the first matching rule from the proxify verdict. Used by the packet thread only.

#include "capture/flow_judge.h"
#include "interception/proxify_verdict.h"
#include "interception/proxy_conn_owner_cache.h"

#include <memory>

namespace tarnova {

class SystemFlowJudge : public FlowJudge {
public:
    // The verdict carries the apps (by executable name) and the account's ip groups.
    explicit SystemFlowJudge(std::shared_ptr<const ProxifyVerdict> verdict,
                             std::shared_ptr<OwnerSystem> system = makeSystemOwnerSource());

    std::shared_ptr<const ProxyConnOwner> owner(const ConnectionInfo& key) override;
    void apps_of(const ProxyConnOwner& owner, std::vector<const InterceptedApp*>& apps) override;
    std::shared_ptr<const InterceptionRule> matching_rule(const InterceptedApp& app, const ConnectionInfo& key,
                                                          const ProxyConnOwner& owner) override;

private:
    std::shared_ptr<const ProxifyVerdict> verdict_;
    ProxyConnOwnerCache owners_;
};

} // namespace tarnova
