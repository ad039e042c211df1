#include "shaper_fixture.h"

#include "shaper/shaper_host.h"
#include "shaper/traffic_shaper_controller.h"
#include "shaper/traffic_shaper_filter_model.h"
#include "shaper/traffic_shaper_model.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSignalSpy>

#include <thread>

namespace tarnova::test {
namespace {

using M = TrafficShaperModel;

class ShaperPageTest : public ShaperFixture {
protected:
    void SetUp() override {
        ShaperFixture::SetUp();
        host = std::make_unique<ShaperHost>(&storage);
    }

    // A shaper with limits and its controls, made current.
    std::shared_ptr<TrafficShaper> loadShaper(uint64_t dl = 5000, uint64_t ul = 5000) {
        auto s = std::shared_ptr<TrafficShaper>(makeShaper());
        s->restart_flow_controls();
        s->set_download_limit(dl);
        s->set_upload_limit(ul);
        s->set_enabled(true);
        host->setCurrent(s);
        return s;
    }

    static M::ProcessesData scan(std::vector<std::tuple<uint32_t, QString, QString>> procs) {
        M::ProcessesData d;
        for (const auto& [pid, id, name] : procs) {
            d.processes.insert(pid, {pid, 1, name});
            d.pathsByPid.emplace_back(static_cast<int32_t>(pid), M::PathOfPid{static_cast<int32_t>(pid), id});
            d.infoByPath.insert(id, {name, name, M::processIconUrl(id)});
        }
        return d;
    }

    static int rowOf(const M& m, const QString& id) {
        for (int i = 0; i < m.rowCount(); ++i) {
            if (m.row(i)->id == id) {
                return i;
            }
        }
        return -1;
    }

    std::unique_ptr<ShaperHost> host;
};

TEST_F(ShaperPageTest, RowsFollowScansAndCountersGiveRates) {
    auto shaper = loadShaper();
    ASSERT_TRUE(shaper->set_rule("/opt/tool", {ShapingPolicy::Block, 0, 0}, "Tool"));
    M model(host.get());
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.numBlockedRules(), 1);
    EXPECT_EQ(model.row(0)->name, "Tool");
    EXPECT_EQ(model.row(0)->processName, "tool");

    // A game with two processes and a browser: one row each, the game's with two processes.
    addProcess(100, 50, "game", "/opt/game");
    auto cls = shaper->bind_endpoint(1, true, 100);
    ASSERT_TRUE(shaper->shape_connection(1, true, cls, true, false, nullptr));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.applyProcesses(scan({{100, "/opt/game", "Game"}, {200, "/usr/bin/browser", "Browser"}}));
    ASSERT_EQ(model.rowCount(), 3);
    model.applyProcesses(
        scan({{100, "/opt/game", "Game"}, {101, "/opt/game", "Game"}, {200, "/usr/bin/browser", "Browser"}}));
    const int game = rowOf(model, "/opt/game");
    EXPECT_EQ(model.index(game).data(M::NumProcesses).toULongLong(), 2u);

