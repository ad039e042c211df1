#pragma once

// The user's settings and the program's small persistent state in the SQLite file storage.db of the data
// folder. Each setting is a typed member with its table, key and default; reads fall back to the default when
// the table has no row, so nothing is written until a value is set.

#include "core/locale.h"
#include "core/packet_redirection.h"

#include <QDir>
#include <QObject>
#include <QSqlDatabase>
#include <QThread>
#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tarnova {

class DiskStorage : public QObject {
public:
    // The SQL column type of a setting's table.
    enum class ValueType { text = 0, blob = 1, integer = 2 };

    class Setting {
    public:
        explicit Setting(QVariant defaultValue = {}) : default_(std::move(defaultValue)) {}
        Setting(const Setting&) = delete;
        Setting& operator=(const Setting&) = delete;

        // The stored value, or the default. Throws std::logic_error when not attached.
        QVariant read();
        void write(const QVariant& value);
        // Deletes the row and forgets the cached value.
        void erase();
        void setCacheEnabled(bool enabled);
        // "`table::key`", for messages.
        std::string displayName() const;
        const QVariant& defaultValue() const { return default_; }

    private:
        friend class DiskStorage;
        void attach(DiskStorage* storage, const QString& table, const QString& key, int valueType);
        void requireAttached() const;

        QVariant default_;
        DiskStorage* storage_ = nullptr;
        QString table_;
        QString key_;
        bool cacheEnabled_ = true;
        std::mutex cacheMutex_;
        QVariant cached_;
    };

    // One row of the key table, in attach order.
    struct SettingRow {
        Setting* setting;
        const char* table;
        const char* key;
        ValueType type;
    };

