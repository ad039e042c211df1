#pragma once

// The application object as the lower subsystems see it: each of them names what it needs of the application
// object in a small interface of its own, and these adapters answer for the application object.

#include "account/account_host.h"
#include "netifaces/netifaces_host.h"

#include <mutex>

namespace tarnova {

class TarnovaApp;

class ApplicationAccountHost : public AccountHost {
    Q_OBJECT

public:
    explicit ApplicationAccountHost(TarnovaApp* app);

    std::shared_ptr<ClientBase> clientBase() const override;
    DiskStorage* storage() const override;
    std::shared_ptr<Account> account() const override;
    void setAccount(std::shared_ptr<Account> account) override;
    AppStatus status() const override;
    void setStatus(AppStatus status) override;
    void showError(const QString& title, const QString& text) override;
    void showSnackbar(const QString& title, const QString& text, const QString& severity) override;
    QNetworkInformation* networkInformation() const override;
    void setWebServiceUrls(const libtarnova::PingedWebServices& pinged) override;
    QStringList webServiceUrls() const override;
    void setSessionDatacenters(std::shared_ptr<Datacenters> datacenters) override;
    std::shared_ptr<Datacenters> sessionDatacenters() const override;
    void setSessionIpGroups(std::shared_ptr<IpGroupMap> groups) override;
    bool createPingRuleMonitor(const std::optional<AuthenticationPingRule>& rule) override;
    void onLoggedIn(const QString& sessionId) override;
    QString sessionId() const override;
    bool isDiagnosticsConnected() const override;
    void sendDiagnostics(const char* kind, const QJsonObject& object) override;
    bool lookupPublicAddress(QObject* context, std::function<void(bool success, PublicAddressInfo info)> done) override;
    bool trackAnalyticsEvent(const QString& name) override;
    QString recaptchaSiteKey() const override;
    bool isStaging() const override;
    QString portalAddress() const override;
    SsoProviderSettings ssoProvider(int provider) const override;
    void bringMainWindowToFront() override;
    bool quitRequested() const override;
    void requestQuit(bool force) override;
    void logout(bool flushCredentials) override;
    bool isOptionSet(const char* name) const override;
    void notifyMainScreenShown() override;
    void fillStartupOptions(libtarnova::StartupOptions& options) const override;

    std::shared_ptr<IpGroupMap> sessionIpGroups() const;
    // Forgets the session's tables (sign-out).
    void clearSession();

private:
    TarnovaApp* app_;
    mutable std::mutex tablesMutex_;
    std::shared_ptr<Datacenters> datacenters_;
    std::shared_ptr<IpGroupMap> ipGroups_;
};

class ApplicationInterfacesHost : public NetworkInterfacesHost {
    Q_OBJECT

public:
    explicit ApplicationInterfacesHost(TarnovaApp* app);

    bool isMultiInternetEnabled() const override;
    bool setMultiInternetEnabled(bool enabled) override;
    std::shared_ptr<ClientBase> clientBase() const override;
    void webServiceHostAndPort(QString& host, int& port) const override;
    DiskStorage::Setting* multiInternetAddressesSetting() override;
    bool nlmDisabled() const override;

private:
    TarnovaApp* app_;
};

} // namespace tarnova
