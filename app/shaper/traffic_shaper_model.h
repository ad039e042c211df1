#pragma once

// The list behind the traffic shaper page: one row per shaping identity (an executable's path or "@winapp")
// with its name, icon, running processes, rule, optimised flag and measured rates. Rule rows come from the
// shaper's stored rules; while the page is open a process monitor scans the machine once a second.

#include "platform/process/process_list.h"
#include "shaper/shaping_rule.h"

#include <QAbstractListModel>
#include <QFutureWatcher>
#include <QHash>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

namespace tarnova {

class ShaperHost;
class TrafficShaper;

class TrafficShaperModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(qulonglong totDownloadSpeed READ totDownloadSpeed NOTIFY totDownloadSpeedChanged)
    Q_PROPERTY(qulonglong totUploadSpeed READ totUploadSpeed NOTIFY totUploadSpeedChanged)
    Q_PROPERTY(int numBlockedRules READ numBlockedRules NOTIFY numBlockedRulesChanged)
    Q_PROPERTY(int numOptimized READ numOptimized NOTIFY numOptimizedChanged)

public:
    enum ModelRoles {
        Id = 256,
        Name,
        ProcessName,
        ShowProcessName,
        Policy,
        Optimized,
        NumProcesses,
        DownloadSpeed,
        UploadSpeed,
        DownloadLimit,
        UploadLimit
    };
    Q_ENUM(ModelRoles)
    enum ShapingPolicyQml { SecondaryPrio = 0, PrimaryPrio = 1, CustomLimit = 2, Block = 3 };
    Q_ENUM(ShapingPolicyQml)
    enum ViewMode { ModeAll = 0, ModeRunningProcesses = 1, ModeMyPriorities = 2 };
    Q_ENUM(ViewMode)

    struct RunningProcess {
        uint32_t pid = 0;
        uint32_t parentPid = 0;
        QString exeName;
    };
    struct PathOfPid {
        int32_t groupPid = 0;
        QString id;
    };
    struct ProcessInfo {
        QString description;
        QString fileName;
        QString iconUrl;
    };
    // One process scan. pathsByPid keeps the scan's order so that rows appear in it.
    struct ProcessesData {
        QHash<uint32_t, RunningProcess> processes;
        std::vector<std::pair<int32_t, PathOfPid>> pathsByPid;
        QHash<QString, ProcessInfo> infoByPath;
    };

    struct ProcessRow {
        QString id;
        QString name;
        QString processName;
        QString icon;
        std::vector<uint32_t> pids;
        ShapingRule rule;
        bool optimized = false;
        bool showProcessName = false;
        bool hasSample = false;
        std::chrono::steady_clock::time_point sampleTime;
        uint64_t sampleDownloadBytes = 0;
        uint64_t sampleUploadBytes = 0;
        uint64_t downloadSpeed = 0;
        uint64_t uploadSpeed = 0;
    };

    explicit TrafficShaperModel(ShaperHost* host, QObject* parent = nullptr);
    ~TrafficShaperModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE bool setRule(const QModelIndex& index, tarnova::ShapingPolicy policy, uint dl_limit, uint ul_limit);
    Q_INVOKABLE void resetRules();

    void startProcessMonitor();
    void stopProcessMonitor();
    bool monitoring() const { return monitorTimer_ != nullptr; }

    qulonglong totDownloadSpeed() const { return totDownloadSpeed_; }
    qulonglong totUploadSpeed() const { return totUploadSpeed_; }
    int numBlockedRules() const { return numBlockedRules_; }
    int numOptimized() const { return numOptimized_; }
    const ProcessRow* row(int i) const {
        return i >= 0 && i < static_cast<int>(rows_.size()) ? rows_[i].get() : nullptr;
    }

    // How a scan is made; tests give a made-up machine. Runs on a pool thread.
    std::function<ProcessesData(std::shared_ptr<TrafficShaper>, uint32_t ownPid)> collect;
    void setOwnPid(uint32_t pid) { ownPid_ = pid; }
    // Merges one scan into the rows; the monitor does this when a scan arrives.
    void applyProcesses(const ProcessesData& data);

    static ProcessesData collectProcesses(const std::shared_ptr<TrafficShaper>& shaper, uint32_t ownPid);
    // The same scan of a given process table.
    static ProcessesData collectFrom(const std::shared_ptr<TrafficShaper>& shaper, uint32_t ownPid,
                                     const platform::ProcessTable& table);
    static QString processDescription(const QString& id, uint32_t pid);
    static QString processIconUrl(const QString& id);

signals:
    void totDownloadSpeedChanged(qulonglong value);
    void totUploadSpeedChanged(qulonglong value);
    void numBlockedRulesChanged(int value);
    void numOptimizedChanged(int value);

public slots:
    void onTrafficShaperLoaded();
    void onClassRateReduced(QString classid, tarnova::ShapingRule rule);
    void onClassesStatsReset();

private:
    void scheduleProcessesCheck();
    void onProcessesCheckFinished(QFutureWatcher<ProcessesData>* watcher);
    void updateRowStats(ProcessRow& row, int index, std::chrono::steady_clock::time_point now, uint64_t& dl,
                        uint64_t& ul, TrafficShaper& shaper);
    void loadRules();
    void addToNameGroup(ProcessRow* row);
    void removeFromNameGroup(ProcessRow* row);
    QModelIndex indexOfRow(const ProcessRow* row) const;
    void updateNumBlockedRules();
    void setNumOptimized(int value);
    void clearRows();

    ShaperHost* host_;
    qulonglong totDownloadSpeed_ = 0;
    qulonglong totUploadSpeed_ = 0;
    int numBlockedRules_ = 0;
    int numOptimized_ = 0;
    uint32_t ownPid_ = 0;
    std::vector<std::unique_ptr<ProcessRow>> rows_;
    QTimer* monitorTimer_ = nullptr;
    bool checkInFlight_ = false;
    QHash<QString, ProcessRow*> rowsById_;
    QHash<QString, std::vector<ProcessRow*>> rowsByName_;
    QMetaObject::Connection shaperConnections_[2];
};

} // namespace tarnova
