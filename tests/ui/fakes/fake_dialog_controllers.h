#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "fakes/fake_async_controller.h"

namespace tarnova::uitest {

// Stands for FpsBoostController: the modal dialog's default controller of asynchronous changes.
class FakeFpsBoostController : public FakeAsyncController {
    Q_OBJECT
};

// Stands for AppIconsController. An app-icon address ("image://appicon/<id>") is only recorded, as if its
// download were pending; a test delivers it by setting the item's source. Any other address is written to the
// item unchanged, as the controller does.
class FakeAppIconsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList loads READ loads NOTIFY loadsChanged)

public:
    Q_INVOKABLE void load(const QString& source, QObject* item);
    Q_INVOKABLE void reset();

    QStringList loads() const { return loads_; }

signals:
    void loadsChanged();

private:
    QStringList loads_;
};

// Stands for LoginController, with the single-sign-on calls and the sign-in signals. Tests emit the signals
// themselves (LoginController.loginStarted()).
class FakeLoginController : public QObject {
    Q_OBJECT
    Q_PROPERTY(int stopOAuth2FlowCalls READ stopOAuth2FlowCalls NOTIFY recordsChanged)
    Q_PROPERTY(QStringList startedFlows READ startedFlows NOTIFY recordsChanged)
    Q_PROPERTY(bool signInInProgress MEMBER signInInProgress_ NOTIFY signInInProgressChanged)

public:
    enum LoginFailureReason { Other = 0, InvalidCredentials, InternalError };
    Q_ENUM(LoginFailureReason)

    Q_INVOKABLE void stopOAuth2Flow();
    Q_INVOKABLE bool startGoogleAuth() { return start(QStringLiteral("Google")); }
    Q_INVOKABLE bool startDiscordAuth() { return start(QStringLiteral("Discord")); }
    Q_INVOKABLE void reset();

    int stopOAuth2FlowCalls() const { return stopOAuth2FlowCalls_; }
    QStringList startedFlows() const { return startedFlows_; }

signals:
    void loginStarted();
    void loginFailed(int reason, const QString& message);
    void recordsChanged();
    void signInInProgressChanged();

private:
    bool start(const QString& provider);

    int stopOAuth2FlowCalls_ = 0;
    QStringList startedFlows_;
    bool signInInProgress_ = false;
};

// Stands for RecentAppsController: the list of recent apps that decides whether the optimise button shows.
class FakeRecentAppsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList recentApps MEMBER recentApps_ NOTIFY recentAppsChanged)

signals:
    void recentAppsChanged();

private:
    QVariantList recentApps_;
};

} // namespace tarnova::uitest
