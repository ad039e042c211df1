#include "apps/app_factory.h"

#include "apps/games/overwatch.h"
#include "core/log.h"

namespace tarnova {

App* AppFactory::make_app(const AppDefinition& definition, QObject* parent) {
    auto entry = rules.find(definition.id);
    if (entry == rules.end() || entry->second.failed) {
        return nullptr;
    }
    std::optional<AppRules> taken = std::move(entry->second.rules);
    entry->second.rules.reset();
    try {
        switch (definition.id.value) {
        case 33:
            return new Overwatch(definition, datacenters, std::move(taken), environment, parent);
        case 790:
        case 1217:
            return new Overwatch2(definition, datacenters, std::move(taken), environment, parent);
        default:
            return new App(definition, datacenters, std::move(taken), environment, parent);
        }
    } catch (const std::exception& e) {
        logError(std::string("[AppFactory] finished with exception: ") + e.what());
        return nullptr;
    }
}

} // namespace tarnova
