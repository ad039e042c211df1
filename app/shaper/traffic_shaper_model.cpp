#include "shaper/traffic_shaper_model.h"

#include "shaper/shaper_host.h"
#include "shaper/traffic_shaper.h"

#include "platform/process/process_list.h"
#include "platform/process/process_name.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tarnova {

namespace {
const QString kWinApp = QStringLiteral("@winapp");

QString fileNameOf(const QString& id) {
    return id == kWinApp ? id : QFileInfo(id).fileName();
}
} // namespace

TrafficShaperModel::TrafficShaperModel(ShaperHost* host, QObject* parent)
    : QAbstractListModel(parent), host_(host), ownPid_(platform::currentProcessId()) {
    qRegisterMetaType<tarnova::ShapingRule>("tarnova::ShapingRule");
    collect = [](std::shared_ptr<TrafficShaper> shaper, uint32_t own) { return collectProcesses(shaper, own); };
    if (host_) {
        connect(host_, &ShaperHost::trafficShaperLoaded, this, &TrafficShaperModel::onTrafficShaperLoaded);
    }
    onTrafficShaperLoaded();
}

TrafficShaperModel::~TrafficShaperModel() = default;

QHash<int, QByteArray> TrafficShaperModel::roleNames() const {
    return {{Qt::DisplayRole, "display"},
            {Qt::DecorationRole, "decoration"},
            {Qt::CheckStateRole, "checkState"},
            {Id, "id"},
            {Name, "name"},
            {ProcessName, "processName"},
            {ShowProcessName, "showProcessName"},
            {Policy, "policy"},
            {Optimized, "optimized"},
            {NumProcesses, "numProcesses"},
            {DownloadSpeed, "downloadSpeed"},
            {UploadSpeed, "uploadSpeed"},
            {DownloadLimit, "downloadLimit"},
            {UploadLimit, "uploadLimit"}};
}

int TrafficShaperModel::rowCount(const QModelIndex&) const {
    return static_cast<int>(rows_.size());
}

QVariant TrafficShaperModel::data(const QModelIndex& index, int role) const {
    if (index.row() < 0 || index.column() < 0 || index.model() == nullptr || index.row() >= rowCount()) {
        return {};
    }
    const ProcessRow& r = *rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Name:
        return r.name;
    case Qt::DecorationRole:
        return r.icon;
    case Id:
        return r.id;
    case ProcessName:
        return r.processName;
    case ShowProcessName:
        return r.showProcessName;
    case Policy:
        return static_cast<int>(r.rule.policy);
    case Optimized:
        return r.optimized;
    case NumProcesses:
        return static_cast<qulonglong>(r.pids.size());
    case DownloadSpeed:
        return static_cast<qulonglong>(r.downloadSpeed);
    case UploadSpeed:
        return static_cast<qulonglong>(r.uploadSpeed);
    case DownloadLimit:
        return static_cast<qulonglong>(r.rule.dl_limit);
    case UploadLimit:
        return static_cast<qulonglong>(r.rule.ul_limit);
    default:
        return {};
    }
}

bool TrafficShaperModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    auto shaper = host_ ? host_->current() : nullptr;
    if (!shaper || index.row() < 0 || index.row() >= rowCount()) {
        return false;
    }
    ProcessRow& r = *rows_[static_cast<size_t>(index.row())];
    ShapingRule rule = r.rule;
    switch (role) {
    case Policy: {
        if (value.metaType() == QMetaType::fromType<ShapingPolicy>()) {
            rule.policy = value.value<ShapingPolicy>();
        } else {
            bool ok = false;
            const int v = value.toInt(&ok);
            if (!ok) {
                return false;
            }
            rule.policy = static_cast<ShapingPolicy>(v);
        }
        break;
    }
    case DownloadLimit:
        rule.dl_limit = value.toUInt();
        break;
    case UploadLimit:
        rule.ul_limit = value.toUInt();
        break;
    default:
        return false;
    }
    if (rule == r.rule) {
        if (role == Policy) {
            updateNumBlockedRules();
        }
        return true;
    }
    if (!shaper->set_rule(r.id, rule, r.name)) {
        return false;
    }
    r.rule = rule;
    emit dataChanged(index, index, {role});
    if (role == Policy) {
        updateNumBlockedRules();
    }
    return true;
}

bool TrafficShaperModel::setRule(const QModelIndex& index, ShapingPolicy policy, uint dl_limit, uint ul_limit) {
    auto shaper = host_ ? host_->current() : nullptr;
    if (!shaper || index.row() < 0 || index.row() >= rowCount()) {
        return false;
    }
    ProcessRow& r = *rows_[static_cast<size_t>(index.row())];
    const ShapingRule rule{policy, dl_limit, ul_limit};
    if (rule == r.rule) {
        return true;
    }
    if (!shaper->set_rule(r.id, rule, QString())) {
        return false;
    }
    r.rule = rule;
    const QModelIndex i = this->index(index.row());
    emit dataChanged(i, i, {Policy, DownloadLimit, UploadLimit});
    updateNumBlockedRules();
    return true;
}

