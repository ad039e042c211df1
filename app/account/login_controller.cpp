#include "account/login_controller.h"

#include "account/browser_opener.h"
#include "account/hardware_identity.h"
#include "account/recaptcha_flow.h"
#include "core/client_base.h"
#include "core/data_folder.h"
#include "core/disk_storage.h"
#include "core/log.h"
#include "core/run_on_main_thread.h"

#include "platform/data_protection/data_protection.h"

#include <libtarnova/api.h>
#include <libtarnova/app.h>
#include <libtarnova/ip_group.h>
#include <libtarnova/remote_pings.h>

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <fmt/format.h>

namespace tarnova {

namespace {

LoginController::InitialDataWithThis* contextOf(TARNOVA_USER_DATA data) {
    return static_cast<LoginController::InitialDataWithThis*>(data.pointer);
}

// The context's record for a data handler, or null after logging why there is none.
InitialData* recordOf(TARNOVA_USER_DATA data, const char* missing = "Context (initial data) is not defined") {
    auto* context = contextOf(data);
    if (context == nullptr || context->initialData.isNull()) {
        logError(missing);
        return nullptr;
    }
    return context->initialData.data();
}

QString fromUtf8(const char* text, std::size_t length) {
    return text != nullptr ? QString::fromUtf8(text, static_cast<qsizetype>(length)) : QString();
}

// Work for a controller on the GUI thread: skipped when the controller is gone by then. The pointer is only
// tested there, never dereferenced on the calling thread.
void postToController(QPointer<LoginController> controller, std::function<void(LoginController&)> work) {
    runOnMainThread(QCoreApplication::instance(), [controller, work = std::move(work)]() {
        if (controller) {
            work(*controller);
        }
    });
}

template <typename Function> void logged(const char* format, Function function) {
    try {
        function();
    } catch (const std::exception& e) {
        logErrorFormat(boost::format(format) % e.what());
    }
}

} // namespace

LoginController::LoginController(QObject* parent) : QObject(parent), host_(AccountHost::instance()) {
    qRegisterMetaType<QSharedPointer<InitialData>>();
    qRegisterMetaType<LoginFailureReason>();
    qRegisterMetaType<TwoFactorResendError>();
    sso_ = new SsoFlow(this);
    recaptcha_ = new RecaptchaFlow(this);
    twoFactor_ = new Remote2FAService(this);

    connect(recaptcha_, &RecaptchaFlow::finished, this, &LoginController::onRecaptchaFinished);
    connect(recaptcha_, &RecaptchaFlow::errorOccurred, this, &LoginController::onRecaptchaError);
    connect(recaptcha_, &RecaptchaFlow::urlReady, this, [this](const QString& url) { recaptchaUrl_ = url; });
    if (host_ != nullptr) {
        connect(host_, &AccountHost::checkUpdates, this, &LoginController::checkUpdates);
        connect(host_, &AccountHost::started, this, &LoginController::appStarted);
        connect(host_, &AccountHost::startNetworkMapAfterLogin, this, &LoginController::startNetworkMapAfterLogin);
        connect(host_, &AccountHost::statusChanged, this, &LoginController::onAppStatusChanged);
        connect(host_, &AccountHost::onLogout, this, &LoginController::onSignOut);
        connect(host_, &AccountHost::loggedOut, this,
                [this]() { emit loggedOut(forgetCredentials_, host_->quitRequested()); });
        connect(host_, &AccountHost::passwordExpired, this,
                [this]() { emit loginFailed(LoginFailureReason::PasswordExpired, QString()); });
    }
    connect(sso_, &SsoFlow::finished, this, &LoginController::onSsoFinished);
    connect(sso_, &SsoFlow::errorOccurred, this, [this](const QString& error) {
        if (host_ != nullptr) {
            host_->showSnackbar(tr("Error"), error, QStringLiteral("error"));
        }
    });
    connect(twoFactor_, &Remote2FAService::trustResult, this, &LoginController::onTwoFactorTrustResult);
    connect(twoFactor_, &Remote2FAService::resendResult, this, &LoginController::onTwoFactorResendResult);
}

LoginController::~LoginController() {
    readingCancelled_->store(true);
}

void LoginController::setDataProtection(std::shared_ptr<platform::DataProtection> protection) {
    protection_ = std::move(protection);
}

// ---- properties and small invokables ----

void LoginController::setLoginStatus(const QString& text) {
    if (status_ == text) {
        return;
    }
    status_ = text;
    emit loginStatusChanged(text);
}

void LoginController::setLoginProgress(int value) {
    if (progress_ == value) {
        return;
    }
    progress_ = value;
    emit loginProgressChanged(value);
}

void LoginController::onCloseRequested() {
    if (host_ != nullptr) {
        host_->requestQuit(false);
    }
}

void LoginController::logout(bool flush_credentials) {
    forgetCredentials_ = flush_credentials;
    if (host_ != nullptr) {
        host_->logout(flush_credentials);
    }
}

bool LoginController::shouldStartMinimized() const {
    return host_ != nullptr && host_->isOptionSet("minimized");
}

void LoginController::mainScreenShown() {
    if (host_ != nullptr) {
        host_->notifyMainScreenShown();
    }
}

void LoginController::resetAttempt() {
    email_.clear();
    credentials_ = UserPassword{};
}

void LoginController::onSignOut() {
    readingCancelled_->store(true);
    pendingReading_.waitForFinished();
    publicKey_.reset();
    sso_->stop();
}

// ---- the sign-in sequence ----

LoginController::LoginMethod LoginController::chooseLoginMethod(const UserPassword& credentials) {
    if (!credentials.password.empty()) {
        return libtarnova::PlainPassword{credentials.password};
    }
    if (!credentials.encrypted_password.empty()) {
        return libtarnova::EncryptedPasswordCredential{
            std::vector<uint8_t>(credentials.encrypted_password.begin(), credentials.encrypted_password.end())};
    }
    if (!credentials.oauth_token.empty()) {
        if (credentials.oauth_provider == SsoFlow::Discord) {
            return libtarnova::DiscordCredential{credentials.oauth_token};
        }
        if (credentials.oauth_provider == SsoFlow::Google) {
            return libtarnova::GoogleCredential{credentials.oauth_token};
        }
        return std::monostate{};
    }
    if (!credentials.authentication_token.empty()) {
        return libtarnova::AuthenticationTokenCredential{credentials.authentication_token};
    }
    return std::monostate{};
}

bool LoginController::startLogin(QString email, QString password, bool save_credentials) {
    if (host_ == nullptr || !host_->clientBase()) {
        return false;
    }
    tokenSignIn_ = false;
    saveCredentials_ = save_credentials;
    forgetCredentials_ = !save_credentials;
    UserPassword credentials;
    credentials.password = password.toStdString();
    return login(email, credentials);
}

bool LoginController::login(const QString& email, const UserPassword& credentials) {
    if (isLoginInProgress()) {
        return false;
    }
    email_ = email;
    if (&credentials != &credentials_) {
        credentials_ = credentials;
    }
    sso_->stop();
    const std::string hwid = hardwareIdentity();
    if (hwid.empty()) {
        logError("Unable to get hardware information");
        host_->showError(tr("Error"), tr("Unable to get hardware information."));
        return false;
    }
    logDebug("Start login");
    setLoginStatus(tr("Logging in"));
    host_->setStatus(AppStatus::login);
    emit loginStarted();
    setLoginProgress(0);
    restart_progress_updater();

    auto account = std::make_shared<Account>();
    account->email = email;
    account->hardwareId = hwid;
    host_->setAccount(account);
    logInfo("User: " + email.toStdString());

    bool mobile = false;
    if (QNetworkInformation* information = host_->networkInformation()) {
        mobile = information->isMetered();
    } else {
        logError("Cannot set mobile ISP flag, because network information is not available");
    }

    auto clientBase = host_->clientBase();
    if (!clientBase || clientBase->stopRequested()) {
        // A client base that is stopping runs nothing more: the attempt ends here instead of waiting for ever.
        logError("[Login] Client base is stopping, sign-in not started");
        stopProgressTimer();
        emit loginFailed(LoginFailureReason::InternalError, QStringLiteral("Client base is stopping"));
        return true;
    }
    QPointer<LoginController> self(this);
    boost::asio::post(*clientBase->ioContext(), [self, copy = credentials_, mobile, clientBase, account]() {
        startClientBase(self, copy, mobile, clientBase, account);
    });
    return true;
}

void LoginController::startClientBase(QPointer<LoginController> self, const UserPassword& credentials, bool mobile_isp,
                                      std::shared_ptr<ClientBase> clientBase, std::shared_ptr<Account> account) {
    // I/O thread: nothing of the controller is touched here but on the GUI thread.
    logDebug("Starting client base");
    auto options = std::make_shared<libtarnova::StartupOptions>();
    options->email = account->email.toStdString();
    options->hwid = account->hardwareId;
    options->is_mobile_isp = mobile_isp;
    options->google_recaptcha_token = credentials.recaptcha_token;
    if (auto* host = AccountHost::instance()) {
        host->fillStartupOptions(*options);
    }
    options->credential = chooseLoginMethod(credentials);
    if (options->credential.index() == 0) {
        logError("[Login] No login method available");
        postToController(self, [](LoginController& controller) {
            controller.stopProgressTimer();
            emit controller.loginFailed(LoginFailureReason::InternalError, QStringLiteral("No login method available"));
        });
        return;
    }
    logDebug(mobile_isp ? "Mobile ISP" : "Not a mobile ISP");
    options->on_webservices_pinged = [](libtarnova::PingedWebServices& pinged) { on_webservices_pinged(pinged); };
    options->on_remote_pings = [](const std::shared_ptr<libtarnova::RemotePings>& pings) {
        on_remote_pings_received(pings);
    };
    options->on_public_key_received = &LoginController::on_libtarnova_public_key_received;
    options->on_encrypted_password_generated = &LoginController::on_libtarnova_encrypted_password_generated;
    options->on_authentication_response = &LoginController::on_libtarnova_authentication_data_received;
    options->on_city_received = &LoginController::on_libtarnova_city_received;
    options->on_datacenter_received = &LoginController::on_libtarnova_datacenter_received;
    options->on_datacenters_received = &LoginController::on_libtarnova_datacenters_received;
    options->on_ip_groups_received = &LoginController::on_libtarnova_ip_groups_received;
    options->on_app_received = &LoginController::on_libtarnova_application_received;
    options->on_final_server_received = &LoginController::on_libtarnova_final_server_received;
    options->on_bridge_server_received = &LoginController::on_libtarnova_bridge_server_received;
    options->on_community_server_received = &LoginController::on_libtarnova_community_server_received;

    auto context = std::make_shared<InitialDataWithThis>();
    context->initialData = QSharedPointer<InitialData>::create();
    context->initiator = self;
    options->user_data.pointer = context.get();

    auto api = clientBase->api();
    boost::asio::co_spawn(
        *clientBase->ioContext(),
        [](std::shared_ptr<ClientBase> base, std::shared_ptr<libtarnova::StartupOptions> opts,
           std::shared_ptr<InitialDataWithThis> ctx) -> boost::asio::awaitable<libtarnova::Error> {
            auto facade = base->api();
            libtarnova::Error started = co_await facade->start(*opts);
            if (started.failed()) {
                co_return started;
            }
            libtarnova::Error fetched = co_await fetchPingForGamesData(facade.get(), ctx->initialData.data());
            if (fetched.failed()) {
                // The core library runs its session by now; a sign-in that fails must not leave it running.
                facade->stop();
            }
            co_return fetched;
        }(clientBase, options, context),
        [context, api](std::exception_ptr thrown, libtarnova::Error error) {
            if (thrown) {
                try {
                    std::rethrow_exception(thrown);
                } catch (const std::exception& e) {
                    error = libtarnova::Error("{} (exception)", e.what());
                } catch (...) {
                    error = libtarnova::Error("{} (exception)", "unknown exception");
                }
                if (api) {
                    api->stop();
                }
            }
            onClientBaseStarted(std::move(error), context);
        });
}

void LoginController::onClientBaseStarted(libtarnova::Error error, std::shared_ptr<InitialDataWithThis> context) {
    try {
        if (!context || context->initialData.isNull()) {
            logError("Context (initial data) is not defined");
            return;
        }
        QPointer<LoginController> initiator = context->initiator;
        if (!initiator) {
            logError("Initiator of the start does not exist");
            return;
        }
        logDebug("Post start completion to the GUI thread...");
        auto shared = std::make_shared<libtarnova::Error>(std::move(error));
        QSharedPointer<InitialData> data = context->initialData;
        postToController(initiator, [shared, data](LoginController& controller) {
            controller.onClientBaseStartedUi(std::move(*shared), data);
        });
    } catch (const std::exception& e) {
        logErrorFormat(boost::format("Cannot handle start completion: %1%") % e.what());
    }
}

// ---- core-library callbacks (I/O thread) ----

void LoginController::on_libtarnova_public_key_received(std::shared_ptr<libtarnova::RsaPublicKey> key,
                                                        TARNOVA_USER_DATA data) {
    auto* context = contextOf(data);
    if (context == nullptr || !context->initiator) {
        return;
    }
    postToController(context->initiator, [key](LoginController& controller) { controller.publicKey_ = key; });
}

void LoginController::on_libtarnova_encrypted_password_generated(libtarnova::EncryptedPassword password,
                                                                 TARNOVA_USER_DATA data) {
    logged("Cannot handle generate authentication data: %1%", [&]() {
        auto* context = contextOf(data);
        if (context == nullptr || context->initialData.isNull()) {
            logError("Context (initial data) is not defined");
            return;
        }
        if (!context->initiator) {
            logError("Initiator of the start does not exist");
            return;
        }
        postToController(context->initiator, [bytes = std::move(password.bytes)](LoginController& controller) {
            controller.encryptedPassword_ = bytes;
        });
    });
}

void LoginController::on_webservices_pinged(libtarnova::PingedWebServices& pinged) {
    try {
        auto* host = AccountHost::instance();
        if (host == nullptr) {
            return;
        }
        // The status is the GUI thread's; a stale read only decides whether a list is logged and kept.
        const AppStatus status = host->status();
        if (status == AppStatus::do_logout || status == AppStatus::logout) {
            return;
        }
        if (isLogEnabled()) {
            logDebug("Updated pings to webservices: ");
            int position = 0;
            for (const auto& endpoint : pinged) {
                logDebug(
                    fmt::format("{}) Ping {}:{} is {} ms.", ++position, endpoint.host, endpoint.port, endpoint.ping));
            }
        }
        libtarnova::PingedWebServices copy = pinged;
        runOnMainThread(host, [host, copy]() { host->setWebServiceUrls(copy); });
    } catch (const std::exception& e) {
        logError(std::string("Cannot handle pinged webservices: ") + e.what());
    }
}

void LoginController::on_remote_pings_received(const std::shared_ptr<libtarnova::RemotePings>& pings) {
    auto* host = AccountHost::instance();
    if (!pings || host == nullptr) {
        return;
    }
    auto datacenters = host->sessionDatacenters();
    libtarnova::AccessGuard<libtarnova::RemotePings::DatacenterToFs>::Immutable table(pings->datacenter_to_fs);
    for (const auto& [dcId, list] : *table) {
        std::shared_ptr<Datacenter> record = datacenters ? find_datacenter(*datacenters, dcId.value) : nullptr;
        if (!record) {
            continue;
        }
        Datacenter::FinalServerPings copy;
        copy.reserve(list.size());
        for (const auto& [fsId, ping] : list) {
            copy.emplace_back(fsId.value, static_cast<int32_t>(ping.milliseconds));
        }
        record->set_final_server_pings(std::move(copy));
    }
}

void LoginController::on_libtarnova_authentication_data_received(const AuthenticationResult* result,
                                                                 TARNOVA_USER_DATA data) {
    logged("Cannot handle authentication response: %1%", [&]() {
        if (InitialData* record = recordOf(data); record != nullptr && result != nullptr) {
            convertCoreAccountRecord(record->properties, *result);
        }
    });
}

void LoginController::on_libtarnova_city_received(const CityRecord* city, TARNOVA_USER_DATA data) {
    logged("Cannot process received city: %1%", [&]() {
        InitialData* record = recordOf(data, "Context (initial data) is not defined for city");
        if (record == nullptr || city == nullptr) {
            return;
        }
        CityInfo info;
        info.id = static_cast<int32_t>(city->id);
        info.name = fromUtf8(city->name, city->name_length);
        info.countryCode = fromUtf8(city->country_code, city->country_code_length);
        info.continent = city->continent;
        record->cities.emplace(info.id, std::move(info));
    });
}

void LoginController::on_libtarnova_datacenter_received(const DatacenterRecord* dc, TARNOVA_USER_DATA data) {
    logged("Cannot process received datacenter: %1%", [&]() {
        InitialData* record = recordOf(data);
        if (record == nullptr || dc == nullptr) {
            return;
        }
        if (!record->datacenters) {
            logError("Context (initial data) is not defined");
            return;
        }
        insert_datacenter(*record->datacenters, *dc);
    });
}

void LoginController::on_libtarnova_datacenters_received(const libtarnova::DatacenterMap* map, TARNOVA_USER_DATA data) {
    InitialData* record = recordOf(data);
    if (record == nullptr || !record->datacenters) {
        if (record != nullptr) {
            logError("Context (initial data) is not defined");
        }
        return;
    }
    for (auto& [id, dc] : *record->datacenters) {
        if (map == nullptr) {
            break;
        }
        auto found = map->find(id);
        if (found != map->end() && found->second) {
            dc->sorted_bridge_ids.clear();
            for (const auto& bridge : found->second->sorted_bridge_ids) {
                dc->sorted_bridge_ids.push_back(static_cast<int32_t>(bridge.value));
            }
        }
    }
    if (auto* host = AccountHost::instance()) {
        host->setSessionDatacenters(record->datacenters);
    }
}

void LoginController::on_libtarnova_ip_groups_received(const libtarnova::IpGroupMap* map, TARNOVA_USER_DATA data) {
    InitialData* record = recordOf(data, "Context (initial data) is not defined (for IpGroups)");
    if (record == nullptr) {
        return;
    }
    if (map != nullptr && !map->empty()) {
        logDebugFormat(boost::format("Received %1% IpGroups") % map->size());
    }
    auto groups = std::make_shared<IpGroupMap>();
    if (map != nullptr) {
        for (const auto& [id, group] : *map) {
            groups->emplace(id, group);
        }
    }
    record->ipGroups = groups;
    if (auto* host = AccountHost::instance()) {
        host->setSessionIpGroups(groups);
    }
}

void LoginController::on_libtarnova_application_received(std::shared_ptr<libtarnova::App> app, TARNOVA_USER_DATA data) {
    logged("Cannot process received application: %1%", [&]() {
        auto* context = contextOf(data);
        if (context == nullptr || context->initialData.isNull() || !context->initiator || !app) {
            logError("Context (initial data) is not defined");
            return;
        }
        InitialData* record = context->initialData.data();
        if (record->apps.isEmpty()) {
            record->apps.reserve(1500);
        }
        record->apps.append(AppDefinition{});
        AppDefinition& definition = record->apps.last();
        definition.record = app;
        definition.traits.is_game = app->is_game;
        definition.traits.uses_tcp = app->uses_tcp;
        definition.traits.uses_udp = app->uses_udp;
        definition.traits.has_datacenters = app->has_datacenters;
        definition.id = app->id;
        definition.tags = QString::fromStdString(app->tag);
        definition.name = QString::fromStdString(app->name);
        definition.category = QString::fromStdString(app->category);
        definition.icon_url = QString::fromStdString(app->icon_url);
        definition.icon_md5 = QString::fromStdString(app->icon_md5);
        definition.allowed_fs_ids.reserve(app->allowed_fs.size());
        for (const auto& fs : app->allowed_fs) {
            if (fs) {
                definition.allowed_fs_ids.push_back(fs->id.value);
            }
        }
        if (!record->datacenters) {
            logError("Assetion failed: Datacenters are not defined");
            return;
        }
        definition.datacenters.reserve(app->datacenters.size());
        for (const auto& dc : app->datacenters) {
            if (!dc) {
                continue;
            }
            if (auto found = find_datacenter(*record->datacenters, dc->id.value)) {
                definition.datacenters.push_back(found);
            } else {
                logErrorFormat(boost::format("[App #%1%] Datacenter #%2% not found") % definition.id.value %
                               dc->id.value);
            }
        }
        for (const auto& region : app->regions) {
            RegionDefinition out;
            out.id = static_cast<uint32_t>(region.id.value);
            out.name = QString::fromStdString(region.name);
            out.continent = region.continent;
            for (const auto& fs : region.allowed_fs) {
                if (fs) {
                    out.allowed_fs_ids.push_back(fs->id.value);
                }
            }
            for (const auto& dc : region.datacenters) {
                if (dc) {
                    out.datacenter_ids.push_back(static_cast<uint32_t>(dc->id.value));
                }
            }
            definition.regions.push_back(std::move(out));
        }
        definition.proxy_rules = QString::fromStdString(app->proxy_rules);
        definition.created_at = app->created_at_timestamp;
        definition.measure_quality = app->measure_quality;
        if (definition.measure_quality) {
            definition.info_ports = buildQualityRules(*app, definition.id.value, definition.name);
        }
    });
}

void LoginController::on_libtarnova_final_server_received(const libtarnova::FinalServerDescription* fs,
                                                          TARNOVA_USER_DATA data) {
    logged("Cannot process received final server: %1%", [&]() {
        InitialData* record = recordOf(data);
        if (record == nullptr || fs == nullptr) {
            return;
        }
        if (record->finalServers.isEmpty()) {
            record->finalServers.reserve(300);
        }
        FinalServer server;
        server.id = static_cast<int32_t>(fs->id);
        server.name = fromUtf8(fs->name, fs->name_length);
        server.alias.assign(fs->alias != nullptr ? fs->alias : "", fs->alias != nullptr ? fs->alias_length : 0);
        server.groupAlias.assign(fs->group_alias != nullptr ? fs->group_alias : "",
                                 fs->group_alias != nullptr ? fs->group_alias_length : 0);
        server.countryCode.assign(fs->country_code != nullptr ? fs->country_code : "",
                                  fs->country_code != nullptr ? fs->country_code_length : 0);
        server.continent = fs->continent;
        server.canProxifyIpv6 = fs->can_proxify_ipv6;
        record->finalServers.append(std::move(server));
    });
}

void LoginController::on_libtarnova_bridge_server_received(const libtarnova::BridgeServerDescription* bs,
                                                           TARNOVA_USER_DATA data) {
    logged("Cannot process received bridge server: %1%", [&]() {
        InitialData* record = recordOf(data);
        if (record == nullptr || bs == nullptr) {
            return;
        }
        if (record->bridgeServers.isEmpty()) {
            record->bridgeServers.reserve(800);
        }
        BridgeServerInfo bridge;
        bridge.id = static_cast<int32_t>(bs->id);
        bridge.name = fromUtf8(bs->name, bs->name_length);
        bridge.ipv4 = bs->ipv4;
        bridge.ipv6 = bs->ipv6;
        bridge.tcpPort = bs->tcp_port;
        bridge.udpPort = bs->udp_port;
        bridge.countryCode.assign(bs->country_code != nullptr ? bs->country_code : "",
                                  bs->country_code != nullptr ? bs->country_code_length : 0);
        bridge.continent = bs->continent;
        record->bridgeServers.append(std::move(bridge));
    });
}

void LoginController::on_libtarnova_community_server_received(std::shared_ptr<libtarnova::CommunityServer> cs,
                                                              TARNOVA_USER_DATA data) {
    if (InitialData* record = recordOf(data); record != nullptr) {
        record->communityServers.append(std::move(cs));
    }
}

// ---- ping-for-games (I/O thread) ----

boost::asio::awaitable<libtarnova::Error> LoginController::fetchPingForGamesData(libtarnova::API* api,
                                                                                 InitialData* initial_data) {
    auto request =
        std::make_shared<libtarnova::HttpRequest>(libtarnova::HttpRequest::get, "/v2/ping_for_games_feature_data");
    request->headers[boost::beast::http::field::authorization] =
        fmt::format("Bearer {}", api->get_authentication_token());
    request->headers[boost::beast::http::field::accept] = "application/json";
    request->headers[boost::beast::http::field::accept_encoding] = "identity";
    TARNOVA_HTTP_CODE code{0};
    std::string body;
    auto client = api->web_service;
    libtarnova::Error sent = co_await client->send_http_request(request, code, body, api->get_stop_flag(), false);
    if (sent.failed()) {
        co_return sent;
    }
    if (code.value != 200) {
        co_return libtarnova::Error("Received HTTP {}: {}", code.value, body);
    }
    logDebug(fmt::format("Received {} bytes of data for ping for games feature", body.size()));
    auto findApp = [initial_data](int32_t id) -> AppDefinition* {
        for (auto& app : initial_data->apps) {
            if (app.id.value == id) {
                return &app;
            }
        }
        return nullptr;
    };
    PingForGamesData parsed = readPingForGamesData(body, [&](int32_t id) { return findApp(id) != nullptr; });
    for (const PingForGamesApp& entry : parsed.apps) {
        AppDefinition* app = findApp(entry.appId);
        for (const PingForGamesRegion& region : entry.regions) {
            RegionDefinition& ping = app->game_ping_regions.emplace_back();
            ping.id = static_cast<uint32_t>(region.id);
            ping.name = QString::fromStdString(region.name);
            ping.continent = region.continent;
            ping.datacenter_ids.assign(region.datacenterIds.begin(), region.datacenterIds.end());
        }
        if (parsed.error.empty() || &entry != &parsed.apps.back()) {
            logDebugFormat(boost::format("[App #%1%] Added %2% regions for ping") % entry.appId %
                           app->game_ping_regions.size());
        }
    }
    if (!parsed.error.empty()) {
        co_return libtarnova::Error("{}", parsed.error);
    }
    co_return libtarnova::Error::success();
}

// ---- completion (GUI thread) ----

LoginController::FailureVerdict LoginController::classifyFailure(const QString& errorId, const QString& errorText) {
    const QString id = errorId.trimmed();
    using R = LoginFailureReason;
    if (id.isEmpty()) {
        return {R::InternalError, errorText, false, false};
    }
    const QString recaptcha = QStringLiteral("{fd40e9ec-4626-43cd-a173-d1340f59f29b}");
    if (id == QLatin1String("{0421372F-9B40-4D30-B169-C62D30E34E46}") ||
        id == QLatin1String("{34C75CAC-9264-465F-AE51-531B95177E64}")) {
        return {R::TokenNotFound, id, false, false};
    }
    if (id == recaptcha + ";R61") {
        return {R::RecaptchaRequired, id, true, true};
    }
    if (id == recaptcha + ";R62") {
        return {R::RecaptchaRequiredClick, id, true, false};
    }
    if (id == recaptcha + ";R63") {
        return {R::TokenNotFound, id, false, false};
    }
    if (id == QLatin1String("{e2383ac2-7e4e-486e-9ad8-a099dc2665be}")) {
        return {R::RecaptchaInvalid, id, true, false};
    }
    if (id == QLatin1String("{829961b2-e497-44c7-8c2f-870a48d44cb3}")) {
        return {R::RecaptchaExpired, id, true, true};
    }
    if (id.startsWith(QLatin1String("{8c573b11-3a63-4acd-b961-e766f1dbc6e1}")) ||
        id.startsWith(QLatin1String("{07721a4f-69fb-4d24-b2ce-9e192d6f6dec}"))) {
        return {R::TwoFactorAuthRequired, id, true, false};
    }
    if (id == QLatin1String("{4C7E3A1A-25EB-40AA-9694-F03D2DA19795}")) {
        return {R::EmailNotApproved, id, false, false};
    }
    if (id == QLatin1String("{3F0724D0-5062-4E98-A036-1F2008FDAA87}")) {
        return {R::EmailConfirmationRequired, id, false, false};
    }
    if (id == QLatin1String("{7C4117B2-BFB6-4FE7-8F73-EE97816FEE72}")) {
        return {R::SocialAccountEmailRequired, id, false, false};
    }
    if (id == QLatin1String("{EB602EE5-68F8-4EB2-A6AD-E1DBC3A6D307}")) {
        return {R::AuthServerChanged, id, false, false};
    }
    if (id.startsWith(QLatin1String("{2f2bc2cb-a80e-48a0-b56a-35dab33e968d}"))) {
        QString provider;
        const qsizetype p = id.indexOf(QLatin1String("_signin;"), 39);
        if (id.size() > 38 && id.at(38) == QLatin1Char(';') && p > 0) {
            provider = id.mid(39, p - 39);
        }
        return {R::SocialAccountEmailAlreadyLinked, provider, false, false};
    }
    if (id.contains(QLatin1String("{1423f340-b495-4aa2-98af-30d8251a1335}"))) {
        return {R::PasswordExpired, id, false, false};
    }
    return {R::Other, id, false, false};
}

void LoginController::stopProgressTimer() {
    if (progressTimer_ != nullptr) {
        progressTimer_->stop();
        progressTimer_->deleteLater();
        progressTimer_ = nullptr;
    }
}

void LoginController::onClientBaseStartedUi(libtarnova::Error error, QSharedPointer<InitialData> initial_data) {
    stopProgressTimer();
    const QString errorId = initial_data ? initial_data->properties.errorId : QString();
    if (error.failed() || !errorId.isEmpty()) {
        if (error.failed()) {
            logErrorFormat(boost::format("Not started due to error: %1%") % error.what());
        }
        if (!errorId.isEmpty()) {
            logErrorFormat(boost::format("Not started due to authentication error: %1%") % errorId.toStdString());
        }
        const FailureVerdict verdict = classifyFailure(errorId, QString::fromUtf8(error.what()));
        if (verdict.startsRecaptcha) {
            startRecaptcha();
        }
        if (!verdict.keepAttempt) {
            resetAttempt();
        }
        emit loginFailed(verdict.reason, verdict.message);
        return;
    }

    std::shared_ptr<Account> account = host_->account();
    if (!account) {
        account = std::make_shared<Account>();
        host_->setAccount(account);
    }
    const auto& properties = initial_data->properties;
    if (properties.userId) {
        account->userId = *properties.userId;
    } else {
        logError("UserID is undefined");
    }
    account->region = properties.region;
    account->countryCode = properties.countryCode;
    account->countryName = properties.countryName;
    account->city = properties.city;
    account->asn = properties.asn;
    account->isp = properties.isp;
    account->ipAddress = properties.ipAddress;
    logDebugFormat(boost::format("[WebService] User location: %1% (%2%)") % account->countryCode.toStdString() %
                   account->countryName.toStdString());
    if (account->email.isEmpty() && !properties.email.isEmpty()) {
        logInfoFormat(boost::format("User email after auth: %1%") % properties.email.toStdString());
        account->email = properties.email;
    }
    parseAccountReply(*account, properties);
    startContinentLookup();
    applyIspContract(initial_data.data(), *account);

    if (!host_->createPingRuleMonitor(properties.pingRule)) {
        // The session of this start does not go on: its core library must not keep running unseen.
        if (auto base = host_->clientBase()) {
            boost::asio::post(*base->ioContext(), [api = base->api()]() { api->stop(); });
        }
        emit loginFailed(LoginFailureReason::InternalError,
                         QStringLiteral("Ping rule monitor has been already created"));
        return;
    }
    if (host_->isDiagnosticsConnected()) {
        QJsonObject record{
            {QStringLiteral("email"), account->email},
            {QStringLiteral("country_code"), account->countryCode},
            {QStringLiteral("city"), account->city},
            {QStringLiteral("asn"), account->asn},
            {QStringLiteral("isp"), account->isp},
            {QStringLiteral("billing_cycle"), account->billingCycle},
            {QStringLiteral("product_name"), account->productName},
            {QStringLiteral("isp_contract"), account->ispContract ? account->ispContract->name : QString()},
        };
        host_->sendDiagnostics("user_account", record);
    }

    DiskStorage* storage = host_->storage();
    if (storage != nullptr) {
        if (saveCredentials_) {
            logDebug("Saving login credentials");
            saveCredentials(encryptedPassword_, account->email);
        } else if (forgetCredentials_) {
            storage->user.email.erase();
            storage->user.auth_token_enc2.erase();
        }
        if (tokenSignIn_ && !account->token.isEmpty()) {
            logDebug("Saving token");
            writeToken(account->token);
        } else {
            storage->user.jwt_token.erase();
        }
    }
    googleAccessToken_.clear();
    host_->onLoggedIn(properties.sessionId);
    resetAttempt();
    logDebug("Logged in");
    emit loginSuccessful(initial_data);
}

void LoginController::startContinentLookup() {
    auto base = host_->clientBase();
    if (!base) {
        return;
    }
    QFuture<uint8_t> future = QtConcurrent::run([base]() {
        auto continent = std::make_shared<std::atomic<uint8_t>>(0);
        auto api = base->api();
        base->run_in_io_thread([api, continent]() { continent->store(api->get_user_continent()); });
        return continent->load();
    });
    // The lookup may end after this controller is gone: the result is handed over on the GUI thread, where the
    // controller is tested, instead of naming the controller as the continuation's context (that reads and
    // posts to it from the worker thread, and asserts once it has been destroyed).
    QPointer<LoginController> self(this);
    future.then(QtFuture::Launch::Sync, [self](QFuture<uint8_t> done) {
        uint8_t value = 0;
        try {
            value = done.isValid() ? done.result() : 0;
        } catch (...) {
            logError("Failed to get user continent, defaulting to unknown");
            return;
        }
        postToController(self, [value](LoginController& controller) {
            if (auto account = controller.host_->account()) {
                account->continent = value;
            }
        });
    });
}

void LoginController::applyIspContract(const InitialData* initial_data, Account& account) {
    account.ispContract.reset();
    if (initial_data == nullptr || initial_data->properties.ispContractName.isEmpty()) {
        logDebug("ISP contract is not used");
        return;
    }
    IspContract contract;
    contract.name = initial_data->properties.ispContractName;
    contract.imageUrl = initial_data->properties.ispContractImageUrl;
    if (DiskStorage* storage = host_->storage()) {
        const QString stored = storage->ispContract.name.read().toString();
        contract.updated = stored != contract.name;
        if (contract.updated) {
            storage->ispContract.name.write(contract.name);
        }
    }
    account.ispContract = contract;
    logDebugFormat(boost::format("ISP contract: %1%") % contract.name.toStdString());
}

void LoginController::onAppStatusChanged(AppStatus status) {
    if (status == AppStatus::loading_apps) {
        setLoginProgress(80);
        setLoginStatus(tr("Loading apps"));
    } else if (status == AppStatus::waiting_remote_config) {
        setLoginProgress(90);
        setLoginStatus(tr("Loading configuration"));
    }
}

// ---- progress polling ----

void LoginController::restart_progress_updater() {
    if (progressTimer_ != nullptr) {
        progressTimer_->stop();
        progressTimer_->deleteLater();
    }
    progressTimer_ = new QTimer(this);
    lastCoreStatus_.clear();
    readingCancelled_ = std::make_shared<std::atomic<bool>>(false);
    auto base = host_->clientBase();
    const int interval = progressIntervalMs;
    connect(progressTimer_, &QTimer::timeout, this, [this, base, interval]() {
        auto cancelled = readingCancelled_;
        QPointer<LoginController> self(this);
        QFuture<std::optional<LoginProgressReading>> reading =
            QtConcurrent::run([base, cancelled]() -> std::optional<LoginProgressReading> {
                if (cancelled->load() || !base) {
                    return std::nullopt;
                }
                struct Holder {
                    std::string text;
                    int percent = 0;
                };
                auto holder = std::make_shared<Holder>();
                auto api = base->api();
                base->run_in_io_thread([api, holder]() {
                    auto snapshot = api->get_start_progress().get();
                    holder->text = snapshot.text;
                    holder->percent = snapshot.percent;
                });
                if (holder->percent == 100) {
                    return std::nullopt;
                }
                return LoginProgressReading{std::min(holder->percent, 79), QString::fromStdString(holder->text)};
            });
        pendingReading_ =
            reading.then(QtFuture::Launch::Sync, [self, interval](std::optional<LoginProgressReading> value) {
                if (AccountHost::instance() == nullptr || !self) {
                    return;
                }
                postToController(self, [interval, value](LoginController& controller) {
                    LoginController* self = &controller;
                    if (self->progressTimer_ != nullptr) {
                        self->progressTimer_->start(interval);
                    }
                    if (!value) {
                        return;
                    }
                    if (value->status != self->lastCoreStatus_) {
                        if (isLogEnabled()) {
                            logDebug("Login status: " + value->status.toStdString());
                        }
                        self->lastCoreStatus_ = value->status;
                        self->setLoginStatus(value->status);
                    }
                    self->setLoginProgress(value->progress);
                });
            });
        progressTimer_->stop();
    });
    progressTimer_->start(interval);
}

// ---- saved sign-in ----

namespace {

std::shared_ptr<platform::DataProtection> defaultProtection() {
    QDir folder = dataFolder();
    folder.mkpath(QStringLiteral("."));
    return std::make_shared<platform::DataProtection>(folder.filePath(QStringLiteral("protection.key")).toStdString());
}

} // namespace

bool LoginController::hasSavedCredentials() const {
    DiskStorage* storage = host_ != nullptr ? host_->storage() : nullptr;
    if (storage == nullptr) {
        return false;
    }
    if (!storage->user.jwt_token.read().toString().isEmpty()) {
        return true;
    }
    return !storage->user.email.read().toString().isEmpty() &&
           !storage->user.auth_token_enc2.read().toByteArray().isEmpty();
}

std::string LoginController::readToken() {
    DiskStorage* storage = host_->storage();
    const QByteArray stored = QByteArray::fromBase64(storage->user.jwt_token.read().toString().toLatin1());
    if (stored.isEmpty()) {
        return {};
    }
    if (!protection_) {
        protection_ = defaultProtection();
    }
    std::string token, error;
    if (!protection_->unprotect(std::string_view(stored.constData(), static_cast<std::size_t>(stored.size())), token,
                                error)) {
        // A value that does not unprotect is not ours (copied, changed): it is never taken for a token.
        logError("Cannot read the saved token: " + error + "; it is erased");
        storage->user.jwt_token.erase();
        return {};
    }
    return token;
}

void LoginController::writeToken(const QString& token) {
    if (!protection_) {
        protection_ = defaultProtection();
    }
    std::string sealed, error;
    if (!protection_->protect(token.toStdString(), sealed, error)) {
        logError("Cannot protect the token: " + error);
        host_->showError(tr("Error"), tr("The sign-in could not be saved: %1").arg(QString::fromStdString(error)));
        host_->storage()->user.jwt_token.erase();
        return;
    }
    host_->storage()->user.jwt_token.write(
        QString::fromLatin1(QByteArray(sealed.data(), qsizetype(sealed.size())).toBase64()));
}

std::string LoginController::loadCredentials() {
    DiskStorage* storage = host_->storage();
    const QByteArray stored = storage->user.auth_token_enc2.read().toByteArray();
    if (stored.isEmpty()) {
        return {};
    }
    if (!protection_) {
        protection_ = defaultProtection();
    }
    std::string plain, error;
    if (!protection_->unprotect(std::string_view(stored.constData(), static_cast<std::size_t>(stored.size())), plain,
                                error)) {
        logError("Cannot read the saved password: " + error);
        host_->showError(tr("Error"), tr("The saved sign-in cannot be read: %1").arg(QString::fromStdString(error)));
        return {};
    }
    return plain;
}

bool LoginController::saveCredentials(const std::string& encrypted_password, const QString& email) {
    if (!protection_) {
        protection_ = defaultProtection();
    }
    std::string sealed, error;
    if (encrypted_password.empty() || !protection_->protect(encrypted_password, sealed, error)) {
        if (encrypted_password.empty()) {
            error = "no encrypted password";
        }
        logError("Cannot save the credentials: " + error);
        host_->showError(tr("Error"), tr("The sign-in could not be saved: %1").arg(QString::fromStdString(error)));
        return false;
    }
    // The e-mail and the password are stored together, so a saved e-mail always has its password.
    DiskStorage* storage = host_->storage();
    storage->user.auth_token_enc2.write(QByteArray(sealed.data(), static_cast<qsizetype>(sealed.size())));
    storage->user.email.write(email);
    return true;
}

bool LoginController::startAutoLogin() {
    if (host_ == nullptr || host_->storage() == nullptr) {
        return false;
    }
    saveCredentials_ = false;
    forgetCredentials_ = false;
    tokenSignIn_ = false;
    QString email;
    UserPassword record;
    const std::string token = readToken();
    if (!token.empty()) {
        record.authentication_token = token;
        tokenSignIn_ = true;
    } else {
        email = host_->storage()->user.email.read().toString();
        if (email.isEmpty()) {
            logDebug("cannot autologin: email not set");
            return false;
        }
        record.encrypted_password = loadCredentials();
        if (record.encrypted_password.empty()) {
            logDebug("cannot autologin: password not set");
            return false;
        }
    }
    return login(email, record);
}

void LoginController::updateCredentials(QString email, QString password, bool save_credentials) {
    DiskStorage* storage = host_ != nullptr ? host_->storage() : nullptr;
    if (storage == nullptr) {
        return;
    }
    if (!save_credentials) {
        storage->user.email.erase();
        storage->user.auth_token_enc2.erase();
        storage->user.jwt_token.erase();
        return;
    }
    storage->user.jwt_token.erase();
    if (!publicKey_) {
        logError("Cannot update the credentials: key is undefined");
        return;
    }
    std::string encrypted;
    try {
        if (libtarnova::Error failure = publicKey_->encrypt(password.toStdString(), encrypted)) {
            throw std::runtime_error(failure.what());
        }
    } catch (const std::exception& e) {
        logErrorFormat(boost::format("Cannot update password: %1%") % e.what());
        return;
    }
    saveCredentials(encrypted, email);
}

// ---- single sign-on, reCAPTCHA, two-factor ----

bool LoginController::startDiscordAuth() {
    return !isLoginInProgress() && sso_->start(SsoFlow::Discord);
}

bool LoginController::startGoogleAuth() {
    return !isLoginInProgress() && sso_->start(SsoFlow::Google);
}

void LoginController::stopOAuth2Flow() {
    sso_->stop();
    googleAccessToken_.clear();
}

void LoginController::onSsoFinished(SsoFlow::Provider provider, const QString& token) {
    if (host_ != nullptr) {
        host_->bringMainWindowToFront();
    }
    if (token.isEmpty()) {
        return;
    }
    if (provider == SsoFlow::Google) {
        googleAccessToken_ = token;
    }
    if (!onOAuth2TokenReceived(provider, token)) {
        googleAccessToken_.clear();
    }
}

bool LoginController::onOAuth2TokenReceived(SsoFlow::Provider provider, const QString& token) {
    logDebug("[OAuth2] Access token received, performing login");
    if (host_ == nullptr || !host_->clientBase()) {
        logError("Client base undefined, cannot proceed");
        return false;
    }
    tokenSignIn_ = true;
    saveCredentials_ = false;
    forgetCredentials_ = true;
    UserPassword record;
    record.oauth_provider = provider;
    record.oauth_token = token.toStdString();
    return login(QString(), record);
}

void LoginController::startLinkSSOAccount() {
    if (host_ == nullptr) {
        return;
    }
    // The portal's sign-in page; the provider's access token never travels in an address a browser opens.
    openInBrowser(QUrl(host_->portalAddress() + QStringLiteral("/login")));
}

bool LoginController::startRecaptcha() {
    if (!recaptcha_->start()) {
        return false;
    }
    emit recaptchaStarted(recaptchaUrl_);
    return true;
}

void LoginController::stopRecaptcha() {
    recaptcha_->stop();
}

void LoginController::onRecaptchaFinished(const QString& token) {
    if (token.isEmpty()) {
        resetAttempt();
        emit loginFailed(LoginFailureReason::Other, tr("Recaptcha verification failed."));
        return;
    }
    if (host_ != nullptr) {
        host_->bringMainWindowToFront();
    }
    credentials_.recaptcha_token = token.toStdString();
    // The attempt stays until the repeated sign-in's completion decides, so that a further demand (another
    // reCAPTCHA, a two-factor code) repeats the same sign-in again.
    if (!login(email_, credentials_)) {
        resetAttempt();
        emit loginFailed(LoginFailureReason::Other, tr("Login failed after Recaptcha."));
    }
}

void LoginController::onRecaptchaError(const QString& error) {
    resetAttempt();
    emit loginFailed(LoginFailureReason::Other, error);
}

void LoginController::verifyTwoFactor(QString code) {
    auto account = host_ != nullptr ? host_->account() : nullptr;
    twoFactor_->verifyCode(email_, account ? QString::fromStdString(account->hardwareId) : QString(), code);
}

void LoginController::resendTwoFactorCode() {
    auto account = host_ != nullptr ? host_->account() : nullptr;
    twoFactor_->resendCode(email_, account ? QString::fromStdString(account->hardwareId) : QString());
}

void LoginController::onTwoFactorTrustResult(bool success, Remote2FAService::TwoFAError error) {
    if (!success) {
        const LoginFailureReason reason =
            error == Remote2FAService::CodeInvalid        ? LoginFailureReason::TwoFactorCodeInvalid
            : error == Remote2FAService::ChallengeExpired ? LoginFailureReason::TwoFactorChallengeExpired
                                                          : LoginFailureReason::InternalError;
        emit loginFailed(reason, QString());
        return;
    }
    // The kept attempt is repeated whatever its kind (password, single sign-on, saved token or password), so a
    // single sign-on that asked for a code completes as the same single sign-on.
    const bool kept = !credentials_.password.empty() || !credentials_.encrypted_password.empty() ||
                      !credentials_.oauth_token.empty() || !credentials_.authentication_token.empty();
    const bool repeated = kept ? login(email_, credentials_) : startAutoLogin();
    if (!repeated) {
        resetAttempt();
        emit loginFailed(LoginFailureReason::InternalError, tr("Could not restart login flow"));
    }
}

void LoginController::onTwoFactorResendResult(bool success, Remote2FAService::TwoFAError error) {
    if (success) {
        setLoginStatus(tr("A new code has been sent to your email."));
        emit twoFactorResendResult(true, TwoFactorResendError::None);
        return;
    }
    TwoFactorResendError mapped = TwoFactorResendError::Unknown;
    switch (error) {
    case Remote2FAService::CodeInvalid:
        mapped = TwoFactorResendError::CodeInvalid;
        break;
    case Remote2FAService::ChallengeExpired:
        mapped = TwoFactorResendError::ChallengeExpired;
        break;
    case Remote2FAService::OnCooldown:
        mapped = TwoFactorResendError::OnCooldown;
        break;
    case Remote2FAService::SendFailed:
        mapped = TwoFactorResendError::SendFailed;
        break;
    case Remote2FAService::InternalError:
        mapped = TwoFactorResendError::InternalError;
        break;
    default:
        break;
    }
    setLoginStatus(mapped == TwoFactorResendError::OnCooldown ? tr("Please wait before requesting another code.")
                                                              : tr("Failed to resend the code. Please try again."));
    emit twoFactorResendResult(false, mapped);
}

} // namespace tarnova
