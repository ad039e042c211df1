#include "platform/dns_settings/dns_settings.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace tarnova::platform::dns_settings {

std::pair<std::string, std::string> DnsConfig::splitServers(const DnsConfig& config) {
    const auto comma = config.servers.find(',');
    if (comma == std::string::npos) {
        return {config.servers, {}};
    }
    return {config.servers.substr(0, comma), config.servers.substr(comma + 1)};
}

namespace {

// Up and running, asked through a socket so that the answer follows the calling thread's namespace.
bool interfaceIsUp(const std::string& name) {
    if (name.size() >= IFNAMSIZ) {
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    const bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    ::close(fd);
    return ok && (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING);
}

} // namespace

std::vector<ActiveAdapter> readActiveAdapters(const std::string& routeTable) {
    std::vector<ActiveAdapter> adapters;
    std::ifstream file(routeTable);
    std::string line;
    std::getline(file, line); // column titles
    constexpr unsigned kRouteUp = 0x1, kRouteGateway = 0x2;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flagsText, ignore, maskText;
        fields >> iface >> destination >> gateway >> flagsText >> ignore >> ignore >> ignore >> maskText;
        if (!fields || destination != "00000000" || maskText != "00000000") {
            continue;
        }
        unsigned flags = 0;
        try {
            flags = static_cast<unsigned>(std::stoul(flagsText, nullptr, 16));
        } catch (const std::exception&) {
            continue;
        }
        if ((flags & kRouteUp) == 0 || (flags & kRouteGateway) == 0) {
            continue;
        }
        bool seen = false;
        for (const auto& a : adapters) {
            seen = seen || a.name == iface;
        }
        const unsigned index = ::if_nametoindex(iface.c_str());
        if (seen || index == 0 || !interfaceIsUp(iface)) {
            continue;
        }
        adapters.push_back({AdapterId{static_cast<int>(index), iface}, iface});
    }
    return adapters;
}

std::shared_ptr<Backend> makeSystemBackend() {
    if (resolvedAvailable()) {
        return makeResolvedBackend();
    }
    return makeResolvConfBackend("/etc/resolv.conf");
}

// Simulated backend.

std::vector<ActiveAdapter> SimulatedBackend::activeAdapters() {
    std::lock_guard lock(mutex_);
    std::vector<ActiveAdapter> out;
    for (const auto& a : adapters_) {
        if (a.up && a.ipv4Gateway) {
            out.push_back({a.id, a.id.name});
        }
    }
    return out;
}

SimulatedBackend::Adapter* SimulatedBackend::find(const AdapterId& id) {
    for (auto& a : adapters_) {
        if (a.id == id) {
            return &a;
        }
    }
    return nullptr;
}

Result SimulatedBackend::interfaceDnsConfig(const AdapterId& adapter, DnsConfig& out) {
    std::lock_guard lock(mutex_);
    if (readFailure_ != 0) {
        return Result::failure(readFailure_, "simulated read failure");
    }
    const Adapter* a = find(adapter);
    if (a == nullptr) {
        return Result::failure(19, "no such adapter");
    }
    out = a->config;
    return {};
}

Result SimulatedBackend::setInterfaceDnsConfig(const AdapterId& adapter, const DnsConfig& config) {
    std::lock_guard lock(mutex_);
    int failure = writeFailure_;
    for (const auto& [index, code] : writeFailuresOn_) {
        if (index == adapter.index) {
            failure = code;
        }
    }
    if (failure != 0) {
        return Result::failure(failure, "simulated write failure");
    }
    Adapter* a = find(adapter);
    if (a == nullptr) {
        return Result::failure(19, "no such adapter");
    }
    if (config.automatic) {
        a->config = DnsConfig{};
        changes_.push_back("auto " + std::to_string(adapter.index));
    } else {
        a->config.automatic = false;
        a->config.servers = config.servers;
        changes_.push_back("set " + std::to_string(adapter.index) + " " + config.servers);
    }
    return {};
}

Result SimulatedBackend::systemDnsServers(std::vector<std::string>& out) {
    std::lock_guard lock(mutex_);
    if (readFailure_ != 0) {
        return Result::failure(readFailure_, "simulated read failure");
    }
    out.clear();
    for (const auto& a : adapters_) {
        if (!a.up) {
            continue;
        }
        if (a.config.automatic) {
            out.insert(out.end(), a.assigned.begin(), a.assigned.end());
            continue;
        }
        std::string rest = a.config.servers;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            out.push_back(rest.substr(0, comma));
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        }
    }
    return {};
}

bool SimulatedBackend::dohSupported() {
    std::lock_guard lock(mutex_);
    return dohSupported_;
}

FlushResult SimulatedBackend::flushCaches() {
    std::lock_guard lock(mutex_);
    switch (flushOutcome_) {
    case FlushOutcome::flushed:
        ++flushes_;
        changes_.push_back("flush");
        return {FlushOutcome::flushed, {}};
    case FlushOutcome::failed:
        return {FlushOutcome::failed, Result::failure(5, "simulated flush failure")};
    case FlushOutcome::unavailable:
        break;
    }
    return {FlushOutcome::unavailable, Result::failure(38, "no resolver cache on this system")};
}

void SimulatedBackend::addAdapter(Adapter adapter) {
    std::lock_guard lock(mutex_);
    adapters_.push_back(std::move(adapter));
}

void SimulatedBackend::setAdapters(std::vector<Adapter> adapters) {
    std::lock_guard lock(mutex_);
    adapters_ = std::move(adapters);
}

std::vector<SimulatedBackend::Adapter> SimulatedBackend::adapters() {
    std::lock_guard lock(mutex_);
    return adapters_;
}

void SimulatedBackend::failReads(int code) {
    std::lock_guard lock(mutex_);
    readFailure_ = code;
}

void SimulatedBackend::failWrites(int code) {
    std::lock_guard lock(mutex_);
    writeFailure_ = code;
}

void SimulatedBackend::failWritesOn(int adapterIndex, int code) {
    std::lock_guard lock(mutex_);
    writeFailuresOn_.emplace_back(adapterIndex, code);
}

void SimulatedBackend::setFlushOutcome(FlushOutcome outcome) {
    std::lock_guard lock(mutex_);
    flushOutcome_ = outcome;
}

void SimulatedBackend::setDohSupported(bool supported) {
    std::lock_guard lock(mutex_);
    dohSupported_ = supported;
}

std::vector<std::string> SimulatedBackend::changes() {
    std::lock_guard lock(mutex_);
    return changes_;
}

int SimulatedBackend::flushCount() {
    std::lock_guard lock(mutex_);
    return flushes_;
}

} // namespace tarnova::platform::dns_settings
