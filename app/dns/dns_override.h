#pragma once

// The DNS server to which the intercepted traffic's DNS queries are sent for the user's country, as the service
// names it in the remote configuration. Off while the DNS optimiser's own server is in use on the machine. The
// packet side reads redirectAddress() at its start and at every enabledChanged.

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarnova {

class DnsOverride : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    struct Sources {
        // The remote configuration's server text for the signed-in user's country (no value: none for it); an
        // empty function stands for a session without a remote configuration.
        std::function<std::optional<std::string>()> dns_override_server;
        // Whether the DNS optimiser's server is in use; by default a short-lived optimiser is asked.
        std::function<bool()> optimizer_in_use;
    };

    explicit DnsOverride(QObject* parent = nullptr, Sources sources = {});

    bool enabled() const { return enabled_; }
    // The IPv4 address in network byte order while enabled, else 0.
    uint32_t redirectAddress() const { return enabled_ ? address_ : 0; }

public slots:
    void updateEnabled();

signals:
    void enabledChanged(bool value);

private:
    void applyRemoteConfig();
    void setEnabled(bool value);

    Sources sources_;
    bool enabled_ = false;
    uint32_t address_ = 0;
};

} // namespace tarnova
