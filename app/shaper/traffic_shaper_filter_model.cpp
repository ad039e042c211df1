#include "shaper/traffic_shaper_filter_model.h"

namespace tarnova {

using M = TrafficShaperModel;

TrafficShaperFilterModel::TrafficShaperFilterModel(TrafficShaperModel* source)
    : QSortFilterProxyModel(source), source_(source) {
    setSourceModel(source);
    setSortRole(M::Policy);
    sort(0, Qt::AscendingOrder);
    connect(source, &M::totDownloadSpeedChanged, this, [this](qulonglong v) {
        if (v != totDownloadSpeed_) {
            totDownloadSpeed_ = v;
            emit totDownloadSpeedChanged(v);
        }
    });
    connect(source, &M::totUploadSpeedChanged, this, [this](qulonglong v) {
        if (v != totUploadSpeed_) {
            totUploadSpeed_ = v;
            emit totUploadSpeedChanged(v);
        }
    });
    connect(source, &M::numBlockedRulesChanged, this, &TrafficShaperFilterModel::setNumBlockedRules);
    setNumBlockedRules(source->numBlockedRules());

    auto queueNumOptimized = [this] {
        QMetaObject::invokeMethod(
            this, [this] { updateNumOptimized(); }, Qt::QueuedConnection);
    };
    auto queueCustomRules = [this] {
        QMetaObject::invokeMethod(
            this, [this] { updateCustomRulesEnabled(); }, Qt::QueuedConnection);
    };
    connect(source, &QAbstractItemModel::dataChanged, this,
            [queueNumOptimized](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.isEmpty() || roles.contains(M::Optimized)) {
                    queueNumOptimized();
                }
            });
    connect(source, &QAbstractItemModel::rowsInserted, this, queueNumOptimized);
    connect(source, &QAbstractItemModel::rowsRemoved, this, queueNumOptimized);
    connect(source, &QAbstractItemModel::modelReset, this, queueNumOptimized);
    updateNumOptimized();
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this, queueCustomRules](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.isEmpty() || roles.contains(M::Policy)) {
                    invalidate();
                    queueCustomRules();
                }
            });
    connect(source, &QAbstractItemModel::rowsInserted, this, queueCustomRules);
    connect(source, &QAbstractItemModel::rowsRemoved, this, queueCustomRules);
}

int TrafficShaperFilterModel::policySortRank(int policy) {
    switch (policy) {
    case M::PrimaryPrio:
        return 0;
    case M::CustomLimit:
        return 1;
    case M::SecondaryPrio:
        return 2;
    case M::Block:
        return 3;
    default:
        return 0;
    }
}

void TrafficShaperFilterModel::setNumBlockedRules(int value) {
    if (value != numBlockedRules_) {
        numBlockedRules_ = value;
        emit numBlockedRulesChanged(value);
    }
}

void TrafficShaperFilterModel::setViewMode(M::ViewMode mode) {
    if (mode == viewMode_) {
        return;
    }
    viewMode_ = mode;
    invalidateFilter();
    updateCustomRulesEnabled();
    emit viewModeChanged(mode);
}

void TrafficShaperFilterModel::resetViewMode() {
    if (viewMode_ != M::ModeAll) {
        setProperty("viewMode", QVariant::fromValue(M::ModeAll));
    }
}

void TrafficShaperFilterModel::setSearch(const QString& text) {
    if (text == search_) {
        return;
    }
    search_ = text;
    invalidateFilter();
    updateNumOptimized();
    emit searchChanged(text);
}

void TrafficShaperFilterModel::setSortAscending(bool ascending) {
    sort(0, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    emit sortAscendingChanged(ascending);
}

bool TrafficShaperFilterModel::setRule(const QModelIndex& index, ShapingPolicy policy, uint dl_limit, uint ul_limit) {
    return source_->setRule(index, policy, dl_limit, ul_limit);
}

void TrafficShaperFilterModel::resetRules() {
    source_->resetRules();
}

bool TrafficShaperFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (search_.isEmpty() && viewMode_ == M::ModeAll) {
        return true;
    }
    const QModelIndex i = sourceModel()->index(sourceRow, 0, sourceParent);
    const QString name = i.data(M::Name).toString();
    const int policy = i.data(M::Policy).toInt();
    const qulonglong processes = i.data(M::NumProcesses).toULongLong();
    const bool nameOk = search_.isEmpty() || name.contains(search_, Qt::CaseInsensitive);
    bool modeOk = true;
    if (viewMode_ == M::ModeMyPriorities) {
        modeOk = policy != M::SecondaryPrio;
    } else if (viewMode_ == M::ModeRunningProcesses) {
        modeOk = processes > 0;
    }
    return nameOk && modeOk;
}

bool TrafficShaperFilterModel::nameLess(const QModelIndex& left, const QModelIndex& right) const {
    return QString::localeAwareCompare(left.data(M::Name).toString(), right.data(M::Name).toString()) < 0;
}

bool TrafficShaperFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int role = sortRole();
    const QVariant l = left.data(role), r = right.data(role);
    const bool lo = left.data(M::Optimized).toBool(), ro = right.data(M::Optimized).toBool();
    if (lo != ro) {
        return sortOrder() == Qt::AscendingOrder ? lo : !lo;
    }
    switch (role) {
    case M::Policy: {
        const int a = policySortRank(l.toInt()), b = policySortRank(r.toInt());
        return a != b ? a < b : nameLess(left, right);
    }
    case M::DownloadSpeed:
    case M::UploadSpeed: {
        const auto a = static_cast<int32_t>(l.toLongLong()), b = static_cast<int32_t>(r.toLongLong());
        return a != b ? a < b : nameLess(left, right);
    }
    case M::Name:
    case Qt::DisplayRole: {
        const QString a = l.toString(), b = r.toString();
        return a == b ? false : QString::localeAwareCompare(a, b) < 0;
    }
    default:
        return l == r ? nameLess(left, right) : QSortFilterProxyModel::lessThan(left, right);
    }
}

void TrafficShaperFilterModel::updateNumOptimized() {
    int n = 0;
    if (source_->numOptimized() != 0) {
        for (int i = 0; i < rowCount(); ++i) {
            n += index(i, 0).data(M::Optimized).toBool() ? 1 : 0;
        }
    }
    if (n != numOptimized_) {
        numOptimized_ = n;
        emit numOptimizedChanged(n);
    }
}

void TrafficShaperFilterModel::updateCustomRulesEnabled() {
    bool any = false;
    for (int i = 0; i < source_->rowCount(); ++i) {
        if (source_->index(i).data(M::Policy).toInt() != M::SecondaryPrio) {
            any = true;
            break;
        }
    }
    if (any != customRulesEnabled_) {
        customRulesEnabled_ = any;
        emit customRulesEnabledChanged(any);
    }
}

} // namespace tarnova
