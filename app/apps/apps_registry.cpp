#include "apps/apps_registry.h"

#include "core/disk_storage.h"
#include "core/log.h"

#include <QSqlError>
#include <QSqlQuery>

namespace tarnova {

namespace {

constexpr std::array<std::pair<const char*, const char*>, 6> kToolApps{{
    {"iperf", "iperf.exe"},
    {"iperf3", "iperf3.exe"},
    {"curl", "curl.exe"},
    {"dig", "dig.exe"},
    {"UDPping", "udpping.exe"},
    {"Tarnova rpm", "tarnova-rpm.exe"},
}};

// A tool app relays every connection of its one executable.
constexpr const char* kToolRulePrefix = "proxify { file: ";

QString lastError(const QSqlQuery& query) {
    return query.lastError().text();
}

// Strict readings of a stored text: the table holds what this program wrote, so anything else means the row
// was damaged or written by something else.
bool readBool(const QVariant& value, bool& out) {
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("1") || text == QLatin1String("true")) {
        out = true;
        return true;
    }
    if (text == QLatin1String("0") || text == QLatin1String("false")) {
        out = false;
        return true;
    }
    return false;
}

bool readInt(const QVariant& value, int32_t& out) {
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    if (ok) {
        out = number;
    }
    return ok;
}

} // namespace

