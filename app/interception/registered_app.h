#pragma once

// An app of the apps registry as the interception core reads it. The app's compiled rules (and those of its
// community servers) are fixed once the apps are loaded, so they are turned into the interception core's rule
// records once, when the packet side builds its app cache; everything the user can change while the proxy runs
// (enabled, route selection, route numbers, preferences) is read from the app on each call.

#include "interception/intercepted_app.h"

#include <memory>
#include <unordered_map>

namespace tarnova {

class App;
struct CommunityServer;
struct ProxyRule;

// The interception core's record of one compiled rule (executable names widened, address ranges in a prefix
// set, data centres with their mask pairs).
std::shared_ptr<InterceptionRule> toInterceptionRule(const ProxyRule& rule);

class RegisteredApp : public InterceptedApp {
public:
    // The app must outlive this view (the registry owns apps for the whole run of the program).
    explicit RegisteredApp(const App& app);

    const App& app() const { return app_; }

    libtarnova::AppID id() const override;
    bool is_enabled() const override;
    std::vector<std::wstring> executable_names() const override;
    std::shared_ptr<const InterceptionRuleList> active_rules() const override;
    bool has_log_conn_rules() const override;
    bool watchesDestination(const boost::asio::ip::address& address, uint8_t protocol) const override;
    bool proxify_launcher() const override;
    std::shared_ptr<const DomainAddresses> get_domain_addresses(const std::string& domain) const override;
    std::vector<std::shared_ptr<const InterceptionDatacenter>> datacenters() const override;
    bool can_proxify_ipv6() const override;
    SelectedServer get_selected_server_id() const override;
    std::optional<libtarnova::FinalServerID> get_static_fs_id() const override;
    bool automatic_fs() const override;
    bool has_regions() const override;
    std::optional<libtarnova::RegionID> chosen_region() const override;
    TARNOVA_CONTINENT chosen_continent() const override;
    RouteNumbers route_numbers_for(uint8_t ip_protocol, const InterceptionRule* rule) const override;
    bool prefer_local_bridges() const override;
    bool prefer_ipv6_routes() const override;

private:
    std::shared_ptr<const InterceptionRuleList> convert(const std::vector<std::shared_ptr<ProxyRule>>* rules);

    const App& app_;
    std::shared_ptr<const InterceptionRuleList> own_rules_;
    std::unordered_map<const CommunityServer*, std::shared_ptr<const InterceptionRuleList>> server_rules_;
    // Each converted rule's source, for the bridge numbers the app reads from it.
    std::unordered_map<const InterceptionRule*, std::shared_ptr<const ProxyRule>> sources_;
    std::vector<std::shared_ptr<const InterceptionDatacenter>> datacenters_;
};

} // namespace tarnova
