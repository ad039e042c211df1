#include "core/disk_storage.h"

#include "log_capture.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarnova;

namespace {

struct Expected {
    const char* table;
    const char* key;
    QVariant defaultValue;
};

// Every setting of storage.db: files written by earlier versions depend on these names.
const Expected kKeyTable[] = {
    {"user_text", "email", {}},
    {"user_blob", "auth_token_enc2", {}},
    {"user_text", "jwt_token", {}},
    {"user_text", "language", {}},
    {"general__integer", "window_size", QVariant(-1)},
    {"general__integer", "autostart_default_applied", QVariant(false)},
    {"general__integer", "activate_when_start", QVariant(true)},
    {"general__integer", "minimize_on_close", QVariant(true)},
    {"general__integer", "display_notifications", QVariant(false)},
    {"general__integer", "server_unavailable_alerts", QVariant(true)},
    {"general__integer", "enable_high_dpi", QVariant(false)},
    {"general__integer", "quick_keys", QVariant(false)},
    {"general__integer", "new_feature_id", QVariant(0)},
    {"routes__text", "upper_ping_protocols", {}},
    {"routes__text", "lower_ping_protocols", {}},
    {"routes__integer", "optimization_accuracy", QVariant(100)},
    {"routes__integer", "smart_optimization2", QVariant(true)},
    {"routes__integer", "realtime_optimization", QVariant(false)},
    {"routes__integer", "high_qos", QVariant(true)},
    {"routes__integer", "dual_bridge", QVariant(true)},
    {"routes__integer", "high_udp_ports", QVariant(true)},
    {"tunnel_kick_integer", "is_enabled", QVariant(false)},
    {"tunnel_kick_integer", "key_code", QVariant(100663377)},
    {"tunnel_kick_integer", "modifiers", QVariant(100663296)},
    {"fps_boost__integer", "prioritize_games", QVariant(false)},
    {"fps_boost__integer", "deprioritize_system", QVariant(false)},
    {"fps_boost__integer", "user_asked_to_disabled_eee", QVariant(false)},
    {"fps_boost__integer", "input_lag_reducer", QVariant(false)},
    {"fps_boost__integer", "new_feature_id", QVariant(0)},
    {"packet_redirection__text", "method2", QVariant(QStringLiteral("auto"))},
    {"state__text", "recent_apps", {}},
    {"state__text", "on_boarding", {}},
    {"skip_diagnostics_onboarding__integer", "skip_diagnostics_onboarding", QVariant(false)},
    {"state__integer", "start_count", QVariant(0)},
    {"state__integer", "beta_survey_shown", QVariant(false)},
    {"state__text", "last_session_data", {}},
    {"state__text", "total_connections_json", {}},
    {"state__text", "last_connection_started_events", QVariant(0)},
    {"state__integer", "last_pre_churn_modal_shown", QVariant(-1)},
    {"state__integer", "scanner_modal_shown_flag", QVariant(false)},
    {"state__text", "seen_user_message_ids", {}},
    {"state__integer", "general_onboarding_state", QVariant(0)},
    {"state__integer", "general_onboarding_create_account_clicked", QVariant(false)},
    {"state__text", "general_onboarding_survey", {}},
    {"state__text", "dont_show_csat", QVariant(false)},
    {"state__text", "ignore_ipv4_offline", QVariant(false)},
    {"state__text", "current_plan", QVariant(QStringLiteral(""))},
    {"state__text", "previous_plan", QVariant(QStringLiteral(""))},
    {"state__text", "remote_banners", QVariant(QStringLiteral(""))},
    {"state__integer", "oceania_migration_done", QVariant(false)},
    {"state__text", "recaptcha_site_key", QVariant(QStringLiteral(""))},
    {"traffic_shaper__integer", "is_enabled", QVariant(false)},
    {"traffic_shaper__integer", "is_allowed_enable_temporary", QVariant(false)},
    {"traffic_shaper__integer", "upstream_limit", QVariant(0)},
    {"traffic_shaper__integer", "downstream_limit", QVariant(0)},
    {"traffic_shaper__text", "rules", {}},
    {"traffic_shaper__integer", "limits_tstamp", QVariant(0)},
    {"traffic_shaper__integer", "limits_from_speedtest", QVariant(false)},
    {"traffic_shaper__integer", "ul_bandwidth", QVariant(0)},
    {"traffic_shaper__integer", "dl_bandwidth", QVariant(0)},
    {"traffic_shaper__integer", "new_feature_id", QVariant(0)},
    {"ram_optimizer__text", "exceptions_json", {}},
    {"ram_optimizer__integer", "last_optimization_tstamp", {}},
    {"ram_optimizer__integer", "optimize_routine_type", QVariant(0)},
    {"ram_optimizer__integer", "optimize_routine_cycle_h", QVariant(12)},
    {"dns_optimizer__text", "sys_primary_dns", {}},
    {"dns_optimizer__text", "sys_secondary_dns", {}},
    {"dns_optimizer__text", "public_servers", {}},
    {"replication__integer", "is_enabled", QVariant(false)},
    {"replication__text", "mac_addrs", {}},
    {"sys_monitor__integer", "is_enabled", QVariant(false)},
    {"internet_diagnostic__text", "aws_endpoint2", {}},
    {"internet_diagnostic__text", "inet_host1", QVariant(QStringLiteral("Google"))},
    {"internet_diagnostic__text", "inet_host2", QVariant(QStringLiteral("Cloudflare"))},
    {"internet_diagnostic__text", "inet_proto", QVariant(QStringLiteral("Icmp"))},
    {"internet_diagnostic__text", "gw_proto", QVariant(QStringLiteral("Icmp"))},
    {"internet_diagnostic__text", "games_ping_v2", {}},
    {"internet_diagnostic__text", "speedtest_result", {}},
    {"internet_diagnostic__integer", "ping_interval_ms", QVariant(1000)},
    {"internet_diagnostic__integer", "tcp_ping_interval_ms", QVariant(1000)},
    {"internet_diagnostic__integer", "mtr_interval_ms", QVariant(1000)},
    {"internet_diagnostic__integer", "mtr_ping_size", QVariant(64)},
    {"internet_diagnostic__integer", "tcping_port", QVariant(0)},
    {"isp_contract__text", "name", QVariant(QStringLiteral(""))},
    {"community_servers__text", "favorite", {}},
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DiskStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnova-storage-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        test::capture()->clear();
    }
    void TearDown() override {
        storage.reset();
        fs::remove_all(dir);
    }
    DiskStorage& open() {
        storage = std::make_unique<DiskStorage>();
        QString error;
        EXPECT_TRUE(storage->open(QDir(QString::fromStdString(dir.string())), error)) << error.toStdString();
        return *storage;
    }
    // Counts rows through a connection of its own, as another program would see the file.
    int rowCount(const QString& table, const QString& key) {
        int count = -1;
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspector"));
            other.setDatabaseName(QString::fromStdString((dir / "storage.db").string()));
            other.open();
            QSqlQuery query(other);
            query.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE name='%2'").arg(table, key));
            if (query.next()) {
                count = query.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("inspector"));
        return count;
    }
    void execElsewhere(const QString& statement) {
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(QString::fromStdString((dir / "storage.db").string()));
            ASSERT_TRUE(other.open());
            QSqlQuery query(other);
            ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }

