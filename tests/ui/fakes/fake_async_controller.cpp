#include "fakes/fake_async_controller.h"

#include <QMetaProperty>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include "fakes/fake_registry.h"

namespace tarnova::uitest {

void FakeAsyncController::asyncSetProperty(const QString& name, const QVariant& value, QObject* item) {
    ++pendingWrites_;
    emit pendingWritesChanged();
    QPointer<QObject> target(item);
    QPointer<FakeAsyncController> self(this);
    const int delay = writeDelayMs_;
    QtConcurrent::run(QThreadPool::globalInstance(), [delay] {
        QThread::msleep(static_cast<unsigned long>(delay));
    }).then(this, [this, self, target, name, value] {
        if (!self)
            return;
        writeProperty(name, value);
        --pendingWrites_;
        ++writeCount_;
        emit pendingWritesChanged();
        if (pendingWrites_ != 0 || !target)
            return;
        target->setProperty("enabled", true);
        if (auto handler = target->findChild<QObject*>(QStringLiteral("AsyncChangeHandler"))) {
            if (auto indicator = handler->property("loadIndicator").value<QObject*>())
                indicator->setProperty("visible", false);
        }
    });
}

void FakeAsyncController::writeProperty(const QString& name, const QVariant& value) {
    const int index = metaObject()->indexOfProperty(name.toUtf8().constData());
    if (index < 0)
        return;
    const QMetaProperty property = metaObject()->property(index);
    if (!value.isValid() && property.isResettable())
        property.reset(this);
    else
        property.write(this, value);
}

} // namespace tarnova::uitest

using tarnova::uitest::FakeGeneralSettingsController;
TARNOVA_UI_FAKE(FakeGeneralSettingsController, "GeneralSettingsController");
