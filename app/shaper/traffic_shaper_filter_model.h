#pragma once

// The sorted and filtered view of the traffic shaper page's process list: a search text and a view mode filter
// it, optimised rows come first, the rest follow by policy, speed or name. It publishes the page's counters.

#include "shaper/shaping_rule.h"
#include "shaper/traffic_shaper_model.h"

#include <QSortFilterProxyModel>

namespace tarnova {

class TrafficShaperFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(qulonglong totDownloadSpeed READ totDownloadSpeed NOTIFY totDownloadSpeedChanged)
    Q_PROPERTY(qulonglong totUploadSpeed READ totUploadSpeed NOTIFY totUploadSpeedChanged)
    Q_PROPERTY(int numBlockedRules READ numBlockedRules NOTIFY numBlockedRulesChanged)
    Q_PROPERTY(int numOptimized READ numOptimized NOTIFY numOptimizedChanged)
    Q_PROPERTY(tarnova::TrafficShaperModel::ViewMode viewMode READ viewMode WRITE setViewMode RESET resetViewMode NOTIFY
                   viewModeChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool sortAscending READ sortAscending WRITE setSortAscending NOTIFY sortAscendingChanged)
    Q_PROPERTY(bool customRulesEnabled READ customRulesEnabled NOTIFY customRulesEnabledChanged)

public:
    explicit TrafficShaperFilterModel(TrafficShaperModel* source);

    qulonglong totDownloadSpeed() const { return totDownloadSpeed_; }
    qulonglong totUploadSpeed() const { return totUploadSpeed_; }
    int numBlockedRules() const { return numBlockedRules_; }
    int numOptimized() const { return numOptimized_; }
    TrafficShaperModel::ViewMode viewMode() const { return viewMode_; }
    QString search() const { return search_; }
    bool sortAscending() const { return sortOrder() == Qt::AscendingOrder; }
    bool customRulesEnabled() const { return customRulesEnabled_; }

    void setSearch(const QString& text);
    void setSortAscending(bool ascending);

    Q_INVOKABLE bool setRule(const QModelIndex& index, tarnova::ShapingPolicy policy, uint dl_limit, uint ul_limit);
    Q_INVOKABLE void resetRules();

    // Place of a policy in the ascending order: PrimaryPrio, CustomLimit, SecondaryPrio, Block.
    static int policySortRank(int policy);

public slots:
    void setViewMode(tarnova::TrafficShaperModel::ViewMode mode);
    void resetViewMode();

signals:
    void totDownloadSpeedChanged(qulonglong value);
    void totUploadSpeedChanged(qulonglong value);
    void numBlockedRulesChanged(int value);
    void numOptimizedChanged(int value);
    void viewModeChanged(tarnova::TrafficShaperModel::ViewMode value);
    void sortAscendingChanged(bool value);
    void searchChanged(QString value);
    void customRulesEnabledChanged(bool enable);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void updateNumOptimized();
    void updateCustomRulesEnabled();
    void setNumBlockedRules(int value);
    bool nameLess(const QModelIndex& left, const QModelIndex& right) const;

    qulonglong totDownloadSpeed_ = 0;
    qulonglong totUploadSpeed_ = 0;
    int numBlockedRules_ = 0;
    int numOptimized_ = 0;
    TrafficShaperModel* source_;
    TrafficShaperModel::ViewMode viewMode_ = TrafficShaperModel::ModeAll;
    QString search_;
    bool customRulesEnabled_ = false;
};

} // namespace tarnova
