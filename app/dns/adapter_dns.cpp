#include "dns/adapter_dns.h"

#include "core/log.h"

#include <boost/format.hpp>

#include <mutex>

namespace tarnova {

namespace ds = platform::dns_settings;

namespace {
std::mutex backendMutex;
std::shared_ptr<ds::Backend> currentBackend;

std::mutex diagnosticsMutex;
std::function<void(const std::string&, const std::string&)> diagnosticsLink;
} // namespace

std::shared_ptr<ds::Backend> dnsSettingsBackend() {
    std::lock_guard lock(backendMutex);
    if (!currentBackend) {
        currentBackend = ds::makeSystemBackend();
    }
    return currentBackend;
}

void setDnsSettingsBackend(std::shared_ptr<ds::Backend> backend) {
    std::lock_guard lock(backendMutex);
    currentBackend = std::move(backend);
}

std::vector<ActiveAdapter> getActiveAdapters() {
    try {
        return dnsSettingsBackend()->activeAdapters();
    } catch (const std::exception& e) {
        logError(std::string("[DNS] Could not determine the active adapters: ") + e.what());
        return {};
    }
}

std::optional<DnsConfig> getInterfaceDnsConfig(const ds::AdapterId& guid) {
    DnsConfig config;
    const ds::Result result = dnsSettingsBackend()->interfaceDnsConfig(guid, config);
    if (!result.ok()) {
        if (isLogEnabled()) {
            logError((boost::format("[DNS] Cannot get interface DNS config: %1%") % static_cast<unsigned>(result.code))
                         .str());
            logDebug("[DNS] " + result.message);
        }
        return std::nullopt;
    }
    return config;
}

bool setInterfaceDnsConfig(const ds::AdapterId& guid, const DnsConfig& config) {
    auto backend = dnsSettingsBackend();
    if (!config.doh.empty() && !backend->dohSupported()) {
        logError("[DNS] DoH is not supported in this Windows version");
        return false;
    }
    DnsConfig written = config;
    written.doh.clear();
    const ds::Result result = backend->setInterfaceDnsConfig(guid, written);
    if (!result.ok()) {
        if (isLogEnabled()) {
            logError((boost::format("[DNS] Cannot set DNS config: %1%") % static_cast<unsigned>(result.code)).str());
            logDebug("[DNS] " + result.message);
        }
        return false;
    }
    return true;
}

bool setInterfaceDnsServers(const ds::AdapterId& guid, const std::string& primary, const std::string& secondary) {
    const std::string servers = !primary.empty() && !secondary.empty() ? primary + "," + secondary : primary;
    if (servers.empty()) {
        logError("[DNS] No DNS servers provided");
        return false;
    }
    DnsConfig config;
    config.automatic = false;
    config.servers = servers;
    return setInterfaceDnsConfig(guid, config);
}

bool isDohSupported() {
    return dnsSettingsBackend()->dohSupported();
}

std::optional<DnsServerPair> getSystemDnsServers() {
    std::vector<std::string> servers;
    const ds::Result result = dnsSettingsBackend()->systemDnsServers(servers);
    if (!result.ok()) {
        if (isLogEnabled()) {
            logError((boost::format("[DNS] Cannot get network info: %1%") % static_cast<unsigned>(result.code)).str());
            logDebug("[DNS] " + result.message);
        }
        return std::nullopt;
    }
    DnsServerPair pair;
    for (const auto& server : servers) {
        if (server.empty()) {
            continue;
        }
        if (pair.primary.empty()) {
            pair.primary = server;
        } else {
            pair.secondary = server;
            break;
        }
    }
    if (pair.primary.empty()) {
        return std::nullopt;
    }
    return pair;
}

void flushWindowsDnsCache() {
    try {
        const ds::FlushResult result = dnsSettingsBackend()->flushCaches();
        switch (result.outcome) {
        case ds::FlushOutcome::unavailable:
            logWarning("No function found to flush Windows DNS Cache");
            return;
        case ds::FlushOutcome::flushed:
            logDebug("Windows DNS Cache cleared");
            Diagnostics::sendMessage("dns_cache_clear", std::string());
            return;
        case ds::FlushOutcome::failed:
            if (isLogEnabled()) {
                logError("Cannot flush Windows DNS Cache (error " +
                         std::to_string(static_cast<unsigned>(result.result.code)) + ")");
            }
            return;
        }
    } catch (const std::exception& e) {
        logError(std::string("Cannot flush Windows DNS Cache: ") + e.what());
    }
}

namespace Diagnostics {

void setLink(std::function<void(const std::string&, const std::string&)> link) {
    std::lock_guard lock(diagnosticsMutex);
    diagnosticsLink = std::move(link);
}

void sendMessage(const char* kind, const std::string& text) {
    std::function<void(const std::string&, const std::string&)> link;
    {
        std::lock_guard lock(diagnosticsMutex);
        link = diagnosticsLink;
    }
    if (link) {
        link(kind, text);
    }
}

void sendMessage(const char* kind, const char* text) {
    sendMessage(kind, std::string(text ? text : ""));
}

} // namespace Diagnostics

} // namespace tarnova
