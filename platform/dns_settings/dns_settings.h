#pragma once

// The DNS servers of the machine's network adapters and the system resolver's cache: read the adapters that
// can reach the internet (up, with an IPv4 default gateway), read and set an adapter's DNS servers, put an
// adapter back on its automatically assigned servers, list the system's DNS servers in order, and flush the
// cache. Backends:
// - systemd-resolved over D-Bus (per-link DNS servers, revert, flush), on the bus whose address it is given;
// - a resolver configuration file (resolv.conf form) at a path it is given, where resolved does not run;
// - a simulated backend that keeps its adapters in memory and records every change.
// Every call is synchronous and returns when the system has answered. Nothing here logs: results carry a code
// and a text for the caller's messages.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarnova::platform::dns_settings {

// An adapter as the system names it: its interface index and name (in the namespace of the calling thread).
struct AdapterId {
    int index = 0;
    std::string name;
    bool operator==(const AdapterId&) const = default;
};

struct ActiveAdapter {
    AdapterId guid;
    std::string name;
};

struct DohServer {
    std::string server;
    uint64_t flags = 0;
    bool operator==(const DohServer&) const = default;
};

// The DNS configuration of one adapter. `automatic`: it has no servers of its own set and uses the ones the
// network assigns. `servers`: its own servers, separated by commas.
struct DnsConfig {
    bool automatic = true;
    std::string servers;
    std::vector<DohServer> doh;
    bool operator==(const DnsConfig&) const = default;

    // (text before the first comma, everything after it); without a comma the whole text and "".
    static std::pair<std::string, std::string> splitServers(const DnsConfig& config);
};

// 0 is success; otherwise an errno-style code with a text.
struct Result {
    int code = 0;
    std::string message;
    bool ok() const { return code == 0; }
    static Result failure(int code, std::string message) { return {code == 0 ? -1 : code, std::move(message)}; }
};

enum class FlushOutcome { flushed, failed, unavailable };

struct FlushResult {
    FlushOutcome outcome = FlushOutcome::unavailable;
    Result result;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string name() const = 0;
    // Adapters that are up and have an IPv4 default gateway, in the system's order.
    virtual std::vector<ActiveAdapter> activeAdapters() = 0;
    virtual Result interfaceDnsConfig(const AdapterId& adapter, DnsConfig& out) = 0;
    // An automatic config returns the adapter to the servers the network assigns; DoH entries are not written.
    virtual Result setInterfaceDnsConfig(const AdapterId& adapter, const DnsConfig& config) = 0;
    // The servers the system resolver uses, in order.
    virtual Result systemDnsServers(std::vector<std::string>& out) = 0;
    virtual bool dohSupported() = 0;
    virtual FlushResult flushCaches() = 0;
};

// systemd-resolved on the bus at `busAddress` ("" for the system bus). `routeTable` is the IPv4 route table in
// /proc form; the default follows the calling thread's network namespace.
std::shared_ptr<Backend> makeResolvedBackend(std::string busAddress = {},
                                             std::string routeTable = "/proc/thread-self/net/route");

// A resolv.conf-style file. Setting servers rewrites its nameserver lines and keeps the first content in
// `path` + ".tarnova-saved"; going back to automatic puts that content back.
std::shared_ptr<Backend> makeResolvConfBackend(std::string path,
                                               std::string routeTable = "/proc/thread-self/net/route");

// Whether systemd-resolved answers on the bus at `busAddress` ("" for the system bus).
bool resolvedAvailable(const std::string& busAddress = {});

// The backend for this machine: resolved when it runs, else /etc/resolv.conf.
std::shared_ptr<Backend> makeSystemBackend();

// Adapters up with an IPv4 default gateway, read from the route table in /proc form.
std::vector<ActiveAdapter> readActiveAdapters(const std::string& routeTable);

class SimulatedBackend : public Backend {
public:
    struct Adapter {
        AdapterId id;
        bool up = true;
        bool ipv4Gateway = true;
        // Servers the network assigns.
        std::vector<std::string> assigned;
        DnsConfig config;
    };

    std::string name() const override { return "simulated"; }
    std::vector<ActiveAdapter> activeAdapters() override;
    Result interfaceDnsConfig(const AdapterId& adapter, DnsConfig& out) override;
    Result setInterfaceDnsConfig(const AdapterId& adapter, const DnsConfig& config) override;
    Result systemDnsServers(std::vector<std::string>& out) override;
    bool dohSupported() override;
    FlushResult flushCaches() override;

    void addAdapter(Adapter adapter);
    void setAdapters(std::vector<Adapter> adapters);
    std::vector<Adapter> adapters();
    // Failures to inject: a non-zero code makes the call fail with it.
    void failReads(int code);
    void failWrites(int code);
    void failWritesOn(int adapterIndex, int code);
    void setFlushOutcome(FlushOutcome outcome);
    void setDohSupported(bool supported);
    // Every change in order ("set 2 1.1.1.1,1.0.0.1", "auto 2", "flush").
    std::vector<std::string> changes();
    int flushCount();

private:
    Adapter* find(const AdapterId& id);

    std::mutex mutex_;
    std::vector<Adapter> adapters_;
    std::vector<std::string> changes_;
    int readFailure_ = 0;
    int writeFailure_ = 0;
    std::vector<std::pair<int, int>> writeFailuresOn_;
    FlushOutcome flushOutcome_ = FlushOutcome::flushed;
    bool dohSupported_ = false;
    int flushes_ = 0;
};

} // namespace tarnova::platform::dns_settings
