#pragma once

// The client of the service's two-factor requests: send a new code to the user's e-mail, and check the code
// the user typed. One request at a time, to the current web-service endpoint, each answered by one signal.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tarnova {

class Remote2FAService : public QObject {
    Q_OBJECT

public:
    enum TwoFAError : int {
        None = 0,
        CodeInvalid = 1,
        ChallengeExpired = 2,
        OnCooldown = 3,
        SendFailed = 4,
        InternalError = 5,
        Unknown = 6
    };
    Q_ENUM(TwoFAError)

    static constexpr const char* resendPath = "/v2/client/2fa/resend";
    static constexpr const char* verifyPath = "/v2/client/2fa/verify";
    // The service's "error_code" texts, in the order of CodeInvalid, ChallengeExpired, OnCooldown, SendFailed.
    static constexpr const char* errorCodes[4] = {"CODE_INVALID", "CHALLENGE_EXPIRED", "ON_COOLDOWN", "SEND_FAILED"};

    explicit Remote2FAService(QObject* parent = nullptr);

    void resendCode(const QString& email, const QString& hwid);
    void verifyCode(const QString& email, const QString& hwid, const QString& code);

    // The web-service base addresses ("https://host:port"); the application object's list unless set.
    std::function<QStringList()> endpoints;
    // Transfer time-out of a request.
    int transferTimeoutMs = 5000;

signals:
    void trustResult(bool success, tarnova::Remote2FAService::TwoFAError error);
    void resendResult(bool success, tarnova::Remote2FAService::TwoFAError error);

private:
    void startRequest(const char* path, const QByteArray& body, int operation);
    void onFinished(QNetworkReply* reply);
    void report(int operation, bool success, TwoFAError error);

    QNetworkAccessManager* manager_ = nullptr;
    int pending_ = 0; // 0 none, 1 verification, 2 resend
};

} // namespace tarnova