void TrafficShaperModel::resetRules() {
    auto shaper = host_ ? host_->current() : nullptr;
    if (!shaper) {
        return;
    }
    shaper->clear_rules();
    for (auto& r : rows_) {
        r->rule = ShapingRule{};
    }
    if (!rows_.empty()) {
        emit dataChanged(index(0), index(rowCount() - 1), {Policy, DownloadLimit, UploadLimit});
    }
    updateNumBlockedRules();
}

void TrafficShaperModel::onTrafficShaperLoaded() {
    auto shaper = host_ ? host_->current() : nullptr;
    if (!shaper) {
        return;
    }
    loadRules();
    for (auto& c : shaperConnections_) {
        disconnect(c);
    }
    shaperConnections_[0] =
        connect(shaper.get(), &TrafficShaper::class_rate_reduced, this, &TrafficShaperModel::onClassRateReduced);
    shaperConnections_[1] =
        connect(shaper.get(), &TrafficShaper::classes_stats_reset, this, &TrafficShaperModel::onClassesStatsReset);
}

void TrafficShaperModel::clearRows() {
    beginResetModel();
    rows_.clear();
    rowsById_.clear();
    rowsByName_.clear();
    setNumOptimized(0);
    endResetModel();
}

void TrafficShaperModel::loadRules() {
    if (!rows_.empty()) {
        clearRows();
    }
    auto shaper = host_ ? host_->current() : nullptr;
    if (!shaper) {
        return;
    }
    const auto rules = shaper->rules();
    if (rules.empty()) {
        return;
    }
    beginInsertRows({}, 0, static_cast<int>(rules.size()) - 1);
    for (const auto& [id, stored] : rules) {
        auto row = std::make_unique<ProcessRow>();
        row->id = id;
        row->name = stored.label.isEmpty() ? processDescription(id, 0) : stored.label;
        rowsById_.insert(id, row.get());
        addToNameGroup(row.get());
        if (!id.isEmpty()) {
            row->processName = fileNameOf(id);
        }
        row->icon = processIconUrl(id);
        row->rule = stored.rule;
        rows_.push_back(std::move(row));
    }
    endInsertRows();
    updateNumBlockedRules();
}

void TrafficShaperModel::addToNameGroup(ProcessRow* row) {
    auto& group = rowsByName_[row->name];
    group.push_back(row);
    row->showProcessName = group.size() > 1;
    if (group.size() == 2) {
        group.front()->showProcessName = true;
        if (const QModelIndex i = indexOfRow(group.front()); i.isValid()) {
            emit dataChanged(i, i, {ShowProcessName});
        }
    }
}

void TrafficShaperModel::removeFromNameGroup(ProcessRow* row) {
    auto it = rowsByName_.find(row->name);
    if (it == rowsByName_.end()) {
        return;
    }
    std::erase(*it, row);
    if (it->empty()) {
        rowsByName_.erase(it);
    }
}

QModelIndex TrafficShaperModel::indexOfRow(const ProcessRow* row) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].get() == row) {
            return index(static_cast<int>(i));
        }
    }
    return {};
}

void TrafficShaperModel::updateNumBlockedRules() {
    const int n = static_cast<int>(std::count_if(rows_.begin(), rows_.end(),
                                                 [](const auto& r) { return r->rule.policy == ShapingPolicy::Block; }));
    if (n != numBlockedRules_) {
        numBlockedRules_ = n;
        emit numBlockedRulesChanged(n);
    }
}

void TrafficShaperModel::setNumOptimized(int value) {
    if (value != numOptimized_) {
        numOptimized_ = value;
        emit numOptimizedChanged(value);
    }
}

void TrafficShaperModel::onClassRateReduced(QString classid, ShapingRule rule) {
    for (size_t i = 0; i < rows_.size(); ++i) {
        ProcessRow& r = *rows_[i];
        if (r.id == classid && !(r.rule == rule)) {
            r.rule = rule;
            const QModelIndex idx = index(static_cast<int>(i));
            emit dataChanged(idx, idx, {DownloadLimit, UploadLimit});
            return;
        }
    }
}

void TrafficShaperModel::onClassesStatsReset() {
    for (auto& r : rows_) {
        r->sampleDownloadBytes = 0;
        r->sampleUploadBytes = 0;
        r->hasSample = false;
    }
}

// ---- process monitor -------------------------------------------------------------------------------------

