#pragma once

// Follows the system's network changes and answers the system's own per-interface connectivity verdict.
// Every burst of change events (links, addresses, routes) becomes one connectivityChanged, a second after the
// last event of the burst. Where the system gives no connectivity verdict the answer is empty and the
// interfaces model probes every address itself.

#include "platform/netif/netif.h"

#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <utility>

namespace tarnova {

class NlmConnectivityMonitor : public QObject {
    Q_OBJECT

public:
    NlmConnectivityMonitor(std::shared_ptr<platform::netif::Backend> backend, QObject* parent = nullptr);
    ~NlmConnectivityMonitor() override;

    // Subscribes to the change events; true at once when already subscribed. Logs and returns false when the
    // system refuses, leaving the monitor as it was, to be started again later.
    bool start();
    bool isRunning() const { return notifier_ != nullptr; }
    void stop();

    // Interface index to (IPv4 internet, IPv6 internet); empty while not started.
    QHash<uint32_t, std::pair<bool, bool>> interfaceConnectivity() const;

    // 1000 ms in the product; tests shorten it.
    QTimer* const debounceTimer;

signals:
    void connectivityChanged();

private:
    void onReadable();

    std::shared_ptr<platform::netif::Backend> backend_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tarnova
