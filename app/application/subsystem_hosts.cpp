#include "application/subsystem_hosts.h"

#include "application/tarnova_app.h"
#include "core/client_base.h"
#include "core/error_interface.h"
#include "core/version.h"
#include "netifaces/ip_info.h"

#include "platform/hardware_id/hardware_facts.h"

#include <QHostAddress>
#include <QPointer>
#include <QSysInfo>

#include <cstdio>

namespace tarnova {

namespace {

// The processor identity as the sign-in request carries it: CPUID leaf 1's EDX then EAX, each as 8 upper-case
// hexadecimal digits (the form the processor's identity has on the other system the service knows).
std::string processorId() {
    const std::string signature = platform::cpuidSignature();
    if (signature.size() < 32) {
        return {};
    }
    auto word = [&](std::size_t offset) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<uint8_t>(signature[offset + static_cast<std::size_t>(i)]);
        }
        return value;
    };
    char text[17];
    std::snprintf(text, sizeof text, "%08X%08X", word(28), word(16));
    return text;
}

} // namespace

ApplicationAccountHost::ApplicationAccountHost(TarnovaApp* app) : AccountHost(app), app_(app) {
    connect(app, &TarnovaApp::started, this, &AccountHost::started);
    connect(app, &TarnovaApp::checkUpdates, this, &AccountHost::checkUpdates);
    connect(app, &TarnovaApp::startNetworkMapAfterLogin, this, &AccountHost::startNetworkMapAfterLogin);
    connect(app, &TarnovaApp::statusChanged, this, &AccountHost::statusChanged);
    connect(app, &TarnovaApp::onLogout, this, &AccountHost::onLogout);
    connect(app, &TarnovaApp::loggedIn, this, &AccountHost::loggedIn);
    connect(app, &TarnovaApp::loggedOut, this, &AccountHost::loggedOut);
    connect(app, &TarnovaApp::passwordExpired, this, &AccountHost::passwordExpired);
    connect(app, &TarnovaApp::subscriptionDaysReceived, this, &AccountHost::subscriptionDaysReceived);
}

std::shared_ptr<ClientBase> ApplicationAccountHost::clientBase() const {
    return app_->clientBase();
}

DiskStorage* ApplicationAccountHost::storage() const {
    return app_->storage();
}

std::shared_ptr<Account> ApplicationAccountHost::account() const {
    return app_->account();
}

void ApplicationAccountHost::setAccount(std::shared_ptr<Account> account) {
    app_->setAccount(std::move(account));
}

AppStatus ApplicationAccountHost::status() const {
    return app_->status();
}

void ApplicationAccountHost::setStatus(AppStatus status) {
    app_->setStatus(status);
}

void ApplicationAccountHost::showError(const QString& title, const QString& text) {
    app_->showError(title, text);
}

void ApplicationAccountHost::showSnackbar(const QString& title, const QString& text, const QString& severity) {
    emit ErrorInterface::instance()->displaySnackbar(title, text, severity);
}

QNetworkInformation* ApplicationAccountHost::networkInformation() const {
    return app_->networkInformation();
}

void ApplicationAccountHost::setWebServiceUrls(const libtarnova::PingedWebServices& pinged) {
    QStringList urls;
    for (const auto& endpoint : pinged) {
        urls << QStringLiteral("https://%1:%2").arg(QString::fromStdString(endpoint.host)).arg(endpoint.port);
    }
    app_->setWebServiceUrls(urls);
}

QStringList ApplicationAccountHost::webServiceUrls() const {
    return app_->webServiceUrls();
}

void ApplicationAccountHost::setSessionDatacenters(std::shared_ptr<Datacenters> datacenters) {
    std::lock_guard lock(tablesMutex_);
    datacenters_ = std::move(datacenters);
}

std::shared_ptr<Datacenters> ApplicationAccountHost::sessionDatacenters() const {
    std::lock_guard lock(tablesMutex_);
    return datacenters_;
}

void ApplicationAccountHost::setSessionIpGroups(std::shared_ptr<IpGroupMap> groups) {
    std::lock_guard lock(tablesMutex_);
    ipGroups_ = std::move(groups);
}

std::shared_ptr<IpGroupMap> ApplicationAccountHost::sessionIpGroups() const {
    std::lock_guard lock(tablesMutex_);
    return ipGroups_;
}

void ApplicationAccountHost::clearSession() {
    std::lock_guard lock(tablesMutex_);
    datacenters_.reset();
    ipGroups_.reset();
}

bool ApplicationAccountHost::createPingRuleMonitor(const std::optional<AuthenticationPingRule>& rule) {
    return app_->keepPingRule(rule);
}

void ApplicationAccountHost::onLoggedIn(const QString& sessionId) {
    app_->onLoggedIn(sessionId);
}