void TrafficShaperModel::startProcessMonitor() {
    if (monitorTimer_) {
        return;
    }
    scheduleProcessesCheck();
    monitorTimer_ = new QTimer(this);
    monitorTimer_->setInterval(1000);
    connect(monitorTimer_, &QTimer::timeout, this, &TrafficShaperModel::scheduleProcessesCheck);
    monitorTimer_->start();
}

void TrafficShaperModel::stopProcessMonitor() {
    if (!monitorTimer_) {
        return;
    }
    checkInFlight_ = false;
    beginResetModel();
    monitorTimer_->stop();
    monitorTimer_->deleteLater();
    monitorTimer_ = nullptr;
    rows_.clear();
    rowsById_.clear();
    rowsByName_.clear();
    setNumOptimized(0);
    endResetModel();
    loadRules();
}

void TrafficShaperModel::scheduleProcessesCheck() {
    if (checkInFlight_) {
        return;
    }
    auto shaper = host_ ? host_->current() : nullptr;
    if (!shaper) {
        return;
    }
    checkInFlight_ = true;
    auto* watcher = new QFutureWatcher<ProcessesData>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { onProcessesCheckFinished(watcher); });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), collect, shaper, ownPid_));
}

void TrafficShaperModel::onProcessesCheckFinished(QFutureWatcher<ProcessesData>* watcher) {
    watcher->deleteLater();
    if (monitorTimer_) {
        // A scan that ended with an exception brings no result: it is dropped like a late one.
        const QFuture<ProcessesData> future = watcher->future();
        if (future.resultCount() > 0) {
            const ProcessesData data = future.result();
            applyProcesses(data);
        }
    }
    checkInFlight_ = false;
}

void TrafficShaperModel::applyProcesses(const ProcessesData& data) {
    auto shaper = host_ ? host_->current() : nullptr;
    if (!shaper) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    uint64_t dl = 0, ul = 0;
    for (size_t i = 0; i < rows_.size();) {
        ProcessRow& r = *rows_[i];
        for (size_t p = 0; p < r.pids.size();) {
            if (!data.processes.contains(r.pids[p])) {
                r.pids.erase(r.pids.begin() + static_cast<std::ptrdiff_t>(p));
                const QModelIndex idx = index(static_cast<int>(i));
                emit dataChanged(idx, idx, {NumProcesses});
            } else {
                ++p;
            }
        }
        if (!r.pids.empty() || r.rule.policy != ShapingPolicy::SecondaryPrio) {
            updateRowStats(r, static_cast<int>(i), now, dl, ul, *shaper);
            ++i;
            continue;
        }
        if (r.optimized) {
            setNumOptimized(numOptimized_ - 1);
        }
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
        rowsById_.remove(r.id);
        removeFromNameGroup(&r);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        endRemoveRows();
    }
    if (dl != totDownloadSpeed_) {
        totDownloadSpeed_ = dl;
        emit totDownloadSpeedChanged(dl);
    }
    if (ul != totUploadSpeed_) {
        totUploadSpeed_ = ul;
        emit totUploadSpeedChanged(ul);
    }

    QSet<QString> fresh;
    for (const auto& [pid, path] : data.pathsByPid) {
        if (data.infoByPath.contains(path.id) && !rowsById_.contains(path.id)) {
            fresh.insert(path.id);
        }
    }
    const int n = static_cast<int>(fresh.size());
    const int c = rowCount();
    if (n > 0) {
        beginInsertRows({}, c, c + n - 1);
    }
    int lo = -1, hi = -1;
    for (const auto& [pid, path] : data.pathsByPid) {
        auto info = data.infoByPath.find(path.id);
        if (info == data.infoByPath.end()) {
            continue;
        }
        const uint32_t upid = static_cast<uint32_t>(pid);
        if (ProcessRow* existing = rowsById_.value(path.id); existing != nullptr) {
            if (std::find(existing->pids.begin(), existing->pids.end(), upid) == existing->pids.end()) {
                existing->pids.push_back(upid);
                // The row's number: a linear search, as rows may have moved.
                int at = -1;
                for (size_t k = 0; k < rows_.size(); ++k) {
                    if (rows_[k].get() == existing) {
                        at = static_cast<int>(k);
                        break;
                    }
                }
                if (at >= 0) {
                    lo = lo < 0 ? at : std::min(lo, at);
                    hi = std::max(hi, at);
                }
            }
            continue;
        }
        auto row = std::make_unique<ProcessRow>();
        row->id = path.id;
        row->name = info->description;
        row->processName = info->fileName;
        row->icon = info->iconUrl;
        row->pids = {upid};
        if (auto cls = shaper->find_class(path.id)) {
            row->optimized = cls->optimized;
            row->rule = cls->rule.load();
        } else if (auto stored = shaper->find_rule(path.id)) {
            row->rule = stored->rule;
        }
        rowsById_.insert(path.id, row.get());
        rows_.push_back(std::move(row));
    }
    if (n > 0) {
        endInsertRows();
        int optimized = 0;
        for (int k = c; k < rowCount(); ++k) {
            addToNameGroup(rows_[static_cast<size_t>(k)].get());
            optimized += rows_[static_cast<size_t>(k)]->optimized ? 1 : 0;
        }
        if (optimized != 0) {
            setNumOptimized(numOptimized_ + optimized);
        }
    }
    if (lo >= 0) {
        emit dataChanged(index(lo), index(hi), {NumProcesses});
    }
}

