#include "core/run_on_main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace tarnova {

void runOnMainThread(QObject* context, std::function<void()> function) {
    if (context == nullptr || QCoreApplication::instance() == nullptr) {
        return;
    }
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->moveToThread(QCoreApplication::instance()->thread());
    QPointer<QObject> guard(context);
    QObject::connect(timer, &QTimer::timeout, timer, [guard, function = std::move(function)]() {
        if (guard && function) {
            function();
        }
    });
    QObject::connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
    QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection, Q_ARG(int, 0));
}

} // namespace tarnova
