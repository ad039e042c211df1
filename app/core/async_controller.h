#pragma once

// Base of the controllers whose settings take seconds to apply: the user interface disables a control and shows
// its load indicator, calls asyncSetProperty, and the controller writes the property on a pool thread and gives
// the control back when the write has finished. The GUI thread never waits for the write.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariant>

#include <cstdint>

namespace tarnova {

class AsyncController : public QObject {
    Q_OBJECT

public:
    explicit AsyncController(QObject* parent = nullptr) : QObject(parent) {}

    // Writes `property` (by name, as a dynamic write does) to `value` on a thread of the global pool. When the
    // last pending write of this controller has finished, `item` is enabled again and the load indicator of its
    // "AsyncChangeHandler" descendant is hidden.
    Q_INVOKABLE void asyncSetProperty(const QString& property, const QVariant& value, QQuickItem* item);

    uint16_t pendingChanges() const { return pending_; }

private:
    void complete(const QPointer<QQuickItem>& item);

    uint16_t pending_ = 0;
};

// The first descendant of `item` (depth first) whose object name is "AsyncChangeHandler"; null when none.
QQuickItem* findAsyncChangeHandler(QQuickItem* item);

} // namespace tarnova
