#include "interception/proxy_conn_owner_cache.h"

#include "core/log.h"
#include "interception/file_name_template.h"

#include <boost/format.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <locale>

namespace tarnova {

namespace {

class SystemOwnerSource : public OwnerSystem {
public:
    std::optional<platform::TableError> readTable(uint8_t protocol, int family,
                                                  std::vector<platform::SocketRow>& rows) override {
        return platform::readSocketTable(protocol, family, rows);
    }
    std::optional<uint32_t> ownerPid(const platform::SocketRow& row) override { return inodes.pidOf(row.inode); }
    platform::ProcessNameResult moduleName(uint32_t pid, std::wstring& name) override {
        return platform::processExecutableName(pid, name);
    }
    std::wstring processName(uint32_t pid) override { return platform::processFullName(pid); }
    uint32_t ownPid() override { return platform::currentProcessId(); }

private:
    platform::SocketInodeOwners inodes;
};

std::array<uint8_t, 16> bytesOf(const boost::asio::ip::address& a, bool mapped) {
    std::array<uint8_t, 16> out{};
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        if (mapped) {
            out[10] = out[11] = 0xFF;
            std::memcpy(out.data() + 12, b.data(), 4);
        } else {
            std::memcpy(out.data(), b.data(), 4);
        }
    } else {
        const auto b = a.to_v6().to_bytes();
        std::memcpy(out.data(), b.data(), 16);
    }
    return out;
}

bool allZero(const std::array<uint8_t, 16>& a, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i]) {
            return false;
        }
    }
    return true;
}

std::wstring lowerCase(const std::wstring& name) {
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(std::locale());
    std::wstring lower = name;
    for (wchar_t& c : lower) {
        c = ctype.tolower(c);
    }
    return lower;
}

} // namespace

std::shared_ptr<OwnerSystem> makeSystemOwnerSource() {
    return std::make_shared<SystemOwnerSource>();
}

ProxyConnOwnerCache::ProxyConnOwnerCache(std::shared_ptr<OwnerSystem> system, std::function<Clock::time_point()> now)
    : system(std::move(system)), now(std::move(now)), own_pid(this->system->ownPid()), last_sweep(this->now()) {}

std::shared_ptr<const ProxyConnOwner> ProxyConnOwnerCache::get_owner(const ConnectionInfo& key) {
    const Clock::time_point t = now();
    sweepIfDue(t);
    auto found = owners.find(key);
    if (found != owners.end()) {
        found->second.last_asked = t;
        if (const auto& owner = found->second.owner) {
            const auto age = t - owner->created;
            const bool fresh = (key.protocol == 6 && age < std::chrono::seconds(1)) ||
                               (key.protocol == 17 && age < std::chrono::seconds(3));
            if (fresh) {
                return owner;
            }
        }
    }
    auto owner = lookup_owner(key);
    owners[key] = CachedOwner{owner, t};
    return owner;
}

void ProxyConnOwnerCache::sweepIfDue(Clock::time_point t) {
    if (t - last_sweep < sweep_interval) {
        return;
    }
    last_sweep = t;
    std::erase_if(owners, [&](const auto& item) { return t - item.second.last_asked >= owner_idle_limit; });
    std::erase_if(name_history, [&](const auto& item) { return t - item.second.last_used >= name_idle_limit; });
}

const platform::SocketRow* ProxyConnOwnerCache::findRow(const ConnectionInfo& key, int family, bool mapped) {
    const bool tcp = key.protocol == 6;
    const size_t size = family == AF_INET ? 4 : 16;
    const auto local = bytesOf(key.local_address, mapped);
    const auto remote = bytesOf(key.remote_address, mapped);
    for (const platform::SocketRow& row : table_buffer) {
        if (row.local_port != key.local_port_net) {
            continue;
        }
        if (tcp) {
            if (row.remote_port == key.remote_port_net &&
                std::memcmp(row.local_address.data(), local.data(), size) == 0 &&
                std::memcmp(row.remote_address.data(), remote.data(), size) == 0) {
                return &row;
            }
        } else if (allZero(row.local_address, size) || std::memcmp(row.local_address.data(), local.data(), size) == 0) {
            return &row;
        }
    }
    return nullptr;
}

std::shared_ptr<const ProxyConnOwner> ProxyConnOwnerCache::lookup_owner(const ConnectionInfo& key) {
    int family;
    if (key.remote_address.is_v4()) {
        family = AF_INET;
    } else if (key.remote_address.is_v6()) {
        family = AF_INET6;
    } else {
        logError("[Proxy] Undefined IP version");
        return nullptr;
    }
    if (key.protocol != 6 && key.protocol != 17) {
        logError("[Proxy] Undefined transport layer protocol");
        return nullptr;
    }
    if (auto error = system->readTable(key.protocol, family, table_buffer)) {
        logError("[Proxy] Cannot get system TCP/UDP-table: returned " + std::to_string(error->code));
        return nullptr;
    }
    const platform::SocketRow* row = findRow(key, family, false);
    if (!row && family == AF_INET && key.local_address.is_v4()) {
        // A dual-stack IPv6 socket carries IPv4 flows with mapped addresses; it is listed only in the IPv6 table.
        if (system->readTable(key.protocol, AF_INET6, table_buffer)) {
            return nullptr;
        }
        row = findRow(key, AF_INET6, true);
    }
    if (!row) {
        return nullptr;
    }
    const std::optional<uint32_t> pid = system->ownerPid(*row);
    if (!pid) {
        return nullptr;
    }
    auto owner = std::make_shared<ProxyConnOwner>();
    owner->created = now();
    owner->pid = *pid;
    if (owner->pid == own_pid) {
        return owner;
    }
    std::wstring name;
    switch (system->moduleName(owner->pid, name)) {
    case platform::ProcessNameResult::found:
        break;
    case platform::ProcessNameResult::access_denied: {
        name.clear();
        const auto known = name_history.find(owner->pid);
        if (known != name_history.end()) {
            name = known->second.name;
            if (isLogEnabled()) {
                logDebugFormat(boost::format("[Proxy] Access to process %1% is denied, used module name from history: "
                                             "%2%") %
                               owner->pid % narrowLowByte(name));
            }
        }
        break;
    }
    case platform::ProcessNameResult::not_found:
        name.clear();
        break;
    }
    if (name.empty()) {
        name = process_name_fallback(owner->pid);
        if (name.empty()) {
            return owner;
        }
    }
    name_history[owner->pid] = KnownName{name, owner->created};
    owner->name = lowerCase(name);
    return owner;
}

std::wstring ProxyConnOwnerCache::process_name_fallback(uint32_t pid) {
    try {
        return system->processName(pid);
    } catch (const std::exception&) {
        logError("Exception while getting module name");
        return {};
    }
}

} // namespace tarnova
