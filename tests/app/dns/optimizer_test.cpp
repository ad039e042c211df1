#include "dns/dns_optimizer.h"

#include "app/core/log_capture.h"
#include "core/disk_storage.h"
#include "service/dns/dns_test_server.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <random>

using namespace tarnova;
using namespace tarnova::test;
namespace ds = tarnova::platform::dns_settings;
using namespace std::chrono_literals;

namespace {

// Four resolvers on loopback addresses of a /24 of their own, all on one port: quick, a little slower with a
// secondary that never answers, slow, and silent.
struct Resolvers {
    Resolvers() {
        std::random_device random;
        for (int attempt = 0; attempt < 20 && servers.empty(); ++attempt) {
            prefix = "127." + std::to_string(1 + random() % 250) + "." + std::to_string(1 + random() % 250) + ".";
            try {
                servers.push_back(std::make_unique<DnsTestServer>(prefix + "2"));
                for (int host = 3; host <= 9; ++host) {
                    servers.push_back(
                        std::make_unique<DnsTestServer>(prefix + std::to_string(host), servers[0]->port()));
                }
            } catch (const std::exception&) {
                servers.clear();
            }
        }
        if (servers.empty()) {
            throw std::runtime_error("no free loopback addresses for the test resolvers");
        }
        for (auto& s : servers) {
            s->setAnswers({"192.0.2.80"});
        }
        at(8)->setDelay(20ms);
        at(4)->setDelay(60ms);
        at(5)->setDelay(60ms);
        at(6)->setSilent(true);
        at(7)->setSilent(true);
        at(9)->setSilent(true);
    }
    DnsTestServer* at(int host) { return servers[static_cast<size_t>(host - 2)].get(); }
    std::string ip(int host) const { return prefix + std::to_string(host); }
    QString json() const {
        QJsonArray rows;
        auto row = [&](const char* name, int primary, int secondary) {
            rows.append(QJsonObject{{"name", name},
                                    {"primaryIp", QString::fromStdString(ip(primary))},
                                    {"secondaryIp", QString::fromStdString(ip(secondary))},
                                    {"isAnyCast", true}});
        };
        row("Quick", 2, 3);
        row("Half", 8, 9);
        row("Slow", 4, 5);
        row("Silent", 6, 7);
        return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
    }
    std::string prefix;
    std::vector<std::unique_ptr<DnsTestServer>> servers;
};

bool notLocal(const QString&) {
    return false;
}

class Optimizer : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<ds::SimulatedBackend>();
        setDnsSettingsBackend(backend);
        QString error;
        ASSERT_TRUE(storage.open(QDir(dir.path()), error)) << error.toStdString();
        storage.dnsOptimizer.public_servers.write(resolvers.json());
        capture()->clear();
    }
    DnsOptimizer::Options options(bool (*isLocal)(const QString&) = isSpecialPurposeAddress) {
        DnsOptimizer::Options o;
        o.cycle = 50ms;
        o.duration = 600ms;
        o.port = resolvers.servers[0]->port();
        o.isLocal = isLocal;
        return o;
    }
    static ds::SimulatedBackend::Adapter adapter(int index, std::vector<std::string> assigned,
                                                 std::string servers = {}) {
        ds::SimulatedBackend::Adapter a;
        a.id = {index, "eth" + std::to_string(index)};
        a.assigned = std::move(assigned);
        a.config.automatic = servers.empty();
        a.config.servers = std::move(servers);
        return a;
    }
    // Runs a whole test and returns whether it completed.
    static bool runTest(DnsOptimizer& optimizer) {
        QEventLoop loop;
        bool result = false;
        QObject::connect(&optimizer, &DnsOptimizer::testFinished, &loop, [&](bool success) {
            result = success;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        if (!optimizer.startTest()) {
            return false;
        }
        loop.exec();
        return result;
    }
    static DnsServer* named(DnsOptimizer& optimizer, const char* name) {
        for (auto* s : optimizer.entries()) {
            if (s->name() == name) {
                return s;
            }
        }
        return nullptr;
    }
    static QStringList names(const QList<DnsServer*>& list) {
        QStringList out;
        for (auto* s : list) {
            out << s->name();
        }
        return out;
    }
    static void drain() {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }

    QTemporaryDir dir;
    DiskStorage storage;
    Resolvers resolvers;
    std::shared_ptr<ds::SimulatedBackend> backend;
};

} // namespace

