#pragma once

// What sign-in and account handling need of the application object. The application object implements this
// interface and installs it once (AccountHost::install) before the user interface creates the controllers;
// tests install one of their own. Everything here is called on the GUI thread unless marked __threadsafe.

#include "account/account.h"
#include "account/initial_data.h"
#include "core/app_status.h"

#include <libtarnova/startup_options.h>
#include <libtarnova/webservice.h>

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkInformation;

namespace tarnova {

class ClientBase;
class DiskStorage;

// The settings of one outside identity provider for single sign-on.
struct SsoProviderSettings {
    QUrl authorizationUrl;
    QUrl accessTokenUrl;
    QString clientId;
    QString clientSecret; // empty: the provider is a public client
    QString scope;
};

class AccountHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    static AccountHost* instance();
    // The one host; a later install replaces it (tests), null removes it.
    static void install(AccountHost* host);

    virtual std::shared_ptr<ClientBase> clientBase() const = 0;
    virtual DiskStorage* storage() const = 0;

    virtual std::shared_ptr<Account> account() const = 0;
    virtual void setAccount(std::shared_ptr<Account> account) = 0;

    virtual AppStatus status() const = 0;
    virtual void setStatus(AppStatus status) = 0;

    // An error dialog, logged as "Error: %1% - %2%".
    virtual void showError(const QString& title, const QString& text) = 0;
    // A snack bar with a severity name ("success", "info", "warning", "error").
    virtual void showSnackbar(const QString& title, const QString& text, const QString& severity) = 0;

    virtual QNetworkInformation* networkInformation() const = 0;

    // The endpoints the core library ranked, as base addresses for the program's own web requests.
    virtual void setWebServiceUrls(const libtarnova::PingedWebServices& pinged) = 0;
    virtual QStringList webServiceUrls() const = 0;

    // The session's data centres and IP groups; set on the I/O thread during a start. __threadsafe.
    virtual void setSessionDatacenters(std::shared_ptr<Datacenters> datacenters) = 0;
    virtual std::shared_ptr<Datacenters> sessionDatacenters() const = 0;
    virtual void setSessionIpGroups(std::shared_ptr<IpGroupMap> groups) = 0;

    // Creates the session's ping-rule monitor with the sign-in's rule; false when one exists already.
    virtual bool createPingRuleMonitor(const std::optional<AuthenticationPingRule>& rule) = 0;

    // The session begins: the application object creates its session objects and emits loggedIn.
    virtual void onLoggedIn(const QString& sessionId) = 0;
    virtual QString sessionId() const = 0;

    virtual bool isDiagnosticsConnected() const = 0;
    virtual void sendDiagnostics(const char* kind, const QJsonObject& object) = 0;

    // Starts one lookup of the machine's public address and location over the default route; `done` runs on
    // the GUI thread with the result unless `context` is gone by then. False when it cannot start (logged).
    virtual bool lookupPublicAddress(QObject* context,
                                     std::function<void(bool success, PublicAddressInfo info)> done) = 0;

    // Queues an analytics event; false when there is no analytics client.
    virtual bool trackAnalyticsEvent(const QString& name) = 0;

    virtual QString recaptchaSiteKey() const = 0;
    virtual bool isStaging() const = 0;
    // The portal's base address (https, no trailing "/") for the staging or the production service.
    virtual QString portalAddress() const = 0;
    virtual SsoProviderSettings ssoProvider(int provider) const = 0;

    virtual void bringMainWindowToFront() = 0;
    virtual bool quitRequested() const = 0;
    virtual void requestQuit(bool force) = 0;
    // Erases the saved sign-in when flushCredentials and signs out.
    virtual void logout(bool flushCredentials) = 0;
    virtual bool isOptionSet(const char* name) const = 0;
    virtual void notifyMainScreenShown() = 0;

    // The client version, language and machine texts the sign-in request carries, and the command line's
    // server restrictions. Called on the I/O thread; the account is complete by then.
    virtual void fillStartupOptions(libtarnova::StartupOptions& options) const = 0;

signals:
    void started();
    void checkUpdates(bool done);
    void startNetworkMapAfterLogin();
    void statusChanged(tarnova::AppStatus status);
    void onLogout();
    void loggedIn();
    void loggedOut();
    void passwordExpired();
    void subscriptionDaysReceived(int32_t days_left);
};

} // namespace tarnova