    fs::path dir;
    std::unique_ptr<DiskStorage> storage;
};

TEST_F(DiskStorageTest, EveryTableKeyAndDefaultInAttachOrder) {
    DiskStorage& s = open();
    auto rows = s.rows();
    ASSERT_EQ(rows.size(), std::size(kKeyTable));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(kKeyTable[i].key);
        EXPECT_STREQ(rows[i].table, kKeyTable[i].table);
        EXPECT_STREQ(rows[i].key, kKeyTable[i].key);
        EXPECT_EQ(rows[i].setting->defaultValue(), kKeyTable[i].defaultValue);
        // A fresh file gives the default and gains no row for it.
        EXPECT_EQ(rows[i].setting->read(), kKeyTable[i].defaultValue);
        EXPECT_EQ(rowCount(QString::fromLatin1(rows[i].table), QString::fromLatin1(rows[i].key)), 0);
    }
}

TEST_F(DiskStorageTest, FirstWriteInsertsLaterWritesUpdateAndValuesSurviveReopening) {
    DiskStorage& s = open();
    EXPECT_EQ(s.internetDiagnostic.inet_host1.read().toString(), "Google");
    s.internetDiagnostic.inet_host1.write(QStringLiteral("Quad9"));
    s.internetDiagnostic.inet_host1.write(QStringLiteral("Cloudflare"));
    EXPECT_EQ(rowCount("internet_diagnostic__text", "inet_host1"), 1);
    s.routes.optimization_accuracy.write(50);
    s.user.auth_token_enc2.write(QByteArray("\x00\x01\xff", 3));
    s.general.minimize_on_close.write(false);
    storage.reset();

    DiskStorage& again = open();
    EXPECT_EQ(again.internetDiagnostic.inet_host1.read().toString(), "Cloudflare");
    EXPECT_EQ(again.routes.optimization_accuracy.read().toInt(), 50);
    EXPECT_EQ(again.user.auth_token_enc2.read().toByteArray(), QByteArray("\x00\x01\xff", 3));
    EXPECT_FALSE(again.general.minimize_on_close.read().toBool());
    EXPECT_EQ(again.general.window_size.read().toInt(), -1);
}