TEST_F(Optimizer, RanksResolversByMeasuredTimeWithLocalSystemServersUnmeasured) {
    backend->setAdapters({adapter(1, {"127.0.0.53"})});
    DnsOptimizer optimizer(&storage, options());
    EXPECT_TRUE(optimizer.available());
    EXPECT_EQ(optimizer.currentServer(), optimizer.windowsEntry());
    EXPECT_FALSE(optimizer.optimizedServerInUse());
    EXPECT_TRUE(optimizer.servers().isEmpty());
    for (auto* s : optimizer.entries()) {
        EXPECT_EQ(s->index(), -1);
    }

    ASSERT_TRUE(runTest(optimizer));
    EXPECT_FALSE(optimizer.testRunning());
    EXPECT_GT(optimizer.testTimestamp(), 0u);
    EXPECT_EQ(names(optimizer.servers()), (QStringList{"Quick", "Half", "Slow", "Silent"}));
    EXPECT_TRUE(named(optimizer, "Quick")->isFastest());
    EXPECT_EQ(named(optimizer, "Quick")->status(), DnsServer::Good);
    EXPECT_GE(named(optimizer, "Half")->responseTimeMs(), 20) << "only the answered queries count";
    EXPECT_GE(named(optimizer, "Slow")->responseTimeMs(), 60);
    EXPECT_EQ(named(optimizer, "Silent")->responseTimeMs(), DnsServer::kNoReply);
    EXPECT_EQ(named(optimizer, "Silent")->status(), DnsServer::Unresponsive);
    EXPECT_EQ(optimizer.windowsEntry()->responseTimeMs(), DnsServer::kNotMeasured);
    EXPECT_EQ(optimizer.windowsEntry()->status(), DnsServer::NotMeasured);
    // Ranked after every answered entry and before the silent one, though left out as the current server.
    EXPECT_EQ(optimizer.windowsEntry()->index(), 4);
    EXPECT_EQ(named(optimizer, "Silent")->index(), 5);

    // Cycles alternate between the two addresses of an entry; every query asks for the test domain.
    EXPECT_GE(resolvers.at(2)->queries(), 4);
    EXPECT_GE(resolvers.at(3)->queries(), 4);
    EXPECT_EQ(resolvers.at(2)->names().front(), "dns-test.tarnova.net");
    EXPECT_TRUE(capture()->contains(Log::Info, "[DNS] Start test"));
    EXPECT_TRUE(capture()->contains(Log::Info, "[DNS] Test completed"));
}

TEST_F(Optimizer, OneTestAtATimeAndAnAbortKeepsTheOldRanking) {
    backend->setAdapters({adapter(1, {"127.0.0.53"})});
    DnsOptimizer optimizer(&storage, options());
    bool finished = true;
    QObject::connect(&optimizer, &DnsOptimizer::testFinished, [&](bool success) { finished = success; });
    optimizer.stopTest();
    EXPECT_TRUE(finished) << "stopping while idle does nothing";
    ASSERT_TRUE(optimizer.startTest());
    EXPECT_FALSE(optimizer.startTest());
    optimizer.stopTest();
    EXPECT_FALSE(finished);
    EXPECT_FALSE(optimizer.testRunning());
    drain();
    EXPECT_TRUE(optimizer.servers().isEmpty());
    EXPECT_EQ(named(optimizer, "Quick")->index(), -1);
    EXPECT_TRUE(capture()->contains(Log::Info, "[DNS] Abort test"));
}

