#pragma once

// The local page on which the user solves a reCAPTCHA the service demanded: a loopback HTTP server that serves
// the page with the site key, its logo, and the "/callback" address to which the page reports the solved token.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

namespace tarnova {

class LoopbackHttpServer;

class RecaptchaFlow : public QObject {
    Q_OBJECT

public:
    explicit RecaptchaFlow(QObject* parent = nullptr);
    ~RecaptchaFlow() override;

    // Opens a new server (closing a listening one first); emits urlReady and returns true when it listens,
    // emits errorOccurred and returns false when it cannot.
    bool start();
    void stop();

    // The site key the page is served with, read at each page request; the application object's one unless set.
    std::function<QString()> siteKey;
    // The random value of the running flow that "/callback" must carry.
    const QString& state() const { return state_; }
    quint16 port() const;

    // Whether a site key may enter the page: the characters a site key can hold.
    static bool isValidSiteKey(const QString& key);

signals:
    void finished(QString token);
    void urlReady(QString url);
    void errorOccurred(QString error);

private:
    QByteArray handleRequest(const std::string& method, const std::string& target);
    static QByteArray readAsset(const QString& relativePath, bool textMode);

    LoopbackHttpServer* server_ = nullptr;
    bool callbackHandled_ = false;
    QString state_;
};

} // namespace tarnova