    // 250,000 bytes down over about a second: about 2,000 kbit/s; only rows with a rate count in the totals.
    backend->advance(cls->ruleHandle, 250000, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    model.applyProcesses(
        scan({{100, "/opt/game", "Game"}, {101, "/opt/game", "Game"}, {200, "/usr/bin/browser", "Browser"}}));
    const auto rate = model.index(game).data(M::DownloadSpeed).toULongLong();
    EXPECT_GE(rate, 1900u);
    EXPECT_LE(rate, 2000u);
    EXPECT_EQ(model.totDownloadSpeed(), rate);

    // After the shaper's counters restart, the next cycle only takes a sample.
    emit shaper->classes_stats_reset();
    model.applyProcesses(scan({{100, "/opt/game", "Game"}, {200, "/usr/bin/browser", "Browser"}}));
    EXPECT_EQ(model.totDownloadSpeed(), 0u);

    // Ended processes leave; a SecondaryPrio row without processes goes, a rule row stays.
    model.applyProcesses(scan({}));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.row(0)->id, "/opt/tool");
}

TEST_F(ShaperPageTest, EditsGoThroughTheShaperAndRefusalsKeepTheRow) {
    auto shaper = loadShaper(1000, 1000);
    ASSERT_TRUE(shaper->set_rule("/opt/a", {ShapingPolicy::PrimaryPrio, 0, 0}, "Same"));
    ASSERT_TRUE(shaper->set_rule("/opt/b", {ShapingPolicy::PrimaryPrio, 0, 0}, "Same"));
    M model(host.get());
    EXPECT_TRUE(model.row(0)->showProcessName && model.row(1)->showProcessName);

    EXPECT_FALSE(model.setData(model.index(0), 5, M::Name));
    EXPECT_FALSE(model.setRule(model.index(0), ShapingPolicy::CustomLimit, 5000, 0)) << "above the global limit";
    EXPECT_EQ(model.row(0)->rule.policy, ShapingPolicy::PrimaryPrio);
    EXPECT_TRUE(model.setData(model.index(0), static_cast<int>(ShapingPolicy::Block), M::Policy));
    EXPECT_EQ(model.numBlockedRules(), 1);
    EXPECT_EQ(shaper->find_rule("/opt/a")->label, "Same");
    EXPECT_TRUE(model.setRule(model.index(1), ShapingPolicy::CustomLimit, 800, 0));
    EXPECT_EQ(shaper->find_rule("/opt/b")->label, "");
    EXPECT_FALSE(model.data(model.index(0), Qt::CheckStateRole).isValid());

    // The shaper lowering a class reaches its row.
    model.onClassRateReduced("/opt/b", {ShapingPolicy::CustomLimit, 500, 0});
    EXPECT_EQ(model.row(1)->rule.dl_limit, 500u);

    model.resetRules();
    EXPECT_EQ(model.numBlockedRules(), 0);
    EXPECT_TRUE(shaper->rules().empty());

    // A new shaper brings its rules once, not twice.
    ASSERT_TRUE(shaper->set_rule("/opt/a", {ShapingPolicy::PrimaryPrio, 0, 0}, ""));
    host->setCurrent(std::shared_ptr<TrafficShaper>(makeShaper()));
    host->setCurrent(std::shared_ptr<TrafficShaper>(makeShaper()));
    EXPECT_EQ(model.rowCount(), 1);
}

TEST_F(ShaperPageTest, FilterSortsOptimisedFirstThenByPolicyAndFilters) {
    auto shaper = loadShaper();
    ASSERT_TRUE(shaper->set_rule("/a/block", {ShapingPolicy::Block, 0, 0}, "Blocked"));
    ASSERT_TRUE(shaper->set_rule("/a/custom", {ShapingPolicy::CustomLimit, 100, 0}, "Custom"));
    ASSERT_TRUE(shaper->set_rule("/a/prime", {ShapingPolicy::PrimaryPrio, 0, 0}, "Prime"));
    M model(host.get());
    TrafficShaperFilterModel filter(&model);
    model.applyProcesses(scan({{300, "/usr/bin/steam", "Steam Client"}, {301, "/opt/epic", "Epic Games Launcher"}}));
    auto names = [&] {
        QStringList out;
        for (int i = 0; i < filter.rowCount(); ++i) {
            out << filter.index(i, 0).data(M::Name).toString();
        }
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"Prime", "Custom", "Epic Games Launcher", "Steam Client", "Blocked"}));
    filter.setSortAscending(false);
    EXPECT_EQ(names(), (QStringList{"Blocked", "Steam Client", "Epic Games Launcher", "Custom", "Prime"}));
    filter.setSortAscending(true);

    filter.setSearch("steam");
    EXPECT_EQ(names(), (QStringList{"Steam Client"}));
    filter.setSearch("");
    filter.setViewMode(M::ModeMyPriorities);
    EXPECT_EQ(names(), (QStringList{"Prime", "Custom", "Blocked"}));
    filter.setViewMode(M::ModeRunningProcesses);
    EXPECT_EQ(names(), (QStringList{"Epic Games Launcher", "Steam Client"}));
    EXPECT_TRUE(filter.customRulesEnabled());
    QSignalSpy mode(&filter, &TrafficShaperFilterModel::viewModeChanged);
    filter.resetViewMode();
    filter.resetViewMode();
    EXPECT_EQ(mode.count(), 1);
    EXPECT_EQ(filter.numBlockedRules(), 1);
}

