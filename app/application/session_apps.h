#pragma once

// The session's apps as the application object prepares them after a sign-in, and the packet side's view of
// them while optimisation runs.

#include "account/initial_data.h"
#include "apps/app_factory.h"
#include "apps/apps_registry.h"

#include <QSharedPointer>

#include <memory>
#include <vector>

namespace tarnova {

class DiskStorage;
class FlowJudge;

// What the network-map task prepares off the GUI thread: every stored per-app preference and every app's
// compiled rules (a later record of one id replaces the earlier one's rules).
struct AppsData {
    AppPreferencesMap preferences;
    std::unordered_map<libtarnova::AppID, AppRulesEntry> rules;
};

// Reads the stored preferences through the calling thread's own connection and compiles the rules of the
// initial data's apps; a rule text that does not compile marks only its own app as failed.
std::shared_ptr<AppsData> prepareAppsData(DiskStorage* storage, const InitialData& data);

// The registry's input from the session's initial data.
RegistryInitialData registryInputOf(const InitialData& data);

// The judge of the packet side over the registry's apps in registry order, with the session's ip groups. Each
// app is read live (enabled, selections), so switching an app on relays its flows without a new judge. The
// registry's apps must outlive the judge; the application object releases the registry only after the proxy
// has stopped.
std::shared_ptr<FlowJudge> makeRegistryFlowJudge(const AppsRegistry& registry,
                                                 std::shared_ptr<const IpGroupMap> ipGroups, bool ignore192168);

} // namespace tarnova
