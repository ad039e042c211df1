#pragma once

// The object through which the user interface signs the user in and out: e-mail and password, the saved
// sign-in, single sign-on, the reCAPTCHA and two-factor answers the service may demand. It starts the core
// library on the client base's I/O thread, turns the result into loginSuccessful or loginFailed, feeds the
// loading screen with the start's progress and keeps the saved sign-in.

#include "account/account_host.h"
#include "account/initial_data.h"
#include "account/ping_for_games_data.h"
#include "account/remote_2fa_service.h"
#include "account/sso_flow.h"

#include <libtarnova/app.h>
#include <libtarnova/error.h>
#include <libtarnova/initial_data.h>
#include <libtarnova/rsa_public_key.h>
#include <libtarnova/startup_options.h>
#include <libtarnova/webservice.h>

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace libtarnova {
class API;
class RemotePings;
class App;
class CommunityServer;
} // namespace libtarnova

namespace tarnova {

namespace platform {
class DataProtection;
}

class RecaptchaFlow;

struct LoginProgressReading {
    int progress = 0;
    QString status;
};

class LoginController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString loginStatus READ loginStatus NOTIFY loginStatusChanged)
    Q_PROPERTY(int loginProgress READ loginProgress NOTIFY loginProgressChanged)

public:
    enum class LoginFailureReason {
        TokenNotFound = 0,
        EmailNotApproved = 2,
        EmailConfirmationRequired = 3,
        SocialAccountEmailRequired = 4,
        SocialAccountEmailAlreadyLinked = 5,
        CbtNotAllowed = 6,
        InternalError = 7,
        AuthServerChanged = 8,
        PasswordExpired = 9,
        TwoFactorAuthRequired = 10,
        TwoFactorCodeInvalid = 11,
        TwoFactorChallengeExpired = 12,
        RecaptchaRequired = 13,
        RecaptchaRequiredClick = 14,
        RecaptchaInvalid = 15,
        RecaptchaExpired = 16,
        Other = 17,
    };
    Q_ENUM(LoginFailureReason)

    enum class TwoFactorResendError {
        None,
        OnCooldown,
        SendFailed,
        ChallengeExpired,
        CodeInvalid,
        InternalError,
        Unknown
    };
    Q_ENUM(TwoFactorResendError)

    // The credentials of one attempt.
    struct UserPassword {
        std::string password;
        std::string encrypted_password;
        int32_t oauth_provider = 0;
        std::string oauth_token;
        std::string authentication_token;
        std::string recaptcha_token;
    };

    // The start context shared by the start's coroutine, its completion and every callback of that start.
    struct InitialDataWithThis {
        QSharedPointer<InitialData> initialData;
        QPointer<LoginController> initiator;
    };

    using LoginMethod = decltype(libtarnova::StartupOptions::credential);

    // The host must be installed before (AccountHost::install).
    explicit LoginController(QObject* parent = nullptr);
    ~LoginController() override;

    QString loginStatus() const { return status_; }
    int loginProgress() const { return progress_; }

    Q_INVOKABLE void onCloseRequested();
    Q_INVOKABLE bool startLogin(QString email, QString password, bool save_credentials);
    Q_INVOKABLE bool startAutoLogin();
    Q_INVOKABLE bool startDiscordAuth();
    Q_INVOKABLE bool startGoogleAuth();
    Q_INVOKABLE void stopOAuth2Flow();
    Q_INVOKABLE bool startRecaptcha();
    Q_INVOKABLE void stopRecaptcha();
    Q_INVOKABLE void verifyTwoFactor(QString code);
    Q_INVOKABLE void resendTwoFactorCode();
    Q_INVOKABLE void startLinkSSOAccount();
    Q_INVOKABLE bool hasSavedCredentials() const;
    Q_INVOKABLE void logout(bool flush_credentials);
    Q_INVOKABLE void updateCredentials(QString email, QString password, bool save_credentials);
    Q_INVOKABLE bool shouldStartMinimized() const;
    Q_INVOKABLE bool isDevMode() const { return false; }
    Q_INVOKABLE void mainScreenShown();
    Q_INVOKABLE bool isLoginInProgress() const { return progressTimer_ != nullptr; }

    static LoginMethod chooseLoginMethod(const UserPassword& credentials);

    // The failure reason and message of a refused or failed start (the error-id table of the completion);
    // `keepAttempt` tells whether the attempt stays for a repetition, `recaptcha` whether the page opens first.
    struct FailureVerdict {
        LoginFailureReason reason;
        QString message;
        bool keepAttempt = false;
        bool startsRecaptcha = false;
    };
    static FailureVerdict classifyFailure(const QString& errorId, const QString& errorText);

    // The protection of the saved password and token; the data folder's key file unless set.
    void setDataProtection(std::shared_ptr<platform::DataProtection> protection);
    // The single-sign-on, reCAPTCHA and two-factor helpers, for tests that drive them.
    SsoFlow* ssoFlow() const { return sso_; }
    RecaptchaFlow* recaptchaFlow() const { return recaptcha_; }
    Remote2FAService* twoFactorService() const { return twoFactor_; }
    // Polling interval of the start progress (100 ms); tests may lengthen it.
    int progressIntervalMs = 100;

    // The ping-for-games regions of the session, awaited after the core library's start.
    static boost::asio::awaitable<libtarnova::Error> fetchPingForGamesData(libtarnova::API* api,
                                                                           InitialData* initial_data);

    // The core library's callbacks of a start; called on the I/O thread with the start context as user data.
    static void on_libtarnova_public_key_received(std::shared_ptr<libtarnova::RsaPublicKey> key, TARNOVA_USER_DATA);
    static void on_libtarnova_encrypted_password_generated(libtarnova::EncryptedPassword password, TARNOVA_USER_DATA);
    static void on_webservices_pinged(libtarnova::PingedWebServices& pinged);
    static void on_remote_pings_received(const std::shared_ptr<libtarnova::RemotePings>& pings);
    static void on_libtarnova_authentication_data_received(const AuthenticationResult* result, TARNOVA_USER_DATA);
    static void on_libtarnova_city_received(const CityRecord* city, TARNOVA_USER_DATA);
    static void on_libtarnova_datacenter_received(const DatacenterRecord* record, TARNOVA_USER_DATA);
    static void on_libtarnova_datacenters_received(const libtarnova::DatacenterMap* map, TARNOVA_USER_DATA);
    static void on_libtarnova_ip_groups_received(const libtarnova::IpGroupMap* map, TARNOVA_USER_DATA);
    static void on_libtarnova_application_received(std::shared_ptr<libtarnova::App> app, TARNOVA_USER_DATA);
    static void on_libtarnova_final_server_received(const libtarnova::FinalServerDescription* fs, TARNOVA_USER_DATA);
    static void on_libtarnova_bridge_server_received(const libtarnova::BridgeServerDescription* bs, TARNOVA_USER_DATA);
    static void on_libtarnova_community_server_received(std::shared_ptr<libtarnova::CommunityServer> cs,
                                                        TARNOVA_USER_DATA);

