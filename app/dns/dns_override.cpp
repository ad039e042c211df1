#include "dns/dns_override.h"

#include "core/log.h"
#include "core/app_frame.h"
#include "dns/dns_optimizer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tarnova {

DnsOverride::DnsOverride(QObject* parent, Sources sources) : QObject(parent), sources_(std::move(sources)) {
    if (!sources_.optimizer_in_use) {
        sources_.optimizer_in_use = [] {
            DnsOptimizer optimizer;
            return optimizer.optimizedServerInUse();
        };
    }
    applyRemoteConfig();
    updateEnabled();
    if (AppFrame* app = AppFrame::instance()) {
        connect(app, &AppFrame::dnsOptimizerInUseChanged, this, &DnsOverride::updateEnabled);
    }
}

void DnsOverride::applyRemoteConfig() {
    if (!sources_.dns_override_server) {
        logError("[DnsOverride] Remote config is null");
        return;
    }
    const std::optional<std::string> server = sources_.dns_override_server();
    if (!server) {
        logInfo("[DnsOverride] Disabled by country");
        return;
    }
    // Numeric forms only: an IPv6 one is refused, and host names are never resolved.
    in6_addr v6{};
    in_addr v4{};
    if (inet_pton(AF_INET6, server->c_str(), &v6) == 1 || inet_pton(AF_INET, server->c_str(), &v4) != 1) {
        logError("[DnsOverride] Invalid IPv4: " + *server);
        return;
    }
    address_ = v4.s_addr;
    logInfo("[DnsOverride] Redirect to " + *server);
}

void DnsOverride::updateEnabled() {
    if (address_ == 0) {
        setEnabled(false);
        return;
    }
    if (sources_.optimizer_in_use()) {
        logDebug("[DnsOverride] Disabled because DnsOptimizer is in use");
        setEnabled(false);
    } else {
        logDebug("[DnsOverride] Enabled");
        setEnabled(true);
    }
}

void DnsOverride::setEnabled(bool value) {
    if (enabled_ == value) {
        return;
    }
    enabled_ = value;
    emit enabledChanged(value);
}

} // namespace tarnova
