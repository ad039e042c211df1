#pragma once

// The process picker: the executables of the running processes, refreshed every second while monitoring,
// from which the user checks the programs to add.

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <string>
#include <unordered_set>
#include <vector>

namespace tarnova {

struct ProcessEntry {
    QString exePath;
    QString processName;
    QString productName; // executables of this machine carry no version resource: empty
    uint32_t firstPid = 0;
    bool checked = false;
};

struct SelectedProcess {
    QString exePath;
    uint32_t pid = 0;
};

class ProcessPickerModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int numSelected READ numSelected NOTIFY numSelectedProcessesChanged)
public:
    enum ModelRoles { ExePath = Qt::UserRole, Name, Process, FirstPid };

    explicit ProcessPickerModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override { return roles; }

    int numSelected() const { return numSelected_; }
    void addProcess(uint32_t pid, const std::wstring& path);
    void clear();
    const std::vector<ProcessEntry>& entries() const { return rows; }

signals:
    void numSelectedProcessesChanged(int count);

private:
    QHash<int, QByteArray> roles;
    std::vector<ProcessEntry> rows;
    std::unordered_set<std::wstring> knownPaths;
    int32_t numSelected_ = 0;
};

class ProcessPicker : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ model CONSTANT)
    Q_PROPERTY(int numSelected READ numSelected NOTIFY numSelectedProcessesChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
public:
    explicit ProcessPicker(QObject* parent = nullptr);

    Q_INVOKABLE void startMonitor(const QStringList& excluded);
    Q_INVOKABLE void startMonitor() { startMonitor(QStringList()); }
    Q_INVOKABLE void stopMonitor();
    Q_INVOKABLE QStringList getSelectedProcesses() const;
    Q_INVOKABLE void clear() { source->clear(); }

    std::vector<SelectedProcess> selected_processes() const;
    ProcessPickerModel* sourceModel() const { return source; }
    QObject* model() const { return proxy; }
    int numSelected() const { return source->numSelected(); }
    QString filter() const;
    void setFilter(const QString& text);
    bool isMonitoring() const { return timer != nullptr; }

    // The refresh period; tests may shorten it.
    int refreshInterval = 1000;

signals:
    void numSelectedProcessesChanged(int count);
    void filterChanged();

private:
    void scanProcesses();

    ProcessPickerModel* source;
    QSortFilterProxyModel* proxy;
    QTimer* timer = nullptr;
    std::unordered_set<std::wstring> excludedPaths;
    std::unordered_set<uint32_t> seenProcessIds;
};

} // namespace tarnova