void TrafficShaperModel::updateRowStats(ProcessRow& row, int i, std::chrono::steady_clock::time_point now,
                                        uint64_t& dlTotal, uint64_t& ulTotal, TrafficShaper& shaper) {
    const QModelIndex idx = index(i);
    auto cls = shaper.find_class(row.id);
    if (!cls) {
        if (row.optimized) {
            row.optimized = false;
            emit dataChanged(idx, idx, {Optimized});
            setNumOptimized(numOptimized_ - 1);
        }
        return;
    }
    const bool optimized = cls->optimized;
    if (optimized != row.optimized) {
        row.optimized = optimized;
        emit dataChanged(idx, idx, {Optimized});
        setNumOptimized(numOptimized_ + (optimized ? 1 : -1));
    }
    const auto counters = shaper.class_stats(cls);
    const uint64_t dl = counters.received, ul = counters.sent;
    if (row.hasSample && dl >= row.sampleDownloadBytes && ul >= row.sampleUploadBytes) {
        const auto ms =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - row.sampleTime).count());
        // Two readings less than a millisecond apart give no rate; the previous rates stay.
        if (ms > 0) {
            const uint64_t down = (dl - row.sampleDownloadBytes) * 8 / ms;
            const uint64_t up = (ul - row.sampleUploadBytes) * 8 / ms;
            dlTotal += down;
            ulTotal += up;
            QList<int> roles;
            if (down != row.downloadSpeed) {
                row.downloadSpeed = down;
                roles << DownloadSpeed;
            }
            if (up != row.uploadSpeed) {
                row.uploadSpeed = up;
                roles << UploadSpeed;
            }
            if (!roles.isEmpty()) {
                emit dataChanged(idx, idx, roles);
            }
        }
    }
    row.sampleDownloadBytes = dl;
    row.sampleUploadBytes = ul;
    row.sampleTime = now;
    row.hasSample = true;
}

// ---- process scan ----------------------------------------------------------------------------------------

QString TrafficShaperModel::processDescription(const QString& id, uint32_t /*pid*/) {
    if (id.isEmpty()) {
        return {};
    }
    if (id == kWinApp) {
        return tr("Windows Process");
    }
    // Executables here carry no product name or main-window title that could be read for another process;
    // the file name is what a user recognises.
    return QFileInfo(id).fileName();
}

QString TrafficShaperModel::processIconUrl(const QString& id) {
    if (id == kWinApp) {
        return QStringLiteral("qrc:/qt/qml/tarnova/content/assets/images/icons/windows.png");
    }
    return QStringLiteral("image://icon/%1").arg(id);
}

TrafficShaperModel::ProcessesData TrafficShaperModel::collectProcesses(const std::shared_ptr<TrafficShaper>& shaper,
                                                                       uint32_t ownPid) {
    return collectFrom(shaper, ownPid, running_processes());
}

TrafficShaperModel::ProcessesData TrafficShaperModel::collectFrom(const std::shared_ptr<TrafficShaper>& shaper,
                                                                  uint32_t ownPid,
                                                                  const platform::ProcessTable& table) {
    ProcessesData data;
    for (const auto& [pid, p] : table) {
        data.processes.insert(pid, RunningProcess{p.pid, p.parentPid, QString::fromStdString(p.exeName)});
    }
    for (const auto& [pid, p] : table) {
        const ProcessClassResult pc = shaper->resolve_process_class(static_cast<int32_t>(pid), table);
        if (static_cast<uint32_t>(pc.groupPid) == ownPid) {
            continue;
        }
        data.pathsByPid.emplace_back(static_cast<int32_t>(pid), PathOfPid{pc.groupPid, pc.classId});
        if (!data.infoByPath.contains(pc.classId)) {
            const QString description = processDescription(pc.classId, static_cast<uint32_t>(pc.groupPid));
            if (!description.isEmpty()) {
                data.infoByPath.insert(pc.classId,
                                       ProcessInfo{description, fileNameOf(pc.classId), processIconUrl(pc.classId)});
            }
        }
    }
    return data;
}

} // namespace tarnova