AppsRegistry::AppsRegistry(AppsRegistryContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {}

AppsRegistry::~AppsRegistry() {
    asia_continent_apps_.clear();
    community_servers_.clear();
    apps_.clear();
}

App* AppsRegistry::get_app(libtarnova::AppID id) const {
    auto found = apps_.find(id);
    return found == apps_.end() ? nullptr : found->second;
}

std::shared_ptr<CommunityServer> AppsRegistry::get_community_server(libtarnova::CommunityServerID id) const {
    auto found = community_servers_.find(id);
    return found == community_servers_.end() ? nullptr : found->second;
}

QList<QPointer<App>> AppsRegistry::set_discovered_apps(const std::vector<InstalledApp>& found) {
    for (const auto& [key, app] : apps_) {
        app->set_discovered_app(std::nullopt);
    }
    QList<QPointer<App>> result;
    for (const auto& record : found) {
        if (App* app = get_app(libtarnova::AppID(record.id))) {
            app->set_discovered_app(record);
            result.append(app);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// The table

bool AppsRegistry::prepare_table() {
    std::lock_guard lock(context_.storage->storageMutex);
    QSqlQuery probe(context_.storage->database);
    if (probe.exec(QStringLiteral("SELECT enabled,tcp_bridges,udp_bridges,use_dynamic_fs,fs_group,fs_alias,"
                                  "prefer_local_bridges,download_from_tarnova_cdn,proxify_launcher,ds_id,use_this_ds "
                                  "FROM apps LIMIT 1"))) {
        probe.finish();
        QSqlQuery drop(context_.storage->database);
        drop.exec(QStringLiteral("DROP TABLE apps"));
    }
    QSqlQuery create(context_.storage->database);
    if (!create.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS apps (id INTEGER, property_name TEXT, "
                                    "property_value TEXT)"))) {
        emit error_occurred(QStringLiteral("Cannot create database scheme: ") + lastError(create));
        return false;
    }
    return true;
}

AppPreferencesMap AppsRegistry::read_user_preferences(DiskStorage& storage) {
    std::vector<int64_t> ids;
    {
        std::lock_guard lock(storage.storageMutex);
        QSqlQuery query(storage.threadConnection());
        if (!query.exec(QStringLiteral("SELECT id FROM apps"))) {
            logError("Cannot retrieve app IDs from database");
            return {};
        }
        while (query.next()) {
            ids.push_back(query.value(0).toLongLong());
        }
    }
    AppPreferencesMap result;
    for (int64_t id : ids) {
        std::lock_guard lock(storage.storageMutex);
        QSqlQuery query(storage.threadConnection());
        if (!query.exec(QStringLiteral("SELECT property_name, property_value FROM apps WHERE id=") +
                        QString::number(id))) {
            logError("Cannot request local settings for app " + std::to_string(id));
            return {};
        }
        AppPreferences record;
        std::string unreadable;
        auto text = [](const QVariant& value) { return value.toString().toStdString(); };
        while (query.next()) {
            const QString name = query.value(0).toString();
            const QVariant value = query.value(1);
            bool ok = true;
            if (name == QLatin1String("enabled")) {
                ok = readBool(value, record.enabled);
            } else if (name == QLatin1String("tcp_connection__tcp_routes")) {
                ok = readInt(value, record.tcp_connection__tcp_routes);
            } else if (name == QLatin1String("tcp_connection__udp_routes")) {
                ok = readInt(value, record.tcp_connection__udp_routes);
            } else if (name == QLatin1String("udp_connection__tcp_routes")) {
                ok = readInt(value, record.udp_connection__tcp_routes);
            } else if (name == QLatin1String("udp_connection__udp_routes")) {
                ok = readInt(value, record.udp_connection__udp_routes);
            } else if (name == QLatin1String("prefer_local_bridges")) {
                ok = readBool(value, record.prefer_local_bridges);
            } else if (name == QLatin1String("prefer_ipv6_routes")) {
                ok = readBool(value, record.prefer_ipv6_routes);
            } else if (name == QLatin1String("proxify_launcher")) {
                ok = readBool(value, record.proxify_launcher);
            } else if (name == QLatin1String("automatic_fs") || name == QLatin1String("use_dynamic_fs")) {
                ok = readBool(value, record.automatic_fs);
            } else if (name == QLatin1String("automatic_fs_continent")) {
                record.automatic_fs_continent = text(value);
            } else if (name == QLatin1String("automatic_fs_region_id")) {
                ok = readInt(value, record.automatic_fs_region_id);
            } else if (name == QLatin1String("automatic_fs_region_name")) {
                record.automatic_fs_region_name = text(value);
            } else if (name == QLatin1String("community_server_id")) {
                ok = readInt(value, record.community_server_id);
            } else if (name == QLatin1String("community_server_name")) {
                record.community_server_name = text(value);
            } else if (name == QLatin1String("fs_group")) {
                record.fs_group = text(value);
            } else if (name == QLatin1String("fs_alias")) {
                record.fs_alias = text(value);
            } else if (name == QLatin1String("fs_name")) {
                record.fs_name = text(value);
            } else if (name == QLatin1String("fs_country")) {
                record.fs_country = text(value);
            } else if (name == QLatin1String("overlay")) {
                ok = readBool(value, record.overlay);
            } else {
                record.dynamic_properties.emplace_back(name, value);
            }
            if (!ok && unreadable.empty()) {
                unreadable = name.toStdString() + " = \"" + text(value) + "\"";
            }
        }
        if (!unreadable.empty()) {
            // A half-read record could enable the app with settings nobody chose; the rows stay as they are.
            logError("[AppsRegistry] Stored settings of app #" + std::to_string(id) + " do not parse (" + unreadable +
                     "), the app keeps its defaults");
            record = AppPreferences{};
        }
        result.emplace(libtarnova::AppID(static_cast<int32_t>(id)), std::move(record));
    }
    return result;
}

void AppsRegistry::save_property(int32_t id, const char* key, const QVariant& value) {
    std::lock_guard lock(context_.storage->storageMutex);
    QSqlQuery update(context_.storage->database);
    update.prepare(QStringLiteral("UPDATE apps SET property_value=? WHERE id=? and property_name=?"));
    update.addBindValue(value);
    update.addBindValue(id);
    update.addBindValue(QString::fromLatin1(key));
    if (!update.exec()) {
        logError("Cannot save application due to internal database error: " + lastError(update).toStdString());
        return;
    }
    if (update.numRowsAffected() > 0) {
        return;
    }
    QSqlQuery insert(context_.storage->database);
    insert.prepare(QStringLiteral("INSERT INTO apps (property_value, id, property_name) VALUES (?, ?, ?)"));
    insert.addBindValue(value);
    insert.addBindValue(id);
    insert.addBindValue(QString::fromLatin1(key));
    if (!insert.exec()) {
        logError("Cannot save application due to internal database error: " + lastError(insert).toStdString());
    }
}

void AppsRegistry::reset_app(int32_t id) {
    std::lock_guard lock(context_.storage->storageMutex);
    QSqlQuery query(context_.storage->database);
    query.prepare(QStringLiteral("DELETE FROM apps WHERE id=?"));
    query.addBindValue(id);
    if (!query.exec()) {
        logError("Cannot reset application due to internal database error: " + lastError(query).toStdString());
    }
}

void AppsRegistry::connect_app_signals(App& app) {
    const int32_t id = app.id().value;
    auto save = [this, id](const char* key) {
        return [this, id, key](auto value) { save_property(id, key, QVariant::fromValue(value)); };
    };
    connect(&app, &App::enabled, this, [this, id] { save_property(id, "enabled", true); });
    connect(&app, &App::disabled, this, [this, id] { save_property(id, "enabled", false); });
    // A pair is stored whole: with only the changed half stored, the next load would read the other half as 0
    // and give the connection a different pair than the user chose.
    auto saveTcpPair = [this, id, &app] {
        save_property(id, "tcp_connection__tcp_routes", int(app.tcp_routes_for_tcp_connection()));
        save_property(id, "tcp_connection__udp_routes", int(app.udp_routes_for_tcp_connection()));
    };
    auto saveUdpPair = [this, id, &app] {
        save_property(id, "udp_connection__tcp_routes", int(app.tcp_routes_for_udp_connection()));
        save_property(id, "udp_connection__udp_routes", int(app.udp_routes_for_udp_connection()));
    };
    connect(&app, &App::tcp_routes_for_tcp_connection_changed, this, saveTcpPair);
    connect(&app, &App::udp_routes_for_tcp_connection_changed, this, saveTcpPair);
    connect(&app, &App::tcp_routes_for_udp_connection_changed, this, saveUdpPair);
    connect(&app, &App::udp_routes_for_udp_connection_changed, this, saveUdpPair);
    connect(&app, &App::icmp_bridges_number_changed, this, save("icmp_bridges"));
    connect(&app, &App::prefer_local_bridges_changed, this, save("prefer_local_bridges"));
    connect(&app, &App::prefer_ipv6_routes_changed, this, save("prefer_ipv6_routes"));
    connect(&app, &App::proxify_launcher_changed, this, save("proxify_launcher"));
    connect(&app, &App::enable_overlay_changed, this, save("overlay"));
    connect(&app, &App::switched_to_static_fs, this, [this, id](int32_t fs) {
        save_property(id, "automatic_fs", false);
        if (!context_.findFinalServer) {
            return;
        }
        if (auto server = context_.findFinalServer(fs)) {
            save_property(id, "fs_group", QString::fromStdString(server->group_alias));
            save_property(id, "fs_alias", QString::fromStdString(server->alias));
            save_property(id, "fs_name", server->name);
            save_property(id, "fs_country", QString::fromStdString(server->country_code));
        }
    });
    connect(&app, &App::switched_to_dynamic_fs_continent, this, [this, id](uint8_t continent) {
        save_property(id, "automatic_fs", true);
        save_property(id, "automatic_fs_continent", continentAlias(continent));
    });
    connect(&app, &App::switched_to_dynamic_fs_region, this, [this, id](const Region& region) {
        save_property(id, "automatic_fs", true);
        save_property(id, "automatic_fs_region_id", region.id.value_or(0));
        save_property(id, "automatic_fs_region_name", region.name);
    });
    connect(&app, &App::changed_community_server, this, [this, id](uint32_t cs, const std::string& name) {
        save_property(id, "community_server_id", cs);
        save_property(id, "community_server_name", QString::fromStdString(name));
    });
    connect(&app, &App::reset_done, this, [this, id] { reset_app(id); });
}

// ---------------------------------------------------------------------------------------------------------
// Loading

void AppsRegistry::load_applications(AppFactory& factory, const RegistryInitialData& data,
                                     const AppPreferencesMap& preferences) {
    logDebug("[AppsRegistry] Loading applications...");
    if (!prepare_table()) {
        return;
    }
    for (const auto& definition : data.apps) {
        if (context_.loadingInterrupted && context_.loadingInterrupted()) {
            logDebug("[AppsRegistry] Loading apps interrupted");
            return;
        }
        App* app = factory.make_app(definition, this);
        if (!app) {
            const QString text =
                QStringLiteral("Cannot construct application #%1 (%2)").arg(definition.id.value).arg(definition.name);
            logError(text.toStdString());
            if (context_.showError) {
                context_.showError(tr("Apps registry error"), text);
            }
            continue;
        }
        apps_[definition.id] = app;
        if (!chrome_app_ && app->name() == QLatin1String("Chrome")) {
            chrome_app_ = app;
        }
    }
    add_tool_apps(data, factory);
    logDebug("[AppsRegistry] Done loading applications");
    load_community_servers(data);

    const bool migrationDone = context_.storage->state.oceania_migration_done.read().toBool();
    asia_continent_apps_.clear();
    for (const auto& [key, app] : apps_) {
        if (key.value >= 10000 && key != app->id()) {
            // A tool app borrows Chrome's id: Chrome's stored settings would reset it, and its own changes
            // would overwrite Chrome's rows. It keeps the server it was made with and stores nothing.
            continue;
        }
        auto stored = preferences.find(app->id());
        apply_user_preferences(*app, stored == preferences.end() ? AppPreferences{} : stored->second);
        connect_app_signals(*app);
        if (!migrationDone && app->automatic_fs() && app->automatic_fs_continent() == 8) {
            if (asia_continent_apps_.empty()) {
                emit app_asia_automatic_fs_continent();
            }
            asia_continent_apps_.push_back(key);
        }
    }
    if (!migrationDone) {
        context_.storage->state.oceania_migration_done.write(true);
    }
}

void AppsRegistry::add_tool_apps(const RegistryInitialData& data, const AppFactory& factory) {
    if (context_.proxifyTools.empty()) {
        return;
    }
    const auto server = context_.findFinalServerByDisplayName
                            ? context_.findFinalServerByDisplayName(context_.proxifyTools)
                            : std::nullopt;
    if (!server) {
        logWarning("Could not find FS: " + context_.proxifyTools);
        return;
    }
    if (!chrome_app_) {
        logWarning("Could not add tool apps: no app named Chrome to lend its id");
        return;
    }
    for (const auto& [name, executable] : kToolApps) {
        AppDefinition definition;
        definition.id = chrome_app_->id();
        definition.name = QString::fromLatin1(name);
        definition.allowed_fs_ids = {server->id};
        definition.proxy_rules = QString::fromLatin1(kToolRulePrefix) + QLatin1String(executable) + "; }";
        // The initial data's rules were compiled before: a tool app compiles its own one rule here.
        std::optional<AppRules> rules =
            parseAppRules(definition.id.value, definition.proxy_rules, data.datacenters, data.ip_groups);
        auto* app = new App(definition, factory.datacenters, std::move(rules), factory.environment, this);
        app->switch_to_static_fs(server->id);
        app->enable();
        apps_[libtarnova::AppID(next_tool_app_id_++)] = app;
    }
}

void AppsRegistry::load_community_servers(const RegistryInitialData& data) {
    if (data.community_servers.empty()) {
        return;
    }
    logDebug("[AppsRegistry] Loading community servers...");
    for (const auto& record : data.community_servers) {
        if (community_servers_.contains(record.id)) {
            logWarning("[AppsRegistry] Ignoring duplicate community server #" + std::to_string(record.id.value));
            return;
        }
        App* app = get_app(record.original_app_id);
        if (!app) {
            logWarning("[AppsRegistry] Ignoring community server #" + std::to_string(record.id.value) +
                       " due to unknown app #" + std::to_string(record.original_app_id.value));
            continue;
        }
        logDebug("[AppsRegistry] Loading community server: #" + std::to_string(record.id.value) + " (" + record.name +
                 ") - app " + std::to_string(app->id().value) + " (" + app->name().toStdString() + ")");
        AppRules rules;
        try {
            rules = parseAppRules(app->id().value, QString::fromStdString(record.proxy_rules), data.datacenters,
                                  data.ip_groups, context_.rulesOptions);
        } catch (const std::exception& e) {
            logError("[AppsRegistry] Invalid community server " + std::to_string(record.id.value) +
                     " rules: " + e.what());
            continue;
        }
        auto server = std::make_shared<CommunityServer>(record);
        server->compiled_rules = rules.rules;
        app->add_community_server(server, rules, *data.datacenters);
        community_servers_[record.id] = std::move(server);
    }
    logDebug("[AppsRegistry] Loading community servers done");
}

// ---------------------------------------------------------------------------------------------------------
// Stored preferences

void AppsRegistry::apply_user_preferences(App& app, const AppPreferences& p) {
    const std::string appTag = "[App #" + std::to_string(app.id().value) + "] ";
    app.set_enable_overlay(p.overlay);
    app.set_prefer_local_bridges(p.prefer_local_bridges);
    app.set_prefer_ipv6_routes(p.prefer_ipv6_routes);
    app.set_proxify_launcher(p.proxify_launcher);
    for (const auto& [name, value] : p.dynamic_properties) {
        app.setProperty(name.toUtf8().constData(), value);
        emit app.new_property_from_disk_created(name, value);
    }
    if (app.allowed_fs_ids().empty()) {
        return;
    }

    if (p.community_server_id >= 1) {
        if (!app.set_community_server(static_cast<uint32_t>(p.community_server_id))) {
            if (!p.community_server_name.empty()) {
                emit app_community_server_not_found(&app, p.community_server_name);
            }
            app.reset_route_selection();
        }
    } else if (p.automatic_fs && app.has_regions()) {
        if (!app.switch_to_dynamic_fs_region_by_id(static_cast<uint32_t>(p.automatic_fs_region_id)) &&
            !p.automatic_fs_region_name.empty()) {
            emit app_region_not_found(&app, p.automatic_fs_region_name, std::string());
        }
    } else if (p.automatic_fs) {
        uint8_t continent = 0;
        if (!p.automatic_fs_continent.empty()) {
            continent = parseContinentAlias(QString::fromStdString(p.automatic_fs_continent));
            if (continent != 0) {
                logDebug(appTag + "Use automatic FS continent " + p.automatic_fs_continent);
            } else {
                logError(appTag + "Cannot parse FS continent alias \"" + p.automatic_fs_continent + "\"");
            }
        }
        app.switch_to_dynamic_fs_continent(continent);
    } else {
        std::optional<FinalServerInfo> server;
        if (!p.fs_group.empty()) {
            for (int32_t fs : app.allowed_fs_ids()) {
                auto found = context_.findFinalServer ? context_.findFinalServer(fs) : std::nullopt;
                if (found && found->group_alias == p.fs_group) {
                    server = found;
                    break;
                }
            }
            if (!server) {
                logWarning("No FS-group \"" + p.fs_group + "\" for app #" + std::to_string(app.id().value));
            }
        }
        if (!server && !p.fs_alias.empty()) {
            server = context_.findFinalServerByAlias ? context_.findFinalServerByAlias(p.fs_alias) : std::nullopt;
            if (!server) {
                logWarning("No FS \"" + p.fs_alias + "\" for app #" + std::to_string(app.id().value));
            }
        }
        if (p.enabled) {
            const auto& allowed = app.allowed_fs_ids();
            if (server && std::find(allowed.begin(), allowed.end(), server->id) == allowed.end()) {
                emit app_region_not_found(&app, server->name.toStdString(), server->country_code);
                server.reset();
            } else if (!server && !p.fs_name.empty() && !p.fs_country.empty()) {
                emit app_region_not_found(&app, p.fs_name, p.fs_country);
            }
        }
        if (server) {
            app.switch_to_static_fs(server->id);
        } else {
            app.reset_route_selection();
        }
    }

    if (app.traits().is_game) {
        int t = p.tcp_connection__tcp_routes;
        int u = p.tcp_connection__udp_routes;
        if (t != 0 || u != 0) {
            t = std::clamp(t, 1, 4);
            if (t + u > 4) {
                u = 4 - t;
            }
            if (!app.set_tcp_connection_routes(t, u)) {
                logError(appTag + "Bad TCP-connection routes number in user preferences (" + std::to_string(t) + "+" +
                         std::to_string(u) + "), use default");
            }
        }
        t = p.udp_connection__tcp_routes;
        u = p.udp_connection__udp_routes;
        if (t != 0 || u != 0) {
            u = std::clamp(u, 1, 4);
            if (t + u > 4) {
                t = 4 - u;
            }
            if (!app.set_udp_connection_routes(t, u)) {
                logError(appTag + "Bad UDP-connection routes number in user preferences (" + std::to_string(t) + "+" +
                         std::to_string(u) + "), use default");
            }
        }
    }

    if (p.enabled) {
        if (app.has_fs_choice()) {
            app.enable();
        }
        logDebug("App is enabled: " + std::to_string(app.id().value) + " (" + app.name().toStdString() + ")");
    }
}

void AppsRegistry::migrate_apps_asia_to_oceania() {
    if (asia_continent_apps_.empty()) {
        return;
    }
    logInfo("[AppsRegistry] Migrating semi-auto apps from Asia to Oceania");
    bool anyEnabled = false;
    for (libtarnova::AppID id : asia_continent_apps_) {
        App* app = get_app(id);
        if (!app) {
            continue;
        }
        logInfo("[AppsRegistry] Migrating App #" + std::to_string(id.value) + " (" + app->name().toStdString() +
                ") from Asia to Oceania");
        anyEnabled = anyEnabled || app->is_enabled();
        app->switch_to_dynamic_fs_continent(32);
    }
    if (anyEnabled && context_.schedulePingForOptimization) {
        context_.schedulePingForOptimization();
    }
    asia_continent_apps_.clear();
}

} // namespace tarnova
