#include "core/async_controller.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace tarnova {

QQuickItem* findAsyncChangeHandler(QQuickItem* item) {
    if (item == nullptr) {
        return nullptr;
    }
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == QLatin1String("AsyncChangeHandler")) {
            return child;
        }
        if (QQuickItem* found = findAsyncChangeHandler(child)) {
            return found;
        }
    }
    return nullptr;
}

void AsyncController::asyncSetProperty(const QString& property, const QVariant& value, QQuickItem* item) {
    auto* watcher = new QFutureWatcher<void>();
    QPointer<QQuickItem> guarded(item);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, guarded, watcher]() {
        complete(guarded);
        watcher->deleteLater();
    });
    QByteArray name = property.toUtf8();
    watcher->setFuture(QtConcurrent::run([this, name, value]() {
        try {
            setProperty(name.constData(), value);
        } catch (...) {
            // A failed write still hands the control back; the accessor reports its own failure.
        }
    }));
    ++pending_;
}

void AsyncController::complete(const QPointer<QQuickItem>& item) {
    // A change whose item is gone still counts as finished, so later changes can bring the count back to 0.
    if (pending_ > 0) {
        --pending_;
    }
    if (pending_ == 0 && item) {
        item->setEnabled(true);
        if (QQuickItem* handler = findAsyncChangeHandler(item)) {
            // A write that ends before the handler's delay showed the indicator must keep it from showing at all,
            // also when the value did not change: otherwise the ring would appear later and stay.
            if (handler->property("operationCompleted").isValid()) {
                handler->setProperty("operationCompleted", true);
            }
            QObject* indicator = handler->property("loadIndicator").value<QObject*>();
            if (indicator != nullptr) {
                indicator->setProperty("visible", false);
            }
        }
    }
}

} // namespace tarnova
