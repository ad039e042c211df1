#include "capture/system_flow_judge.h"

namespace tarnova {

SystemFlowJudge::SystemFlowJudge(std::shared_ptr<const ProxifyVerdict> verdict, std::shared_ptr<OwnerSystem> system)
    : verdict_(std::move(verdict)), owners_(std::move(system)) {}

std::shared_ptr<const ProxyConnOwner> SystemFlowJudge::owner(const ConnectionInfo& key) {
    return owners_.get_owner(key);
}

void SystemFlowJudge::apps_of(const ProxyConnOwner& owner, std::vector<const InterceptedApp*>& apps) {
    apps.clear();
    if (verdict_ && !owner.name.empty()) {
        verdict_->find_apps_by_file_name(owner.name, apps);
    }
}

std::shared_ptr<const InterceptionRule>
SystemFlowJudge::matching_rule(const InterceptedApp& app, const ConnectionInfo& key, const ProxyConnOwner& owner) {
    if (!app.is_enabled()) {
        return nullptr;
    }
    return find_matching_rule(app, key, owner.name, verdict_ ? verdict_->ip_groups : decltype(verdict_->ip_groups){});
}

} // namespace tarnova
