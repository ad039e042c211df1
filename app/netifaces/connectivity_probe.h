#pragma once

// Whether one family of one local address reaches the internet: a TCP connection from that address to the
// service's web host (or to a public resolver), closed at once. Probes again on its own timer: two minutes
// after a success, and after failures at 1, 2, 4 ... 64 seconds, then every 120 seconds.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace tarnova {

class ConnectivityProbe : public QObject {
    Q_OBJECT

public:
    // Where probes connect. The primary target is the service's web host and port from the application's
    // host object; the alternative targets are used every other run after a failure, and always when there
    // is no host object.
    struct Targets {
        QString alternativeIpv4 = QStringLiteral("8.8.8.8");
        QString alternativeIpv6 = QStringLiteral("2001:4860:4860::8888");
        int alternativePort = 443;
    };
    // Durations of the probe; tests shorten them. Every wait of the schedule is multiplied by `scale`.
    struct Timing {
        int connectTimeoutMs = 1500;
        double scale = 1.0;
    };
    static void setTargets(const Targets& targets);
    static Targets targets();
    static void setTiming(const Timing& timing);
    static Timing timing();

    ConnectivityProbe(bool ipv6, QObject* parent = nullptr);

    // Applies from the next run; neither starts nor restarts a probe.
    void setBindAddress(const QHostAddress& address);
    void start();
    void stop();

    const bool ipv6;
    QString label;
    QTcpSocket* socket = nullptr; // replaced at every run
    QTimer* const scheduleTimer;
    QTimer* const timeoutTimer;
    int failures = 0;
    int interval = 1000; // ms, before the time scale
    bool useAlternativeTarget = false;
    bool running = false;
    QHostAddress bindAddress;
    bool online = false;
    bool known = false;

signals:
    void onlineChanged(bool online);

private:
    void run();
    void newSocket();
    void onConnected();
    void onError();
    void onTimeout();
    void countFailure();
    void countSuccess();
    void scheduleNext();
};

} // namespace tarnova
