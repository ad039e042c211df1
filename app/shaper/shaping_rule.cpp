#include "shaper/shaping_rule.h"

namespace tarnova {

QString shaping_policy_name(ShapingPolicy policy) {
    switch (policy) {
    case ShapingPolicy::SecondaryPrio:
        return QStringLiteral("SecondaryPrio");
    case ShapingPolicy::PrimaryPrio:
        return QStringLiteral("PrimaryPrio");
    case ShapingPolicy::CustomLimit:
        return QStringLiteral("CustomLimit");
    case ShapingPolicy::Block:
        return QStringLiteral("Block");
    }
    return {};
}

std::optional<ShapingPolicy> parse_shaping_policy(const QString& text) {
    for (auto p :
         {ShapingPolicy::SecondaryPrio, ShapingPolicy::PrimaryPrio, ShapingPolicy::CustomLimit, ShapingPolicy::Block}) {
        if (text == shaping_policy_name(p)) {
            return p;
        }
    }
    return std::nullopt;
}

std::string ShapingRule::text() const {
    return "<policy=" + shaping_policy_name(policy).toStdString() + ", dl=" + std::to_string(dl_limit) +
           ", ul=" + std::to_string(ul_limit) + ">";
}

platform::flow_control::Limits ShapingRule::flow_limits(bool active) const {
    if (!active || policy != ShapingPolicy::CustomLimit) {
        return {};
    }
    return {kbps_to_bytes_per_second(dl_limit), kbps_to_bytes_per_second(ul_limit)};
}

} // namespace tarnova
