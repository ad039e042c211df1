#pragma once

// Makes the handler of each application while the registry loads: a plain App, or the game's own handler.

#include "apps/app.h"

#include <unordered_map>

namespace tarnova {

struct AppRulesEntry {
    std::optional<AppRules> rules; // empty without rule text, and once a handler has taken them
    bool failed = false;           // the rule text did not compile
};

struct AppFactory {
    std::shared_ptr<const Datacenters> datacenters;
    std::unordered_map<libtarnova::AppID, AppRulesEntry> rules;
    std::shared_ptr<const AppEnvironment> environment;

    // The handler for the definition, a Qt child of the parent; null when the app has no entry, its rules
    // failed, or its construction threw.
    App* make_app(const AppDefinition& definition, QObject* parent);
};

} // namespace tarnova
