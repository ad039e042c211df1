#include "netifaces/connectivity_probe.h"

#include "core/log.h"
#include "netifaces/netifaces_host.h"

#include <QNetworkProxy>

#include <algorithm>
#include <mutex>

namespace tarnova {

namespace {
std::mutex settingsMutex;
ConnectivityProbe::Targets probeTargets;
ConnectivityProbe::Timing probeTiming;
} // namespace

void ConnectivityProbe::setTargets(const Targets& targets) {
    std::lock_guard lock(settingsMutex);
    probeTargets = targets;
}

ConnectivityProbe::Targets ConnectivityProbe::targets() {
    std::lock_guard lock(settingsMutex);
    return probeTargets;
}

void ConnectivityProbe::setTiming(const Timing& timing) {
    std::lock_guard lock(settingsMutex);
    probeTiming = timing;
}

ConnectivityProbe::Timing ConnectivityProbe::timing() {
    std::lock_guard lock(settingsMutex);
    return probeTiming;
}

ConnectivityProbe::ConnectivityProbe(bool ipv6, QObject* parent)
    : QObject(parent), ipv6(ipv6), label(ipv6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4")),
      scheduleTimer(new QTimer(this)), timeoutTimer(new QTimer(this)) {
    scheduleTimer->setSingleShot(true);
    timeoutTimer->setSingleShot(true);
    connect(scheduleTimer, &QTimer::timeout, this, &ConnectivityProbe::run);
    connect(timeoutTimer, &QTimer::timeout, this, &ConnectivityProbe::onTimeout);
    newSocket();
}

void ConnectivityProbe::newSocket() {
    // A socket that failed to connect keeps its bound descriptor in Qt, and binding it again fails: every run
    // starts from a fresh one.
    if (socket != nullptr) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    socket = new QTcpSocket(this);
    // The probe asks whether this interface itself reaches the internet: a proxy would answer for another
    // path, and looking one up asks the desktop's proxy settings, which can take long or block, on every run.
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QTcpSocket::connected, this, &ConnectivityProbe::onConnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &ConnectivityProbe::onError);
}

void ConnectivityProbe::setBindAddress(const QHostAddress& address) {
    bindAddress = address;
    label = QStringLiteral("%1 (%2)").arg(ipv6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4"), address.toString());
}

void ConnectivityProbe::start() {
    if (running) {
        return;
    }
    useAlternativeTarget = false;
    running = true;
    failures = 0;
    run();
}

void ConnectivityProbe::stop() {
    running = false;
    scheduleTimer->stop();
    timeoutTimer->stop();
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        socket->abort();
    }
}

void ConnectivityProbe::run() {
    newSocket();
    QString host;
    int port = 443;
    NetworkInterfacesHost* app = NetworkInterfacesHost::instance();
    if (!useAlternativeTarget && app != nullptr) {
        app->webServiceHostAndPort(host, port);
    } else {
        const Targets t = targets();
        host = ipv6 ? t.alternativeIpv6 : t.alternativeIpv4;
        port = t.alternativePort;
    }
    if (!bindAddress.isNull() && !socket->bind(bindAddress, 0)) {
        countFailure();
        return;
    }
    timeoutTimer->start(timing().connectTimeoutMs);
    socket->connectToHost(host, static_cast<quint16>(port), QIODevice::ReadWrite,
                          ipv6 ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol);
}

void ConnectivityProbe::onConnected() {
    timeoutTimer->stop();
    socket->abort();
    countSuccess();
}

void ConnectivityProbe::onError() {
    // An error after the run was settled (by its time-out or a stop) belongs to no run.
    if (!timeoutTimer->isActive()) {
        return;
    }
    timeoutTimer->stop();
    socket->abort();
    countFailure();
}

void ConnectivityProbe::onTimeout() {
    socket->abort();
    countFailure();
}

void ConnectivityProbe::countFailure() {
    ++failures;
    useAlternativeTarget = !useAlternativeTarget;
    scheduleNext();
    if (!known || (online && failures >= 3)) {
        online = false;
        known = true;
        if (isLogEnabled()) {
            logDebugFormat(boost::format("[ConnectivityProbe] %1% offline (consecutive failures: %2%)") %
                           label.toStdString() % failures);
        }
        emit onlineChanged(false);
    }
}

void ConnectivityProbe::countSuccess() {
    failures = 0;
    scheduleNext();
    if (known && online) {
        return;
    }
    online = true;
    known = true;
    if (isLogEnabled()) {
        logDebugFormat(boost::format("[ConnectivityProbe] %1% online") % label.toStdString());
    }
    emit onlineChanged(true);
}

void ConnectivityProbe::scheduleNext() {
    if (!running) {
        return;
    }
    if (failures == 0) {
        interval = 120000;
    } else if (failures == 1) {
        interval = 1000;
    } else {
        interval = std::min(interval * 2, 120000);
    }
    scheduleTimer->start(std::max(0, static_cast<int>(interval * timing().scale)));
}

} // namespace tarnova
