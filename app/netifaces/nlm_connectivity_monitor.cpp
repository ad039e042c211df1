#include "netifaces/nlm_connectivity_monitor.h"

#include "core/log.h"

#include <cerrno>
#include <cstring>

namespace tarnova {

NlmConnectivityMonitor::NlmConnectivityMonitor(std::shared_ptr<platform::netif::Backend> backend, QObject* parent)
    : QObject(parent), debounceTimer(new QTimer(this)), backend_(std::move(backend)) {
    debounceTimer->setSingleShot(true);
    debounceTimer->setInterval(1000);
    connect(debounceTimer, &QTimer::timeout, this, &NlmConnectivityMonitor::connectivityChanged);
}

NlmConnectivityMonitor::~NlmConnectivityMonitor() {
    stop();
}

bool NlmConnectivityMonitor::start() {
    if (isRunning()) {
        return true;
    }
    fd_ = backend_->open_changes();
    if (fd_ < 0) {
        const int error = errno;
        logErrorFormat(boost::format("[NLM] Failed to subscribe to events: 0x%08X") % static_cast<uint32_t>(error));
        if (isLogEnabled()) {
            logError(std::string("[NLM] ") + std::strerror(error));
        }
        return false;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &NlmConnectivityMonitor::onReadable);
    logInfo("[NLM] Connectivity monitor started");
    return true;
}

void NlmConnectivityMonitor::stop() {
    if (notifier_ != nullptr) {
        notifier_->setEnabled(false);
        delete notifier_;
        notifier_ = nullptr;
    }
    if (fd_ >= 0) {
        backend_->close_changes(fd_);
        fd_ = -1;
    }
    debounceTimer->stop();
}

QHash<uint32_t, std::pair<bool, bool>> NlmConnectivityMonitor::interfaceConnectivity() const {
    QHash<uint32_t, std::pair<bool, bool>> result;
    if (!isRunning()) {
        return result;
    }
    for (const auto& [index, connectivity] : backend_->system_connectivity()) {
        auto& entry = result[index];
        entry.first = entry.first || connectivity.ipv4;
        entry.second = entry.second || connectivity.ipv6;
    }
    return result;
}

void NlmConnectivityMonitor::onReadable() {
    if (backend_->drain_changes(fd_) <= 0) {
        return;
    }
    if (isLogEnabled()) {
        // The global verdict in the bits the program has always logged: 0x40 IPv4 internet, 0x400 IPv6.
        uint32_t global = 0;
        for (const auto& [index, connectivity] : backend_->system_connectivity()) {
            global |= (connectivity.ipv4 ? 0x40u : 0u) | (connectivity.ipv6 ? 0x400u : 0u);
        }
        logDebugFormat(boost::format("[NLM] Global connectivity changed: 0x%04X") % global);
    }
    debounceTimer->start();
}

} // namespace tarnova