    struct UserSettings {
        Setting email;
        Setting auth_token_enc2;
        Setting jwt_token;
        Setting language;
    } user;
    struct GeneralSettings {
        Setting window_size{QVariant(-1)};
        Setting autostart_default_applied{QVariant(false)};
        Setting activate_when_start{QVariant(true)};
        Setting minimize_on_close{QVariant(true)};
        Setting display_notifications{QVariant(false)};
        Setting server_unavailable_alerts{QVariant(true)};
        Setting enable_high_dpi{QVariant(false)};
        Setting quick_keys{QVariant(false)};
        Setting new_feature_id{QVariant(0)};
    } general;
    struct RoutesSettings {
        Setting upper_ping_protocols;
        Setting lower_ping_protocols;
        Setting optimization_accuracy{QVariant(100)};
        Setting smart_optimization2{QVariant(true)};
        Setting realtime_optimization{QVariant(false)};
        Setting high_qos{QVariant(true)};
        Setting dual_bridge{QVariant(true)};
        Setting high_udp_ports{QVariant(true)};
    } routes;
    struct TunnelKickSettings {
        Setting is_enabled{QVariant(false)};
        Setting key_code{QVariant(100663377)};
        Setting modifiers{QVariant(100663296)};
    } tunnelKick;
    struct FpsBoostSettings {
        Setting prioritize_games{QVariant(false)};
        Setting deprioritize_system{QVariant(false)};
        Setting user_asked_to_disabled_eee{QVariant(false)};
        Setting input_lag_reducer{QVariant(false)};
        Setting new_feature_id{QVariant(0)};
    } fpsBoost;
    struct TrafficShaperSettings {
        Setting is_enabled{QVariant(false)};
        Setting is_allowed_enable_temporary{QVariant(false)};
        Setting upstream_limit{QVariant(0)};
        Setting downstream_limit{QVariant(0)};
        Setting rules;
        Setting limits_tstamp{QVariant(0)};
        Setting limits_from_speedtest{QVariant(false)};
        Setting ul_bandwidth{QVariant(0)};
        Setting dl_bandwidth{QVariant(0)};
        Setting new_feature_id{QVariant(0)};
    } trafficShaper;
    struct RamOptimizerSettings {
        Setting exceptions_json;
        Setting last_optimization_tstamp;
        Setting optimize_routine_type{QVariant(0)};
        Setting optimize_routine_cycle_h{QVariant(12)};
    } ramOptimizer;
    struct DnsOptimizerSettings {
        Setting sys_primary_dns;
        Setting sys_secondary_dns;
        // The public resolvers the optimiser tests, as a JSON array; empty means the built-in table.
        Setting public_servers;
    } dnsOptimizer;
    struct ReplicationSettings {
        Setting is_enabled{QVariant(false)};
        Setting mac_addrs;
    } replication;
    struct SysMonitorSettings {
        Setting is_enabled{QVariant(false)};
    } sysMonitor;
    struct InternetDiagnosticSettings {
        Setting aws_endpoint2;
        Setting inet_host1{QVariant(QStringLiteral("Google"))};
        Setting inet_host2{QVariant(QStringLiteral("Cloudflare"))};
        Setting inet_proto{QVariant(QStringLiteral("Icmp"))};
        Setting gw_proto{QVariant(QStringLiteral("Icmp"))};
        Setting games_ping_v2;
        Setting speedtest_result;
        Setting ping_interval_ms{QVariant(1000)};
        Setting tcp_ping_interval_ms{QVariant(1000)};
        Setting mtr_interval_ms{QVariant(1000)};
        Setting mtr_ping_size{QVariant(64)};
        Setting tcping_port{QVariant(0)};
    } internetDiagnostic;
    struct PacketRedirectionSettings {
        Setting method2{QVariant(QStringLiteral("auto"))};
    } packetRedirection;
    struct StateSettings {
        Setting recent_apps;
        Setting on_boarding;
        Setting skip_diagnostics_onboarding{QVariant(false)};
        Setting start_count{QVariant(0)};
        Setting beta_survey_shown{QVariant(false)};
        Setting last_session_data;
        Setting total_connections_json;
        Setting last_connection_started_events{QVariant(0)};
        Setting last_pre_churn_modal_shown{QVariant(-1)};
        Setting scanner_modal_shown_flag{QVariant(false)};
        Setting seen_user_message_ids;
        Setting general_onboarding_state{QVariant(0)};
        Setting general_onboarding_create_account_clicked{QVariant(false)};
        Setting general_onboarding_survey;
        Setting dont_show_csat{QVariant(false)};
        Setting ignore_ipv4_offline{QVariant(false)};
        Setting current_plan{QVariant(QStringLiteral(""))};
        Setting previous_plan{QVariant(QStringLiteral(""))};
        Setting remote_banners{QVariant(QStringLiteral(""))};
        Setting oceania_migration_done{QVariant(false)};
        Setting recaptcha_site_key{QVariant(QStringLiteral(""))};
    } state;
    struct IspContractSettings {
        Setting name{QVariant(QStringLiteral(""))};
    } ispContract;
    struct CommunityServersSettings {
        Setting favorite;
    } communityServers;

    explicit DiskStorage(QObject* parent = nullptr);
    ~DiskStorage() override;

    // Opens "storage.db" in `dataFolder` and attaches every setting in key-table order. On failure returns
    // false with the reason in `error`; settings not yet attached stay unattached and nothing already stored
    // is changed.
    bool open(const QDir& dataFolder, QString& error);

    // Every setting with its table, key and value type, in attach order.
    std::vector<SettingRow> rows();

    // The supported-locale entry for the stored `language`.
    const LocaleEntry& applicationLocale();

    // The stored interception method; "auto" defers to the remote configuration's default method, given by
    // `remoteDefaultMethod` when it is set (empty text: none received). Unknown texts give nfsdk.
    DivertDriver preferredPacketRedirectionMethod();
    std::function<QString()> remoteDefaultMethod;

    // The connection of the thread that opened the storage (the GUI thread). Shared with the apps registry and
    // the icon cache, which run their own statements under the lock on that thread.
    QSqlDatabase database;
    std::mutex storageMutex;

    // The calling thread's connection to the same file: Qt lets a connection be used only by the thread that
    // made it, so every other thread gets one of its own, made on its first use. Call with storageMutex held.
    QSqlDatabase threadConnection();

private:
    QString connectionName_;
    QString path_;
    QThread* openingThread_ = nullptr;
    quint64 generation_ = 0;
};

// Column type of a value type code; throws std::logic_error "Unknown SQLite data type" for any other code.
QString sqliteColumnType(int valueType);

} // namespace tarnova
