#pragma once

// The program's calls on the adapters' DNS settings: which adapters may be changed, what servers they use,
// setting a pair of servers or going back to automatic, the system's own servers, and the flush of the system
// resolver's cache. Each call goes to the process's DNS-settings backend, logs its failures and never throws.

#include "platform/dns_settings/dns_settings.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnova {

using platform::dns_settings::ActiveAdapter;
using platform::dns_settings::DnsConfig;
using platform::dns_settings::DohServer;

// The backend every call below uses: the machine's own (resolved, else /etc/resolv.conf) unless one was set.
std::shared_ptr<platform::dns_settings::Backend> dnsSettingsBackend();
void setDnsSettingsBackend(std::shared_ptr<platform::dns_settings::Backend> backend);

// The system's DNS servers as text; `primary` is never empty in a returned pair.
struct DnsServerPair {
    std::string primary;
    std::string secondary;
    void reset() {
        primary.clear();
        secondary.clear();
    }
};

std::vector<ActiveAdapter> getActiveAdapters();
std::optional<DnsConfig> getInterfaceDnsConfig(const platform::dns_settings::AdapterId& guid);
bool setInterfaceDnsConfig(const platform::dns_settings::AdapterId& guid, const DnsConfig& config);
// "primary,secondary", or the primary alone when the secondary is empty; fails without a primary.
bool setInterfaceDnsServers(const platform::dns_settings::AdapterId& guid, const std::string& primary,
                            const std::string& secondary);
bool isDohSupported();
// The first two non-empty servers of the system's list.
std::optional<DnsServerPair> getSystemDnsServers();

// Empties the system resolver's cache, so that programs ask again. Logs what happened; never throws.
void flushWindowsDnsCache();

// The diagnostics link's message queue, as far as DNS needs it: a message is passed on when a link is set and
// dropped otherwise.
namespace Diagnostics {
void setLink(std::function<void(const std::string& kind, const std::string& text)> link);
void sendMessage(const char* kind, const std::string& text);
void sendMessage(const char* kind, const char* text);
} // namespace Diagnostics

} // namespace tarnova
