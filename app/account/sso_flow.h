#pragma once

// Sign-in through an outside identity provider with the OAuth 2.0 authorization-code flow and PKCE (S256):
// the provider's page opens in the user's browser, the browser's redirect comes back to a listener on the
// loopback address at "/callback", the code is exchanged at the provider's token endpoint, and the access
// token goes to the login controller.

#include <QObject>
#include <QString>
#include <QUrl>

#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace tarnova {

class LoopbackHttpServer;

class SsoFlow : public QObject {
    Q_OBJECT

public:
    enum Provider : int32_t { Discord = 0, Google = 1 };

    explicit SsoFlow(QObject* parent = nullptr);
    ~SsoFlow() override;

    // Starts a sign-in with the provider, replacing a running one. False, after errorOccurred and an empty
    // finished, when the redirect listener cannot listen.
    bool start(Provider provider);
    // Ends a running sign-in; nothing when none runs.
    void stop();

    Provider provider() const { return provider_; }
    bool isRunning() const { return server_ != nullptr; }

    // The redirect listener's port; 17860 is registered with the providers. Tests use 0.
    quint16 redirectPort = 17860;
    // A sign-in abandoned in the browser ends after this long.
    int timeoutMs = 5 * 60 * 1000;
    // The redirect address of the running sign-in.
    QString redirectUri() const;

signals:
    void finished(tarnova::SsoFlow::Provider provider, QString auth_token);
    void errorOccurred(QString error);

private:
    QByteArray handleRequest(const std::string& target);
    void exchangeCode(const QString& code);
    void onTokenReply(QNetworkReply* reply);
    void onGranted(const QString& token);
    void onServerError(const QString& error, const QString& description, const QString& uri);

    LoopbackHttpServer* server_ = nullptr;
    QNetworkAccessManager* network_ = nullptr;
    QTimer* timeout_ = nullptr;
    Provider provider_ = Discord;
    QString state_;
    QString verifier_;
    QUrl tokenUrl_;
    QString clientId_;
    QString clientSecret_;
    bool codeReceived_ = false;
};

// The PKCE challenge of a verifier: base64url (no padding) of its SHA-256.
QString pkceChallenge(const QString& verifier);

} // namespace tarnova