TEST_F(DiskStorageTest, IntegerKeysInTheTextTableStoreText) {
    DiskStorage& s = open();
    s.state.dont_show_csat.write(true);
    storage.reset();
    DiskStorage& again = open();
    QVariant value = again.state.dont_show_csat.read();
    EXPECT_EQ(value.toString(), "1");
    EXPECT_TRUE(value.toBool());
}

TEST_F(DiskStorageTest, EraseForgetsCacheAndCacheSwitchDecidesWhoSeesOtherWriters) {
    DiskStorage& s = open();
    s.user.language.write(QStringLiteral("ru_RU"));
    s.user.language.erase();
    EXPECT_FALSE(s.user.language.read().isValid());
    EXPECT_EQ(rowCount("user_text", "language"), 0);

    s.user.email.write(QStringLiteral("first@example.com"));
    execElsewhere(QStringLiteral("UPDATE user_text SET value='second@example.com' WHERE name='email'"));
    EXPECT_EQ(s.user.email.read().toString(), "first@example.com"); // served from the cache
    s.user.email.setCacheEnabled(false);
    EXPECT_EQ(s.user.email.read().toString(), "second@example.com");
}

TEST_F(DiskStorageTest, PreferredInterceptionMethod) {
    DiskStorage& s = open();
    struct Row {
        QVariant stored;
        QString remote;
        DivertDriver expected;
    };
    const Row rows[] = {
        {QVariant(), QString(), DivertDriver::nfsdk}, // default "auto", no configuration
        {QStringLiteral("winpkf"), QString(), DivertDriver::winpkf},
        {QStringLiteral("nfsdk"), QString(), DivertDriver::nfsdk},
        {QStringLiteral("WINPKF"), QString(), DivertDriver::nfsdk}, // case-sensitive
        {QStringLiteral("bogus"), QString(), DivertDriver::nfsdk},
        {QStringLiteral("auto"), QStringLiteral("winpkf"), DivertDriver::winpkf},
        {QStringLiteral("auto"), QStringLiteral("other"), DivertDriver::nfsdk},
        {QStringLiteral("nfsdk"), QStringLiteral("winpkf"), DivertDriver::nfsdk}, // a stored choice wins
    };
    for (const auto& row : rows) {
        if (row.stored.isValid()) {
            s.packetRedirection.method2.write(row.stored);
        } else {
            s.packetRedirection.method2.erase();
        }
        QString remote = row.remote;
        s.remoteDefaultMethod = [remote] { return remote; };
        EXPECT_EQ(s.preferredPacketRedirectionMethod(), row.expected) << row.stored.toString().toStdString();
    }
}

TEST_F(DiskStorageTest, ApplicationLocaleFollowsTheStoredLanguage) {
    DiskStorage& s = open();
    s.user.language.write(QStringLiteral("pt_BR"));
    EXPECT_EQ(s.applicationLocale().code, "pt");
    s.user.language.write(QStringLiteral("de_DE"));
    EXPECT_EQ(s.applicationLocale().name, systemLocaleName().name);
}

TEST_F(DiskStorageTest, UnattachedSettingAndUnknownTypeAreLogicErrors) {
    DiskStorage::Setting loose(QVariant(1));
    EXPECT_THROW(loose.read(), std::logic_error);
    EXPECT_THROW(loose.write(2), std::logic_error);
    EXPECT_THROW(loose.erase(), std::logic_error);
    EXPECT_THROW(sqliteColumnType(3), std::logic_error);
    EXPECT_EQ(sqliteColumnType(1), "BLOB");
}