TEST_F(Optimizer, SystemServersEqualToATableRowCountForBothAndAppearOnce) {
    // The system resolves through Quick's pair: a reply counts for the row and for the system's entry.
    backend->setAdapters({adapter(1, {resolvers.ip(2), resolvers.ip(3)})});
    DnsOptimizer optimizer(&storage, options(notLocal));
    ASSERT_TRUE(runTest(optimizer));
    EXPECT_NE(optimizer.windowsEntry()->responseTimeMs(), DnsServer::kNoReply);
    EXPECT_NE(optimizer.windowsEntry()->responseTimeMs(), DnsServer::kNotMeasured);
    // Current, so it is never in the list; the duplicate rule only matters for a non-current system entry.
    EXPECT_FALSE(optimizer.servers().contains(optimizer.windowsEntry()));

    // Static servers in reverse order, or a single one, match no row.
    for (const std::string& servers : {resolvers.ip(3) + "," + resolvers.ip(2), resolvers.ip(2)}) {
        backend->setAdapters({adapter(1, {}, servers)});
        DnsOptimizer other(&storage, options(notLocal));
        EXPECT_EQ(other.currentServer(), other.windowsEntry()) << servers;
        EXPECT_FALSE(other.optimizedServerInUse()) << servers;
    }
}

TEST_F(Optimizer, SwitchRemembersWhatTheAdaptersHadAndResetPutsItBack) {
    // eth1 has servers the user set; eth2 takes what the network assigns.
    backend->setAdapters({adapter(1, {}, "192.0.2.53,192.0.2.54"), adapter(2, {"127.0.0.53"})});
    DnsOptimizer optimizer(&storage, options());
    ASSERT_TRUE(runTest(optimizer));
    QStringList events;
    QObject::connect(&optimizer, &DnsOptimizer::serverChanged,
                     [&](const QString& name, bool fastest) { events << "changed " + name + (fastest ? " *" : ""); });
    QObject::connect(&optimizer, &DnsOptimizer::serverUnchanged,
                     [&](const QString& name, bool) { events << "unchanged " + name; });
    bool inUse = false;
    QObject::connect(&optimizer, &DnsOptimizer::optimizedServerInUseChanged, [&](bool v) { inUse = v; });

    const QString quickPair = QString::fromStdString(resolvers.ip(2) + "," + resolvers.ip(3));
    ASSERT_TRUE(optimizer.setServer(named(optimizer, "Quick")->index()));
    EXPECT_TRUE(events.isEmpty()) << "the outcome is signalled after setServer returned";
    drain();
    EXPECT_EQ(events, QStringList{"changed Quick *"});
    EXPECT_EQ(optimizer.currentServer(), named(optimizer, "Quick"));
    EXPECT_TRUE(inUse);
    EXPECT_FALSE(optimizer.servers().contains(named(optimizer, "Quick")));
    EXPECT_EQ(storage.dnsOptimizer.sys_primary_dns.read().toString(), "192.0.2.53");
    EXPECT_EQ(storage.dnsOptimizer.sys_secondary_dns.read().toString(), "192.0.2.54");
    const auto afterFirst = backend->changes();
    EXPECT_EQ(afterFirst.back(), "flush");

    // A second optimiser (as the DNS override makes one) sees the switch and the stored system servers.
    {
        DnsOptimizer reader(&storage, options());
        EXPECT_TRUE(reader.optimizedServerInUse());
        EXPECT_EQ(reader.currentServer()->name(), "Quick");
        EXPECT_EQ(reader.windowsEntry()->primaryIp(), "192.0.2.53");
    }

    // Between two rows the stored system servers stay.
    ASSERT_TRUE(optimizer.setServer(named(optimizer, "Slow")->index()));
    EXPECT_EQ(storage.dnsOptimizer.sys_primary_dns.read().toString(), "192.0.2.53");
    ASSERT_TRUE(optimizer.setServer(optimizer.currentServer()->index()));
    drain();
    EXPECT_EQ(events.back(), "unchanged Slow");

    const size_t before = backend->changes().size();
    ASSERT_TRUE(optimizer.resetWindowsDefault());
    const auto changes = backend->changes();
    EXPECT_EQ(std::vector<std::string>(changes.begin() + static_cast<long>(before), changes.end()),
              (std::vector<std::string>{"set 1 192.0.2.53,192.0.2.54", "auto 2", "flush"}));
    EXPECT_EQ(optimizer.currentServer(), optimizer.windowsEntry());
    EXPECT_FALSE(inUse);
    EXPECT_TRUE(storage.dnsOptimizer.sys_primary_dns.read().toString().isEmpty());
    EXPECT_TRUE(capture()->contains(Log::Info, "[DNS] Reset DNS servers of eth1"));
}