TEST_F(ShaperPageTest, ControllerSettersPersist) {
    storage.trafficShaper.is_enabled.write(true);
    auto shaper = std::shared_ptr<TrafficShaper>(makeShaper());
    host->setCurrent(shaper);
    TrafficShaperController controller(host.get());
    // Never set limits: shaping is switched off whatever the stored switch said.
    EXPECT_FALSE(controller.enabled());
    EXPECT_EQ(controller.limitsSetTimestamp(), 0u);
    EXPECT_TRUE(controller.newFeatureAvailable());

    EXPECT_TRUE(controller.setLimitsFromSpeedtest(12.345f, 1.0f));
    EXPECT_EQ(controller.downloadBandwidth(), 12345u);
    EXPECT_EQ(controller.uploadBandwidth(), 1000u);
    EXPECT_EQ(controller.downloadLimit(), 10493u);
    EXPECT_EQ(controller.uploadLimit(), 1000u);
    EXPECT_TRUE(controller.limitsFromSpeedtest());
    const auto now = static_cast<qulonglong>(QDateTime::currentSecsSinceEpoch());
    EXPECT_LE(now - controller.limitsSetTimestamp(), 2u);
    EXPECT_EQ(storage.trafficShaper.dl_bandwidth.read().toInt(), 12345);
    EXPECT_EQ(shaper->download_limit(), 10493u);
    EXPECT_EQ(storage.trafficShaper.downstream_limit.read().toULongLong(), 10493u * 128);

    EXPECT_FALSE(controller.setLimitsFromSpeedtest(0, 50));
    EXPECT_EQ(controller.downloadLimit(), 10493u);

    EXPECT_TRUE(controller.setLimitsFromBandwidth(1176, 1177));
    EXPECT_EQ(controller.downloadLimit(), 1176u);
    EXPECT_EQ(controller.uploadLimit(), 1000u);
    EXPECT_TRUE(controller.setLimitsManually(5000, 800));
    EXPECT_EQ(controller.downloadBandwidth(), 0u);
    EXPECT_EQ(controller.uploadLimit(), 800u);
    EXPECT_FALSE(controller.limitsFromSpeedtest());

    QSignalSpy enabled(&controller, &TrafficShaperController::enabledChanged);
    controller.setEnabled(true);
    controller.setEnabled(true);
    EXPECT_EQ(enabled.count(), 2);
    EXPECT_TRUE(storage.trafficShaper.is_enabled.read().toBool());
    controller.setThrottleOnSlow(true);
    EXPECT_TRUE(storage.trafficShaper.is_allowed_enable_temporary.read().toBool());

    controller.resetNewFeatureAvailable();
    EXPECT_EQ(storage.trafficShaper.new_feature_id.read().toInt(), 1);
    EXPECT_FALSE(controller.newFeatureAvailable());

    // Table of the 85 % rule.
    const std::pair<uint64_t, uint64_t> rows[] = {{0, 0},       {1000, 1000},  {1176, 1176},   {1177, 1000},
                                                  {1178, 1001}, {10000, 8500}, {100000, 85000}};
    for (const auto& [bw, limit] : rows) {
        EXPECT_EQ(TrafficShaperController::bandwidthToLimit(bw), limit) << bw;
    }

    // Without a shaper the bandwidth is still stored, but no limit is applied.
    host->setCurrent(nullptr);
    EXPECT_FALSE(controller.setLimitsFromBandwidth(20000, 5000));
    EXPECT_EQ(storage.trafficShaper.dl_bandwidth.read().toInt(), 20000);
    EXPECT_EQ(controller.uploadBandwidth(), 5000u);
}

} // namespace
} // namespace tarnova::test
