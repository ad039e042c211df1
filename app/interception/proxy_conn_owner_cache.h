#pragma once

// Finds the process that owns an intercepted connection from the system's socket tables and keeps the answer
// briefly, since the same flow is asked about for every packet: a TCP answer is reused for under 1 s, a UDP
// answer for under 3 s. Not safe for concurrent use: calls into one cache must not overlap.
//
// Entries age out: keys not asked about for a while and process names not used for a while are dropped, so the
// cache stays small over hours of short flows.

#include "interception/connection_info.h"
#include "interception/proxy_conn_owner.h"

#include "platform/process/process_name.h"
#include "platform/socket_table/socket_table.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnova {

// The system facilities the cache reads; a seam so that tests can change the tables under it.
class OwnerSystem {
public:
    virtual ~OwnerSystem() = default;
    virtual std::optional<platform::TableError> readTable(uint8_t protocol, int family,
                                                          std::vector<platform::SocketRow>& rows) = 0;
    // The process that holds the row's socket; no value when none can be named.
    virtual std::optional<uint32_t> ownerPid(const platform::SocketRow& row) = 0;
    virtual platform::ProcessNameResult moduleName(uint32_t pid, std::wstring& name) = 0;
    // May throw std::exception.
    virtual std::wstring processName(uint32_t pid) = 0;
    virtual uint32_t ownPid() = 0;
};

// The sock_diag tables, /proc inode owners and /proc executables of this machine.
std::shared_ptr<OwnerSystem> makeSystemOwnerSource();

class ProxyConnOwnerCache {
public:
    using Clock = std::chrono::steady_clock;

    // Entries not asked about for this long are dropped (swept at most once per sweep interval).
    static constexpr std::chrono::seconds owner_idle_limit{30};
    static constexpr std::chrono::minutes name_idle_limit{10};
    static constexpr std::chrono::seconds sweep_interval{10};

    explicit ProxyConnOwnerCache(std::shared_ptr<OwnerSystem> system = makeSystemOwnerSource(),
                                 std::function<Clock::time_point()> now = &Clock::now);

    // Empty when no owner was found.
    std::shared_ptr<const ProxyConnOwner> get_owner(const ConnectionInfo& key);
    std::shared_ptr<const ProxyConnOwner> lookup_owner(const ConnectionInfo& key);
    std::wstring process_name_fallback(uint32_t pid);

    size_t cached_keys() const { return owners.size(); }
    size_t known_names() const { return name_history.size(); }

private:
    struct CachedOwner {
        std::shared_ptr<const ProxyConnOwner> owner; // may be empty
        Clock::time_point last_asked;
    };
    struct KnownName {
        std::wstring name; // as the system gave it
        Clock::time_point last_used;
    };

    const platform::SocketRow* findRow(const ConnectionInfo& key, int family, bool mapped);
    void sweepIfDue(Clock::time_point now);

    std::shared_ptr<OwnerSystem> system;
    std::function<Clock::time_point()> now;
    uint32_t own_pid;
    std::unordered_map<ConnectionInfo, CachedOwner> owners;
    std::vector<platform::SocketRow> table_buffer;
    std::unordered_map<uint32_t, KnownName> name_history;
    Clock::time_point last_sweep;
};

} // namespace tarnova
