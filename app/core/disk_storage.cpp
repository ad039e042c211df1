#include "core/disk_storage.h"

#include "core/log.h"

#include <QFile>
#include <QSqlError>
#include <QThread>
#include <QSqlQuery>

#include <atomic>
#include <map>
#include <stdexcept>

namespace tarnova {

namespace {

// Each thread's connections, by storage generation. A thread that ends closes its own connections, so a later
// thread never finds one it did not make.
struct ThreadConnections {
    std::map<quint64, QString> names;
    ~ThreadConnections() {
        for (const auto& [generation, name] : names) {
            QSqlDatabase::removeDatabase(name);
        }
    }
};
thread_local ThreadConnections threadConnections;
std::atomic<quint64> nextGeneration{1};
std::atomic<quint64> nextThreadConnection{1};

} // namespace

QString sqliteColumnType(int valueType) {
    switch (valueType) {
    case static_cast<int>(DiskStorage::ValueType::text):
        return QStringLiteral("TEXT");
    case static_cast<int>(DiskStorage::ValueType::blob):
        return QStringLiteral("BLOB");
    case static_cast<int>(DiskStorage::ValueType::integer):
        return QStringLiteral("INTEGER");
    default:
        throw std::logic_error("Unknown SQLite data type");
    }
}

void DiskStorage::Setting::requireAttached() const {
    if (storage_ == nullptr) {
        throw std::logic_error("The setting has not been attached to a storage");
    }
}

std::string DiskStorage::Setting::displayName() const {
    return QStringLiteral("`%1::%2`").arg(table_, key_).toStdString();
}

void DiskStorage::Setting::attach(DiskStorage* storage, const QString& table, const QString& key, int valueType) {
    // Table names come from the key table in this file only, never from outside input.
    QString statement =
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (name TEXT, value %2)").arg(table, sqliteColumnType(valueType));
    {
        std::lock_guard lock(storage->storageMutex);
        QSqlQuery query(storage->threadConnection());
        if (!query.exec(statement)) {
            throw std::runtime_error(QStringLiteral("Cannot init setting `%1::%2`: %3")
                                         .arg(table, key, query.lastError().text())
                                         .toStdString());
        }
    }
    storage_ = storage;
    table_ = table;
    key_ = key;
}

QVariant DiskStorage::Setting::read() {
    if (cacheEnabled_) {
        std::lock_guard lock(cacheMutex_);
        if (cached_.isValid()) {
            return cached_;
        }
    }
    QVariant result = default_;
    requireAttached();
    {
        std::lock_guard lock(storage_->storageMutex);
        QSqlQuery query(storage_->threadConnection());
        query.prepare(QStringLiteral("SELECT value FROM %1 WHERE name=:name LIMIT 1").arg(table_));
        query.bindValue(QStringLiteral(":name"), key_);
        if (query.exec() && query.next()) {
            result = query.value(0);
        }
    }
    if (cacheEnabled_) {
        std::lock_guard lock(cacheMutex_);
        cached_ = result;
    }
    return result;
}

void DiskStorage::Setting::write(const QVariant& value) {
    requireAttached();
    {
        std::unique_lock lock(storage_->storageMutex);
        QSqlDatabase connection = storage_->threadConnection();
        QSqlQuery count(connection);
        count.prepare(QStringLiteral("SELECT COUNT(name) FROM %1 WHERE name=:name").arg(table_));
        count.bindValue(QStringLiteral(":name"), key_);
        if (!count.exec()) {
            QString error = count.lastError().text();
            lock.unlock();
            logError("Cannot get quantity of " + displayName() + ": " + error.toStdString());
            return;
        }
        bool exists = count.next() && count.value(0).toInt() != 0;
        QSqlQuery change(connection);
        change.prepare(exists ? QStringLiteral("UPDATE %1 SET value=:value WHERE name=:name").arg(table_)
                              : QStringLiteral("INSERT INTO %1 (name, value) VALUES (:name, :value)").arg(table_));
        change.bindValue(QStringLiteral(":name"), key_);
        change.bindValue(QStringLiteral(":value"), value);
        if (!change.exec()) {
            QString error = change.lastError().text();
            lock.unlock();
            logError("Cannot write " + displayName() + ": " + error.toStdString());
        }
    }
    if (cacheEnabled_) {
        std::lock_guard lock(cacheMutex_);
        cached_ = value;
    }
}

void DiskStorage::Setting::erase() {
    requireAttached();
    {
        std::unique_lock lock(storage_->storageMutex);
        QSqlQuery query(storage_->threadConnection());
        query.prepare(QStringLiteral("DELETE FROM '%1' WHERE name=:name").arg(table_));
        query.bindValue(QStringLiteral(":name"), key_);
        if (!query.exec()) {
            QString error = query.lastError().text();
            lock.unlock();
            logError("Cannot erase " + displayName() + ": " + error.toStdString());
        }
    }
    std::lock_guard lock(cacheMutex_);
    cached_ = QVariant();
}

void DiskStorage::Setting::setCacheEnabled(bool enabled) {
    std::lock_guard lock(cacheMutex_);
    cacheEnabled_ = enabled;
}

DiskStorage::DiskStorage(QObject* parent) : QObject(parent), generation_(nextGeneration++) {}

DiskStorage::~DiskStorage() {
    // Other threads' connections to this storage end with those threads; this thread's ends here.
    auto own = threadConnections.names.find(generation_);
    if (own != threadConnections.names.end()) {
        QSqlDatabase::removeDatabase(own->second);
        threadConnections.names.erase(own);
    }
    if (!connectionName_.isEmpty()) {
        database.close();
        database = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
    }
}


QSqlDatabase DiskStorage::threadConnection() {
    if (QThread::currentThread() == openingThread_) {
        return database;
    }
    auto found = threadConnections.names.find(generation_);
    if (found != threadConnections.names.end() && QSqlDatabase::contains(found->second)) {
        return QSqlDatabase::database(found->second, false);
    }
    QString name = QStringLiteral("tarnova_storage_%1_%2").arg(generation_).arg(nextThreadConnection++);
    QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    connection.setDatabaseName(path_);
    if (!connection.open()) {
        logError("Cannot open a connection to `" + path_.toStdString() +
                 "` for this thread: " + connection.lastError().text().toStdString());
    }
    threadConnections.names[generation_] = name;
    return connection;
}

std::vector<DiskStorage::SettingRow> DiskStorage::rows() {
    return {
        {&user.email, "user_text", "email", ValueType::text},
        {&user.auth_token_enc2, "user_blob", "auth_token_enc2", ValueType::blob},
        {&user.jwt_token, "user_text", "jwt_token", ValueType::text},
        {&user.language, "user_text", "language", ValueType::text},
        {&general.window_size, "general__integer", "window_size", ValueType::integer},
        {&general.autostart_default_applied, "general__integer", "autostart_default_applied", ValueType::integer},
        {&general.activate_when_start, "general__integer", "activate_when_start", ValueType::integer},
        {&general.minimize_on_close, "general__integer", "minimize_on_close", ValueType::integer},
        {&general.display_notifications, "general__integer", "display_notifications", ValueType::integer},
        {&general.server_unavailable_alerts, "general__integer", "server_unavailable_alerts", ValueType::integer},
        {&general.enable_high_dpi, "general__integer", "enable_high_dpi", ValueType::integer},
        {&general.quick_keys, "general__integer", "quick_keys", ValueType::integer},
        {&general.new_feature_id, "general__integer", "new_feature_id", ValueType::integer},
        {&routes.upper_ping_protocols, "routes__text", "upper_ping_protocols", ValueType::text},
        {&routes.lower_ping_protocols, "routes__text", "lower_ping_protocols", ValueType::text},
        {&routes.optimization_accuracy, "routes__integer", "optimization_accuracy", ValueType::integer},
        {&routes.smart_optimization2, "routes__integer", "smart_optimization2", ValueType::integer},
        {&routes.realtime_optimization, "routes__integer", "realtime_optimization", ValueType::integer},
        {&routes.high_qos, "routes__integer", "high_qos", ValueType::integer},
        {&routes.dual_bridge, "routes__integer", "dual_bridge", ValueType::integer},
        {&routes.high_udp_ports, "routes__integer", "high_udp_ports", ValueType::integer},
        {&tunnelKick.is_enabled, "tunnel_kick_integer", "is_enabled", ValueType::integer},
        {&tunnelKick.key_code, "tunnel_kick_integer", "key_code", ValueType::integer},
        {&tunnelKick.modifiers, "tunnel_kick_integer", "modifiers", ValueType::integer},
        {&fpsBoost.prioritize_games, "fps_boost__integer", "prioritize_games", ValueType::integer},
        {&fpsBoost.deprioritize_system, "fps_boost__integer", "deprioritize_system", ValueType::integer},
        {&fpsBoost.user_asked_to_disabled_eee, "fps_boost__integer", "user_asked_to_disabled_eee", ValueType::integer},
        {&fpsBoost.input_lag_reducer, "fps_boost__integer", "input_lag_reducer", ValueType::integer},
        {&fpsBoost.new_feature_id, "fps_boost__integer", "new_feature_id", ValueType::integer},
        {&packetRedirection.method2, "packet_redirection__text", "method2", ValueType::text},
        {&state.recent_apps, "state__text", "recent_apps", ValueType::text},
        {&state.on_boarding, "state__text", "on_boarding", ValueType::text},
        {&state.skip_diagnostics_onboarding, "skip_diagnostics_onboarding__integer", "skip_diagnostics_onboarding",
         ValueType::integer},
        {&state.start_count, "state__integer", "start_count", ValueType::integer},
        {&state.beta_survey_shown, "state__integer", "beta_survey_shown", ValueType::integer},
        {&state.last_session_data, "state__text", "last_session_data", ValueType::text},
        {&state.total_connections_json, "state__text", "total_connections_json", ValueType::text},
        {&state.last_connection_started_events, "state__text", "last_connection_started_events", ValueType::text},
        {&state.last_pre_churn_modal_shown, "state__integer", "last_pre_churn_modal_shown", ValueType::integer},
        {&state.scanner_modal_shown_flag, "state__integer", "scanner_modal_shown_flag", ValueType::integer},
        {&state.seen_user_message_ids, "state__text", "seen_user_message_ids", ValueType::text},
        {&state.general_onboarding_state, "state__integer", "general_onboarding_state", ValueType::integer},
        {&state.general_onboarding_create_account_clicked, "state__integer",
         "general_onboarding_create_account_clicked", ValueType::integer},
        {&state.general_onboarding_survey, "state__text", "general_onboarding_survey", ValueType::text},
        {&state.dont_show_csat, "state__text", "dont_show_csat", ValueType::integer},
        {&state.ignore_ipv4_offline, "state__text", "ignore_ipv4_offline", ValueType::integer},
        {&state.current_plan, "state__text", "current_plan", ValueType::text},
        {&state.previous_plan, "state__text", "previous_plan", ValueType::text},
        {&state.remote_banners, "state__text", "remote_banners", ValueType::text},
        {&state.oceania_migration_done, "state__integer", "oceania_migration_done", ValueType::integer},
        {&state.recaptcha_site_key, "state__text", "recaptcha_site_key", ValueType::text},
        {&trafficShaper.is_enabled, "traffic_shaper__integer", "is_enabled", ValueType::integer},
        {&trafficShaper.is_allowed_enable_temporary, "traffic_shaper__integer", "is_allowed_enable_temporary",
         ValueType::integer},
        {&trafficShaper.upstream_limit, "traffic_shaper__integer", "upstream_limit", ValueType::integer},
        {&trafficShaper.downstream_limit, "traffic_shaper__integer", "downstream_limit", ValueType::integer},
        {&trafficShaper.rules, "traffic_shaper__text", "rules", ValueType::text},
        {&trafficShaper.limits_tstamp, "traffic_shaper__integer", "limits_tstamp", ValueType::integer},
        {&trafficShaper.limits_from_speedtest, "traffic_shaper__integer", "limits_from_speedtest", ValueType::integer},
        {&trafficShaper.ul_bandwidth, "traffic_shaper__integer", "ul_bandwidth", ValueType::integer},
        {&trafficShaper.dl_bandwidth, "traffic_shaper__integer", "dl_bandwidth", ValueType::integer},
        {&trafficShaper.new_feature_id, "traffic_shaper__integer", "new_feature_id", ValueType::integer},
        {&ramOptimizer.exceptions_json, "ram_optimizer__text", "exceptions_json", ValueType::text},
        {&ramOptimizer.last_optimization_tstamp, "ram_optimizer__integer", "last_optimization_tstamp",
         ValueType::integer},
        {&ramOptimizer.optimize_routine_type, "ram_optimizer__integer", "optimize_routine_type", ValueType::integer},
        {&ramOptimizer.optimize_routine_cycle_h, "ram_optimizer__integer", "optimize_routine_cycle_h",
         ValueType::integer},
        {&dnsOptimizer.sys_primary_dns, "dns_optimizer__text", "sys_primary_dns", ValueType::text},
        {&dnsOptimizer.sys_secondary_dns, "dns_optimizer__text", "sys_secondary_dns", ValueType::text},
        {&dnsOptimizer.public_servers, "dns_optimizer__text", "public_servers", ValueType::text},
        {&replication.is_enabled, "replication__integer", "is_enabled", ValueType::integer},
        {&replication.mac_addrs, "replication__text", "mac_addrs", ValueType::text},
        {&sysMonitor.is_enabled, "sys_monitor__integer", "is_enabled", ValueType::integer},
        {&internetDiagnostic.aws_endpoint2, "internet_diagnostic__text", "aws_endpoint2", ValueType::text},
        {&internetDiagnostic.inet_host1, "internet_diagnostic__text", "inet_host1", ValueType::text},
        {&internetDiagnostic.inet_host2, "internet_diagnostic__text", "inet_host2", ValueType::text},
        {&internetDiagnostic.inet_proto, "internet_diagnostic__text", "inet_proto", ValueType::text},
        {&internetDiagnostic.gw_proto, "internet_diagnostic__text", "gw_proto", ValueType::text},
        {&internetDiagnostic.games_ping_v2, "internet_diagnostic__text", "games_ping_v2", ValueType::text},
        {&internetDiagnostic.speedtest_result, "internet_diagnostic__text", "speedtest_result", ValueType::text},
        {&internetDiagnostic.ping_interval_ms, "internet_diagnostic__integer", "ping_interval_ms", ValueType::integer},
        {&internetDiagnostic.tcp_ping_interval_ms, "internet_diagnostic__integer", "tcp_ping_interval_ms",
         ValueType::integer},
        {&internetDiagnostic.mtr_interval_ms, "internet_diagnostic__integer", "mtr_interval_ms", ValueType::integer},
        {&internetDiagnostic.mtr_ping_size, "internet_diagnostic__integer", "mtr_ping_size", ValueType::integer},
        {&internetDiagnostic.tcping_port, "internet_diagnostic__integer", "tcping_port", ValueType::integer},
        {&ispContract.name, "isp_contract__text", "name", ValueType::text},
        {&communityServers.favorite, "community_servers__text", "favorite", ValueType::text},
    };
}

bool DiskStorage::open(const QDir& dataFolder, QString& error) {
    QString path = dataFolder.filePath(QStringLiteral("storage.db"));
    {
        std::lock_guard lock(storageMutex);
        // One storage per process, under Qt's default connection name.
        connectionName_ = QString::fromLatin1(QSqlDatabase::defaultConnection);
        database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
        database.setDatabaseName(path);
        path_ = path;
        openingThread_ = QThread::currentThread();
        if (!database.open()) {
            error = QStringLiteral("Cannot open `") + path + QStringLiteral("`: ") + database.lastError().text();
            return false;
        }
    }
    // The file holds the user's protected credentials: only its owner may read it, also when an older run made
    // it with the default mode. SQLite gives its journal the same mode.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    try {
        for (const auto& row : rows()) {
            row.setting->attach(this, QString::fromLatin1(row.table), QString::fromLatin1(row.key),
                                static_cast<int>(row.type));
        }
    } catch (const std::exception& e) {
        error = QString::fromStdString(e.what());
        return false;
    }
    return true;
}

const LocaleEntry& DiskStorage::applicationLocale() {
    return supportedLocale(user.language.read().toString());
}

DivertDriver DiskStorage::preferredPacketRedirectionMethod() {
    QString stored = packetRedirection.method2.read().toString();
    QString method = stored;
    if (stored == QLatin1String("auto")) {
        method = remoteDefaultMethod ? remoteDefaultMethod() : QString();
        if (method.isEmpty()) {
            return DivertDriver::nfsdk;
        }
    }
    return packetRedirectionMethodFromString(method).value_or(DivertDriver::nfsdk);
}

} // namespace tarnova
