#pragma once

// The progress overlay's driver: components on any thread put the user interface into a blurred, busy state
// with a status and a progress text, update it and take it away. The root window listens to the signals.

#include <QObject>
#include <QString>

namespace tarnova {

class BlurInterface : public QObject {
    Q_OBJECT

public:
    // The one instance of the process, made on the first call (on the GUI thread) and kept for the whole run.
    static BlurInterface* instance();

    // Each queue function may be called from any thread; its signal is emitted later on the instance's thread,
    // in the order of the calls of one thread.
    static void queueDisplayBlur(BlurInterface* blur, const QString& statusText, const QString& progressText);
    static void queueHideBlur(BlurInterface* blur);
    static void queueUpdateProgress(BlurInterface* blur, const QString& progressText, bool finished);

signals:
    void displayBlur(QString initialStatusText, QString initialStatusProgress = QString());
    void hideBlur();
    void updateProgress(QString newStatusProgress, bool isFinished);
};

} // namespace tarnova
