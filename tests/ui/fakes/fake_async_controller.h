#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace tarnova::uitest {

// Stands for the settings controllers' base AsyncController: asyncSetProperty returns at once, the write
// happens after `writeDelayMs` spent on a worker of the global thread pool, and when no write is pending any
// more the item is enabled again and its AsyncChangeHandler's loadIndicator hidden. The property itself is
// written on the GUI thread (the fake's properties are plain QObject properties).
class FakeAsyncController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int writeDelayMs MEMBER writeDelayMs_ NOTIFY writeDelayMsChanged)
    Q_PROPERTY(int pendingWrites READ pendingWrites NOTIFY pendingWritesChanged)
    Q_PROPERTY(int writeCount READ writeCount NOTIFY pendingWritesChanged)

public:
    Q_INVOKABLE void asyncSetProperty(const QString& name, const QVariant& value, QObject* item);

    int pendingWrites() const { return pendingWrites_; }
    int writeCount() const { return writeCount_; }

signals:
    void writeDelayMsChanged();
    void pendingWritesChanged();

private:
    void writeProperty(const QString& name, const QVariant& value);

    int writeDelayMs_ = 0;
    int pendingWrites_ = 0;
    int writeCount_ = 0;
};

// Stands for GeneralSettingsController, with the settings the shell reads.
class FakeGeneralSettingsController : public FakeAsyncController {
    Q_OBJECT
    Q_PROPERTY(bool minimizeTarnova MEMBER minimizeTarnova_ NOTIFY minimizeTarnovaChanged RESET resetMinimizeTarnova)
    Q_PROPERTY(bool startAutomatically MEMBER startAutomatically_ NOTIFY startAutomaticallyChanged)
    Q_PROPERTY(QString packetRedirectionMethod MEMBER packetRedirectionMethod_ NOTIFY packetRedirectionMethodChanged)

public:
    void resetMinimizeTarnova() {
        minimizeTarnova_ = false;
        emit minimizeTarnovaChanged();
    }

signals:
    void minimizeTarnovaChanged();
    void startAutomaticallyChanged();
    void packetRedirectionMethodChanged();

private:
    bool minimizeTarnova_ = false;
    bool startAutomatically_ = false;
    QString packetRedirectionMethod_ = QStringLiteral("auto");
};

} // namespace tarnova::uitest