signals:
    void loginStatusChanged(QString value);
    void loginProgressChanged(int value);
    void appStarted();
    void checkUpdates(bool done);
    void recaptchaStarted(QString url);
    void loginStarted();
    void loginSuccessful(QSharedPointer<tarnova::InitialData> initial_data);
    void loginFailed(tarnova::LoginController::LoginFailureReason reason, QString message);
    void twoFactorResendResult(bool success, tarnova::LoginController::TwoFactorResendError error);
    void loggedOut(bool creds_flushed, bool about_to_quit);
    void startNetworkMapAfterLogin();

private:
    bool login(const QString& email, const UserPassword& credentials);
    static void startClientBase(QPointer<LoginController> self, const UserPassword& credentials, bool mobile_isp,
                                std::shared_ptr<ClientBase> clientBase, std::shared_ptr<Account> account);
    static void onClientBaseStarted(libtarnova::Error error, std::shared_ptr<InitialDataWithThis> context);
    void onClientBaseStartedUi(libtarnova::Error error, QSharedPointer<InitialData> initial_data);
    void applyIspContract(const InitialData* initial_data, Account& account);
    void onAppStatusChanged(AppStatus status);
    void setLoginStatus(const QString& text);
    void setLoginProgress(int value);
    void restart_progress_updater();
    void stopProgressTimer();
    void resetAttempt();
    void onSignOut();
    void startContinentLookup();

    std::string loadCredentials();
    bool saveCredentials(const std::string& encrypted_password, const QString& email);
    std::string readToken();
    void writeToken(const QString& token);

    bool onOAuth2TokenReceived(SsoFlow::Provider provider, const QString& token);
    void onSsoFinished(SsoFlow::Provider provider, const QString& token);
    void onRecaptchaFinished(const QString& token);
    void onRecaptchaError(const QString& error);
    void onTwoFactorTrustResult(bool success, Remote2FAService::TwoFAError error);
    void onTwoFactorResendResult(bool success, Remote2FAService::TwoFAError error);

    AccountHost* host_;
    QString status_;
    int progress_ = 0;
    SsoFlow* sso_ = nullptr;
    RecaptchaFlow* recaptcha_ = nullptr;
    Remote2FAService* twoFactor_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QString lastCoreStatus_;
    QString googleAccessToken_;
    bool saveCredentials_ = false;
    bool forgetCredentials_ = false;
    QFuture<void> pendingReading_;
    std::shared_ptr<std::atomic<bool>> readingCancelled_ = std::make_shared<std::atomic<bool>>(false);
    std::string encryptedPassword_;
    std::shared_ptr<libtarnova::RsaPublicKey> publicKey_;
    bool tokenSignIn_ = false;
    QString email_;
    UserPassword credentials_;
    QString recaptchaUrl_;
    std::shared_ptr<platform::DataProtection> protection_;
};

} // namespace tarnova

Q_DECLARE_METATYPE(tarnova::LoginController::LoginFailureReason)
Q_DECLARE_METATYPE(tarnova::LoginController::TwoFactorResendError)
