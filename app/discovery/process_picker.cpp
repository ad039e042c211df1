#include "discovery/process_picker.h"

#include "core/log.h"
#include "platform/process/process_list.h"
#include "platform/process/process_name.h"

#include <QRegularExpression>

namespace tarnova {

ProcessPickerModel::ProcessPickerModel(QObject* parent) : QAbstractListModel(parent) {
    roles = {{Qt::DisplayRole, "display"},
             {Qt::DecorationRole, "decoration"},
             {Qt::CheckStateRole, "checkState"},
             {ExePath, "exePath"},
             {Name, "name"},
             {Process, "process"}};
}

int ProcessPickerModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows.size());
}

QVariant ProcessPickerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= rows.size()) {
        return {};
    }
    const ProcessEntry& row = rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("%1 (%2)").arg(row.productName.isEmpty() ? row.processName : row.productName,
                                             row.processName);
    case Qt::DecorationRole:
        return QStringLiteral("image://icon/%1").arg(row.exePath);
    case Qt::CheckStateRole:
        return row.checked;
    case ExePath:
        return row.exePath;
    case Name:
        return row.productName;
    case Process:
        return row.processName;
    case FirstPid:
        return QVariant::fromValue(uint(row.firstPid));
    default:
        return {};
    }
}

bool ProcessPickerModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.row() < 0 || size_t(index.row()) >= rows.size()) {
        return false;
    }
    const bool checked = value.toBool();
    ProcessEntry& row = rows[size_t(index.row())];
    if (checked == row.checked) {
        return true;
    }
    row.checked = checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    numSelected_ += checked ? 1 : -1;
    emit numSelectedProcessesChanged(numSelected_);
    return true;
}

void ProcessPickerModel::addProcess(uint32_t pid, const std::wstring& path) {
    if (!knownPaths.insert(path).second) {
        return;
    }
    beginInsertRows({}, int(rows.size()), int(rows.size()));
    ProcessEntry entry;
    entry.exePath = QString::fromStdWString(path);
    entry.processName = QString::fromStdWString(platform::processFullName(pid));
    if (entry.processName.isEmpty()) {
        entry.processName = entry.exePath.mid(entry.exePath.lastIndexOf(QLatin1Char('/')) + 1);
    }
    entry.firstPid = pid;
    rows.push_back(std::move(entry));
    endInsertRows();
}

void ProcessPickerModel::clear() {
    beginResetModel();
    rows.clear();
    knownPaths.clear();
    numSelected_ = 0;
    emit numSelectedProcessesChanged(0);
    endResetModel();
}

ProcessPicker::ProcessPicker(QObject* parent)
    : QObject(parent), source(new ProcessPickerModel(this)), proxy(new QSortFilterProxyModel(this)) {
    proxy->setSourceModel(source);
    proxy->setFilterRole(Qt::DisplayRole);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy->setDynamicSortFilter(false);
    connect(source, &ProcessPickerModel::numSelectedProcessesChanged, this,
            &ProcessPicker::numSelectedProcessesChanged);
}

void ProcessPicker::startMonitor(const QStringList& excluded) {
    if (timer) {
        return;
    }
    excludedPaths.clear();
    for (const QString& path : excluded) {
        excludedPaths.insert(path.toStdWString());
    }
    source->clear();
    seenProcessIds.clear();
    scanProcesses();
    timer = new QTimer(this);
    timer->setInterval(refreshInterval);
    connect(timer, &QTimer::timeout, this, &ProcessPicker::scanProcesses);
    timer->start();
}

void ProcessPicker::stopMonitor() {
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
}

QStringList ProcessPicker::getSelectedProcesses() const {
    QStringList paths;
    for (const auto& row : source->entries()) {
        if (row.checked) {
            paths << row.exePath;
        }
    }
    return paths;
}

std::vector<SelectedProcess> ProcessPicker::selected_processes() const {
    std::vector<SelectedProcess> selected;
    for (const auto& row : source->entries()) {
        if (row.checked) {
            selected.push_back({row.exePath, row.firstPid});
        }
    }
    return selected;
}

QString ProcessPicker::filter() const {
    return proxy->filterRegularExpression().pattern();
}

void ProcessPicker::setFilter(const QString& text) {
    if (text == filter()) {
        return;
    }
    proxy->setFilterFixedString(text);
    emit filterChanged();
}

void ProcessPicker::scanProcesses() {
    std::error_code error;
    const auto processes = platform::listProcesses(error);
    if (!processes) {
        logErrorFormat(boost::format("[Processes] Getting running processes failed: %1%") % error.value());
        return;
    }
    const uint32_t self = platform::currentProcessId();
    for (const auto& process : *processes) {
        if (process.pid == self || !seenProcessIds.insert(process.pid).second) {
            continue;
        }
        const std::wstring path = platform::processImagePath(process.pid);
        if (path.empty()) {
            logDebugFormat(boost::format("[Processes] Ignoring process %1% because path is unknown") % process.pid);
            continue;
        }
        if (excludedPaths.contains(path)) {
            continue;
        }
        source->addProcess(process.pid, path);
    }
}

} // namespace tarnova