TEST_F(Optimizer, QuitPutsBackWhatThisRunChangedUnlessTheUserChangedItSince) {
    backend->setAdapters({adapter(1, {}, "192.0.2.53,192.0.2.54")});
    {
        DnsOptimizer optimizer(&storage, options());
        ASSERT_TRUE(runTest(optimizer));
        ASSERT_TRUE(optimizer.setServer(named(optimizer, "Quick")->index()));
        optimizer.restoreOnQuit();
        EXPECT_EQ(backend->adapters()[0].config.servers, "192.0.2.53,192.0.2.54");
    }
    {
        DnsOptimizer optimizer(&storage, options());
        ASSERT_TRUE(runTest(optimizer));
        ASSERT_TRUE(optimizer.setServer(named(optimizer, "Quick")->index()));
        ds::DnsConfig mine;
        mine.automatic = false;
        mine.servers = "192.0.2.99";
        backend->setInterfaceDnsConfig({1, "eth1"}, mine);
        optimizer.restoreOnQuit();
        EXPECT_EQ(backend->adapters()[0].config.servers, "192.0.2.99");
    }
    // An optimiser that switched nothing changes nothing at quit.
    const size_t before = backend->changes().size();
    DnsOptimizer idle(&storage, options());
    idle.restoreOnQuit();
    EXPECT_EQ(backend->changes().size(), before);
}

TEST_F(Optimizer, FailuresAreReportedAndChangeNothing) {
    backend->setAdapters({});
    DnsOptimizer optimizer(&storage, options());
    EXPECT_FALSE(optimizer.available());
    EXPECT_FALSE(optimizer.setServer(42));
    EXPECT_TRUE(capture()->contains(Log::Error, "[DNS] No server with index 42"));
    EXPECT_FALSE(optimizer.resetWindowsDefault());
    EXPECT_TRUE(capture()->contains(Log::Error, "[DNS] No active IPv4 adapters found"));

    backend->setAdapters({adapter(1, {"127.0.0.53"})});
    optimizer.recheckAvailability();
    EXPECT_TRUE(optimizer.available());
    ASSERT_TRUE(runTest(optimizer));
    backend->failWrites(5);
    QStringList errors;
    QObject::connect(&optimizer, &DnsOptimizer::serverChangeError, [&](const QString& name) { errors << name; });
    EXPECT_TRUE(optimizer.setServer(named(optimizer, "Quick")->index()));
    drain();
    EXPECT_EQ(errors, QStringList{"Quick"});
    EXPECT_EQ(optimizer.currentServer(), optimizer.windowsEntry());
    EXPECT_TRUE(storage.dnsOptimizer.sys_primary_dns.read().toString().isEmpty());
    EXPECT_EQ(backend->flushCount(), 0);
    EXPECT_FALSE(optimizer.resetWindowsDefault());
    EXPECT_TRUE(capture()->contains(Log::Error, "[DNS] Reset failed"));
}

TEST(PublicDnsServers, SettingReplacesTheBuiltInTableAndBadValuesFallBack) {
    QTemporaryDir dir;
    DiskStorage storage;
    QString error;
    ASSERT_TRUE(storage.open(QDir(dir.path()), error));
    EXPECT_EQ(PublicDnsServers(&storage).size(), 10u);
    EXPECT_EQ(PublicDnsServers(&storage)[1].primaryIp, "1.1.1.1");
    storage.dnsOptimizer.public_servers.write(R"([{"name":"Mine","primaryIp":"127.0.0.9","secondaryIp":""}])");
    ASSERT_EQ(PublicDnsServers(&storage).size(), 1u);
    for (const char* bad : {"{", "[]", R"([{"name":"Windows","primaryIp":"1.2.3.4"}])", R"([{"primaryIp":"1"}])"}) {
        storage.dnsOptimizer.public_servers.write(QString::fromLatin1(bad));
        EXPECT_EQ(PublicDnsServers(&storage).size(), 10u) << bad;
    }
}