QString ApplicationAccountHost::sessionId() const {
    return app_->sessionId();
}

bool ApplicationAccountHost::isDiagnosticsConnected() const {
    // The diagnostics link exists only with the option `diagnostics`, which this build cannot connect yet.
    return false;
}

void ApplicationAccountHost::sendDiagnostics(const char*, const QJsonObject&) {}

bool ApplicationAccountHost::lookupPublicAddress(QObject* context,
                                                 std::function<void(bool success, PublicAddressInfo info)> done) {
    IpInfo* lookup = IpInfo::lookup(app_, QHostAddress());
    if (lookup == nullptr) {
        return false;
    }
    QPointer<QObject> guard(context);
    connect(lookup, &IpInfo::finished, app_, [lookup, guard, done](bool success) {
        PublicAddressInfo info{lookup->ip,   lookup->region, lookup->countryCode, lookup->country,
                               lookup->city, lookup->asn,    lookup->isp};
        lookup->deleteLater();
        if (guard) {
            done(success, info);
        }
    });
    return true;
}

bool ApplicationAccountHost::trackAnalyticsEvent(const QString&) {
    // No analytics client in this build.
    return false;
}

QString ApplicationAccountHost::recaptchaSiteKey() const {
    return app_->recaptchaSiteKey();
}

bool ApplicationAccountHost::isStaging() const {
    return app_->staging();
}

QString ApplicationAccountHost::portalAddress() const {
    return app_->portalAddress();
}

SsoProviderSettings ApplicationAccountHost::ssoProvider(int provider) const {
    SsoProviderSettings settings;
    if (provider == 1) {
        settings.authorizationUrl = QUrl(QStringLiteral("https://discord.com/oauth2/authorize"));
        settings.accessTokenUrl = QUrl(QStringLiteral("https://discord.com/api/oauth2/token"));
        settings.scope = QStringLiteral("identify email");
    } else {
        settings.authorizationUrl = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        settings.accessTokenUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
        settings.scope = QStringLiteral("openid email profile");
    }
    return settings;
}

void ApplicationAccountHost::bringMainWindowToFront() {
    QMetaObject::invokeMethod(app_, &TarnovaApp::showMainWindow, Qt::QueuedConnection);
}

bool ApplicationAccountHost::quitRequested() const {
    return app_->quitRequested();
}

void ApplicationAccountHost::requestQuit(bool force) {
    app_->requestQuit(force);
}

void ApplicationAccountHost::logout(bool flushCredentials) {
    app_->logout(flushCredentials);
}

bool ApplicationAccountHost::isOptionSet(const char* name) const {
    return app_->isOptionSet(name);
}

void ApplicationAccountHost::notifyMainScreenShown() {
    emit app_->mainScreenShown();
}

void ApplicationAccountHost::fillStartupOptions(libtarnova::StartupOptions& options) const {
    options.hwid2 = processorId();
    if (DiskStorage* storage = app_->storage()) {
        options.language = storage->applicationLocale().code.toStdString();
    }
    options.client_version = kProgramVersion;
    options.os_version =
        QSysInfo::prettyProductName().toStdString() + (QSysInfo::WordSize == 64 ? " 64-bit" : " 32-bit");
    options.user_agent = std::string("desktop-client/") + kProgramVersion;
    // This system has no antivirus or firewall product registry to name, and no virtual-machine test: the
    // fields keep their defaults, which the library leaves out of the request.
    if (const auto* commandLine = app_->commandLine()) {
        applyServerRestrictions(options, *commandLine);
    }
}

ApplicationInterfacesHost::ApplicationInterfacesHost(TarnovaApp* app) : NetworkInterfacesHost(app), app_(app) {
    connect(app, &TarnovaApp::enableMultiInternetChanged, this, &NetworkInterfacesHost::enableMultiInternetChanged);
}

bool ApplicationInterfacesHost::isMultiInternetEnabled() const {
    return app_->isMultiInternetEnabled();
}

bool ApplicationInterfacesHost::setMultiInternetEnabled(bool enabled) {
    return app_->setMultiInternetEnabled(enabled);
}

std::shared_ptr<ClientBase> ApplicationInterfacesHost::clientBase() const {
    return app_->clientBase();
}

void ApplicationInterfacesHost::webServiceHostAndPort(QString& host, int& port) const {
    app_->webServiceHostAndPort(host, port);
}

DiskStorage::Setting* ApplicationInterfacesHost::multiInternetAddressesSetting() {
    DiskStorage* storage = app_->storage();
    return storage != nullptr ? &storage->replication.mac_addrs : nullptr;
}

bool ApplicationInterfacesHost::nlmDisabled() const {
    return app_->isOptionSet("no-nlm");
}

} // namespace tarnova
