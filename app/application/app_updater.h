#pragma once

// The start-up update check: asks the service whether a newer version of the program exists. The answer is
// taken only from a TLS connection whose certificate chain and host name verify; nothing is downloaded or run
// here (on this system a new version comes through the system's package manager), so a found update is
// reported to the application object, which tells the user and logs it.

#include "core/command_line.h"

#include <QObject>
#include <QStringList>

#include <optional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace tarnova {

struct AppUpdaterResponse {
    std::string version;
    std::string url;
};

class AppUpdater : public QObject {
    Q_OBJECT

public:
    // `commandLine` (not owned) gives the `ws` option that replaces the built-in endpoints.
    AppUpdater(const CommandLineInterface* commandLine, QObject* parent);

    // Ranks the endpoints on Qt's global thread pool, then asks the fastest one on the GUI thread. Ends in
    // exactly one updates_checked.
    void startCheck();

    // The request's target for a version and a cache breaker.
    static QString checkPath(const QString& version, quint32 nocache);
    // Reads the service's answer; no value when it is not a valid update answer (`error` tells why).
    static std::optional<AppUpdaterResponse> parseAnswer(const QByteArray& body, std::string& error);

    // Transfer time-out of the check request (5000 ms; tests shorten it).
    int transferTimeoutMs = 5000;

signals:
    // With a response only when a newer version exists; empty for none and for every failure.
    void updates_checked(std::optional<tarnova::AppUpdaterResponse> parsed_response);

private:
    void onEndpointsPinged(const QStringList& baseUrls);
    void onCheckFinished(QNetworkReply* reply, QNetworkAccessManager* manager);

    CommandLineInterface commandLine_;
};

} // namespace tarnova

Q_DECLARE_METATYPE(std::optional<tarnova::AppUpdaterResponse>)