TEST_F(DiskStorageTest, CorruptFileIsReportedAndLeftAsItWas) {
    std::string garbage(4096, 'x');
    garbage.replace(0, 20, "not a database at all");
    std::ofstream(dir / "storage.db", std::ios::binary) << garbage;
    DiskStorage s;
    QString error;
    EXPECT_FALSE(s.open(QDir(QString::fromStdString(dir.string())), error));
    EXPECT_TRUE(error.startsWith("Cannot init setting `user_text::email`: file is not a database"))
        << error.toStdString();
    EXPECT_THROW(s.user.email.read(), std::logic_error);
    EXPECT_EQ(readFile(dir / "storage.db"), garbage);
}

TEST_F(DiskStorageTest, UnopenablePathIsReported) {
    DiskStorage s;
    QString error;
    fs::create_directory(dir / "storage.db"); // a folder where the file should be
    EXPECT_FALSE(s.open(QDir(QString::fromStdString(dir.string())), error));
    EXPECT_TRUE(error.startsWith(QString::fromStdString("Cannot open `" + (dir / "storage.db").string() + "`: ")))
        << error.toStdString();
}

// A storage.db the user may read but not write (root may write anything, so the check runs as "nobody").
TEST_F(DiskStorageTest, ReadOnlyFileIsReportedAndLosesNothing) {
    {
        DiskStorage& s = open();
        s.user.email.write(QStringLiteral("kept@example.com"));
    }
    storage.reset();
    // A table that does not exist yet must be created, which a read-only file refuses.
    execElsewhere(QStringLiteral("DROP TABLE community_servers__text"));
    // The program keeps its own file private; this one was shared read-only, as another tool might leave it.
    fs::permissions(dir / "storage.db", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
    std::string before = readFile(dir / "storage.db");
    passwd* nobody = ::getpwnam("nobody");
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    if (::geteuid() != 0 || nobody == nullptr) {
        fs::permissions(dir / "storage.db", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && nobody != nullptr && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) {
            ::_exit(2);
        }
        DiskStorage s;
        QString error;
        bool opened = s.open(QDir(QString::fromStdString(dir.string())), error);
        std::string text = (opened ? "opened" : error.toStdString());
        [[maybe_unused]] auto n = ::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(result.rfind("Cannot init setting `community_servers__text::favorite`: attempt to write a readonly "
                           "database",
                           0),
              0u)
        << result;
    EXPECT_EQ(readFile(dir / "storage.db"), before);
    DiskStorage& again = open();
    EXPECT_EQ(again.user.email.read().toString(), "kept@example.com");
}

} // namespace

namespace tarnova {
namespace {

class DiskStorageThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnova-storage-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        storage = std::make_unique<DiskStorage>();
        QString error;
        ASSERT_TRUE(storage->open(QDir(QString::fromStdString(dir.string())), error)) << error.toStdString();
    }
    void TearDown() override {
        storage.reset();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::unique_ptr<DiskStorage> storage;
};

std::mutex qtMessagesMutex;
std::string qtMessages;

TEST_F(DiskStorageThreadsTest, OtherThreadsUseConnectionsOfTheirOwnAndSeeTheSameFile) {
    test::capture()->clear();
    qtMessages.clear();
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard lock(qtMessagesMutex);
        qtMessages += text.toStdString() + "\n";
    });
    storage->routes.realtime_optimization.setCacheEnabled(false);
    storage->routes.realtime_optimization.write(1);
    // Threads come and go (each sign-out makes a new I/O thread); each reads and writes the same settings.
    for (int round = 0; round < 3; ++round) {
        std::thread worker([this, round]() {
            EXPECT_EQ(storage->routes.realtime_optimization.read().toInt(), round + 1);
            storage->routes.realtime_optimization.write(round + 2);
        });
        worker.join();
        EXPECT_EQ(storage->routes.realtime_optimization.read().toInt(), round + 2);
    }
    qInstallMessageHandler(previous);
    // Qt complains about any connection used outside the thread that made it.
    EXPECT_EQ(qtMessages, "");
    for (const auto& [level, text] : test::capture()->take()) {
        EXPECT_NE(level, Log::Level::Error) << text;
    }
}

TEST_F(DiskStorageThreadsTest, TheFileIsPrivateToItsOwner) {
    auto mode = fs::status(dir / "storage.db").permissions() & fs::perms::all;
    EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
} // namespace tarnova
