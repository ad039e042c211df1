#pragma once

// The session's registry of apps: it has every application of the initial data made into its handler,
// attaches the community servers, applies each app's stored preferences and from then on writes every
// settings change to the table `apps` of storage.db, one row per app and property.

#ifndef Q_MOC_RUN
#include "apps/app_factory.h"
#endif

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <unordered_map>

namespace tarnova {

class DiskStorage;

// One app's stored preferences; a missing row leaves its field at the default.
struct AppPreferences {
    bool enabled = false;
    bool prefer_local_bridges = false;
    bool prefer_ipv6_routes = false;
    bool proxify_launcher = false;
    bool overlay = false;
    int32_t tcp_connection__tcp_routes = 0;
    int32_t tcp_connection__udp_routes = 0;
    int32_t udp_connection__tcp_routes = 0;
    int32_t udp_connection__udp_routes = 0;
    int32_t automatic_fs_region_id = 0;
    int32_t community_server_id = 0;
    std::string community_server_name;
    std::string fs_group;
    std::string fs_alias;
    std::string fs_name;
    std::string fs_country;
    bool automatic_fs = false;
    std::string automatic_fs_continent;
    std::string automatic_fs_region_name;
    std::vector<std::pair<QString, QVariant>> dynamic_properties;
};

using AppPreferencesMap = std::unordered_map<libtarnova::AppID, AppPreferences>;

// What the registry reads of the session besides the apps' own records.
struct RegistryInitialData {
    std::vector<AppDefinition> apps;
    std::vector<CommunityServer> community_servers; // as the core library delivers them, rules as text
    std::shared_ptr<const Datacenters> datacenters = std::make_shared<Datacenters>();
    std::shared_ptr<const IpGroupTable> ip_groups = std::make_shared<IpGroupTable>();
};

// The application object's side, reached through callbacks while it is being reworked.
struct AppsRegistryContext {
    DiskStorage* storage = nullptr;
    // The application object was asked to quit or is signing out: loading stops.
    std::function<bool()> loadingInterrupted;
    std::function<void(const QString& title, const QString& text)> showError;
    // The option proxify-tools: a final server's display name; empty when not given.
    std::string proxifyTools;
    // The network map: a final server by id, by alias, and the first by display name (map order).
    std::function<std::optional<FinalServerInfo>(int32_t)> findFinalServer;
    std::function<std::optional<FinalServerInfo>(const std::string&)> findFinalServerByAlias;
    std::function<std::optional<FinalServerInfo>(const std::string&)> findFinalServerByDisplayName;
    // Measures the routes of the apps' new selections (after the continent migration).
    std::function<void()> schedulePingForOptimization;
    AppRulesOptions rulesOptions;
};

class AppsRegistry : public QObject {
    Q_OBJECT

public:
    explicit AppsRegistry(AppsRegistryContext context, QObject* parent = nullptr);
    ~AppsRegistry() override;

    void load_applications(AppFactory& factory, const RegistryInitialData& data, const AppPreferencesMap& preferences);
    App* get_app(libtarnova::AppID id) const;
    std::shared_ptr<CommunityServer> get_community_server(libtarnova::CommunityServerID id) const;
    const std::unordered_map<libtarnova::AppID, App*>& apps() const { return apps_; }
    const std::vector<libtarnova::AppID>& asia_continent_apps() const { return asia_continent_apps_; }
    // Records a discovery's result in the apps: the apps found, in list order (twice for two records of one id).
    QList<QPointer<App>> set_discovered_apps(const std::vector<InstalledApp>& found);

    // Reads every app's stored preferences; runs on any thread, under the storage's lock.
    static AppPreferencesMap read_user_preferences(DiskStorage& storage);
    void save_property(int32_t id, const char* key, const QVariant& value);
    void reset_app(int32_t id);
    void apply_user_preferences(App& app, const AppPreferences& preferences);
    void migrate_apps_asia_to_oceania();

signals:
    void error_occurred(const QString& text);
    void app_region_not_found(tarnova::App* app, const std::string& fs_name, const std::string& fs_country_code);
    void app_community_server_not_found(tarnova::App* app, const std::string& cs_name);
    void app_asia_automatic_fs_continent();

private:
    bool prepare_table();
    void load_community_servers(const RegistryInitialData& data);
    void connect_app_signals(App& app);
    void add_tool_apps(const RegistryInitialData& data, const AppFactory& factory);

    AppsRegistryContext context_;
    std::unordered_map<libtarnova::AppID, App*> apps_;
    std::unordered_map<libtarnova::CommunityServerID, std::shared_ptr<CommunityServer>> community_servers_;
    App* chrome_app_ = nullptr;
    int32_t next_tool_app_id_ = 10000;
    std::vector<libtarnova::AppID> asia_continent_apps_;
};

} // namespace tarnova
