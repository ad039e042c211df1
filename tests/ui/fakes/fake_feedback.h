#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace tarnova::uitest {

// Stands for ErrorInterface: tests emit its signals through the emit* invokables (QML cannot emit a C++
// signal itself), and what the interface reports back is recorded.
class FakeErrorInterface : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList shownIds READ shownIds NOTIFY recordsChanged)
    Q_PROPERTY(QVariantList dismissedIds READ dismissedIds NOTIFY recordsChanged)

public:
    Q_INVOKABLE void notifyUserMessageShown(qlonglong msg_id);
    Q_INVOKABLE void dontShowUserMessageAnymore(qlonglong msg_id);

    Q_INVOKABLE void emitUserMessageAdded(qlonglong msg_id, const QJsonObject& msg) {
        emit userMessageAdded(msg_id, msg);
    }
    Q_INVOKABLE void emitUserMessageUpdated(qlonglong msg_id, const QJsonObject& msg) {
        emit userMessageUpdated(msg_id, msg);
    }
    Q_INVOKABLE void emitUserMessageRemoved(qlonglong msg_id) { emit userMessageRemoved(msg_id); }
    Q_INVOKABLE void emitDisplaySnackbar(const QString& title, const QString& message, const QString& severity) {
        emit displaySnackbar(title, message, severity);
    }
    Q_INVOKABLE void reset();

    QVariantList shownIds() const { return shownIds_; }
    QVariantList dismissedIds() const { return dismissedIds_; }

signals:
    void displaySnackbar(QString title, QString message, QString severity);
    void userMessageAdded(qlonglong msg_id, QJsonObject msg);
    void userMessageUpdated(qlonglong msg_id, QJsonObject msg);
    void userMessageRemoved(qlonglong msg_id);
    void recordsChanged();

private:
    QVariantList shownIds_;
    QVariantList dismissedIds_;
};

// Stands for BlurInterface: the same three signals, emitted on the GUI thread at the test's request.
class FakeBlurInterface : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void emitDisplayBlur(const QString& status, const QString& progress = QString()) {
        emit displayBlur(status, progress);
    }
    Q_INVOKABLE void emitUpdateProgress(const QString& progress, bool finished) {
        emit updateProgress(progress, finished);
    }
    Q_INVOKABLE void emitHideBlur() { emit hideBlur(); }

signals:
    void displayBlur(QString initialStatusText, QString initialStatusProgress = QString());
    void hideBlur();
    void updateProgress(QString newStatusProgress, bool isFinished);
};

// Stands for RamOptimizer: availability and the answer of optimizeRam are set by the test; completions are
// emitted at the test's request.
class FakeRamOptimizer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available MEMBER available_ NOTIFY availableChanged)
    Q_PROPERTY(bool optimizationRunning MEMBER optimizationRunning_ NOTIFY optimizationRunningChanged)
    Q_PROPERTY(int optimizeCalls READ optimizeCalls NOTIFY optimizeCallsChanged)

public:
    Q_INVOKABLE bool isAvailable() const { return available_; }
    Q_INVOKABLE bool optimizeRam();
    Q_INVOKABLE void emitRamOptimizationDone(bool success, int mbSaved) { emit ramOptimizationDone(success, mbSaved); }

    int optimizeCalls() const { return optimizeCalls_; }

signals:
    void ramOptimizationDone(bool success, int mbSaved);
    void availableChanged();
    void optimizationRunningChanged();
    void optimizeCallsChanged();

private:
    bool available_ = true;
    bool optimizationRunning_ = false;
    int optimizeCalls_ = 0;
};

} // namespace tarnova::uitest
