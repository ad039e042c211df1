// systemd-resolved over D-Bus: per-link DNS servers (SetLinkDNS), back to what the network assigns
// (RevertLink), the servers in use (the Manager's DNS property) and the cache (FlushCaches). Changes ask
// polkit like any desktop tool; nothing here gains rights of its own.

#include "platform/dns_settings/dns_settings.h"

#include <arpa/inet.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

namespace tarnova::platform::dns_settings {

namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
constexpr const char* kLink = "org.freedesktop.resolve1.Link";

struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

struct Reply {
    sd_bus_message* message = nullptr;
    ~Reply() { sd_bus_message_unref(message); }
};

struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};

Result failure(int r, const char* what, const sd_bus_error* error = nullptr) {
    std::string text = what;
    if (error != nullptr && sd_bus_error_is_set(error)) {
        text += std::string(": ") + (error->message ? error->message : error->name);
    } else {
        text += std::string(": ") + std::strerror(r < 0 ? -r : r);
    }
    return Result::failure(r < 0 ? -r : r, text);
}

int openBus(const std::string& address, Bus& bus) {
    if (address.empty()) {
        int r = sd_bus_open_system(&bus.bus);
        if (r >= 0) {
            sd_bus_set_allow_interactive_authorization(bus.bus, 1);
        }
        return r;
    }
    int r = sd_bus_new(&bus.bus);
    if (r < 0) {
        return r;
    }
    if ((r = sd_bus_set_address(bus.bus, address.c_str())) < 0 || (r = sd_bus_set_bus_client(bus.bus, 1)) < 0) {
        return r;
    }
    sd_bus_set_allow_interactive_authorization(bus.bus, 1);
    return sd_bus_start(bus.bus);
}

// Reads an address of the given family from the "ay" that the message is at.
int readAddress(sd_bus_message* m, int family, std::string& out) {
    const void* bytes = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(m, 'y', &bytes, &size);
    if (r < 0) {
        return r;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if ((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16)) {
        if (::inet_ntop(family, bytes, text, sizeof text) != nullptr) {
            out = text;
            return 1;
        }
    }
    out.clear();
    return 0;
}

class ResolvedBackend : public Backend {
public:
    ResolvedBackend(std::string address, std::string routeTable)
        : address_(std::move(address)), routeTable_(std::move(routeTable)) {}

    std::string name() const override { return "systemd-resolved"; }

    std::vector<ActiveAdapter> activeAdapters() override { return readActiveAdapters(routeTable_); }

    Result interfaceDnsConfig(const AdapterId& adapter, DnsConfig& out) override {
        Bus bus;
        int r = openBus(address_, bus);
        if (r < 0) {
            return failure(r, "cannot reach systemd-resolved");
        }
        BusError error;
        Reply link;
        r = sd_bus_call_method(bus.bus, kService, kPath, kManager, "GetLink", &error.error, &link.message, "i",
                               adapter.index);
        if (r < 0) {
            return failure(r, "GetLink", &error.error);
        }
        const char* path = nullptr;
        if ((r = sd_bus_message_read(link.message, "o", &path)) < 0) {
            return failure(r, "GetLink reply");
        }
        Reply dns;
        r = sd_bus_get_property(bus.bus, kService, path, kLink, "DNS", &error.error, &dns.message, "a(iay)");
        if (r < 0) {
            return failure(r, "Link.DNS", &error.error);
        }
        out = DnsConfig{};
        if ((r = sd_bus_message_enter_container(dns.message, 'a', "(iay)")) < 0) {
            return failure(r, "Link.DNS reply");
        }
        while ((r = sd_bus_message_enter_container(dns.message, 'r', "iay")) > 0) {
            int family = 0;
            std::string text;
            if ((r = sd_bus_message_read(dns.message, "i", &family)) < 0 ||
                (r = readAddress(dns.message, family, text)) < 0 ||
                (r = sd_bus_message_exit_container(dns.message)) < 0) {
                return failure(r, "Link.DNS reply");
            }
            if (!text.empty()) {
                out.servers += (out.servers.empty() ? "" : ",") + text;
            }
        }
        if (r < 0) {
            return failure(r, "Link.DNS reply");
        }
        out.automatic = out.servers.empty();
        return {};
    }

    Result setInterfaceDnsConfig(const AdapterId& adapter, const DnsConfig& config) override {
        Bus bus;
        int r = openBus(address_, bus);
        if (r < 0) {
            return failure(r, "cannot reach systemd-resolved");
        }
        BusError error;
        if (config.automatic) {
            r = sd_bus_call_method(bus.bus, kService, kPath, kManager, "RevertLink", &error.error, nullptr, "i",
                                   adapter.index);
            return r < 0 ? failure(r, "RevertLink", &error.error) : Result{};
        }
        Reply call;
        if ((r = sd_bus_message_new_method_call(bus.bus, &call.message, kService, kPath, kManager, "SetLinkDNS")) < 0 ||
            (r = sd_bus_message_append(call.message, "i", adapter.index)) < 0 ||
            (r = sd_bus_message_open_container(call.message, 'a', "(iay)")) < 0) {
            return failure(r, "SetLinkDNS");
        }
        std::string rest = config.servers;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string text = rest.substr(0, comma);
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
            unsigned char bytes[16];
            int family = AF_INET;
            size_t size = 4;
            if (::inet_pton(AF_INET, text.c_str(), bytes) != 1) {
                family = AF_INET6;
                size = 16;
                if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1) {
                    return Result::failure(EINVAL, "not a server address: " + text);
                }
            }
            if ((r = sd_bus_message_open_container(call.message, 'r', "iay")) < 0 ||
                (r = sd_bus_message_append(call.message, "i", family)) < 0 ||
                (r = sd_bus_message_append_array(call.message, 'y', bytes, size)) < 0 ||
                (r = sd_bus_message_close_container(call.message)) < 0) {
                return failure(r, "SetLinkDNS");
            }
        }
        if ((r = sd_bus_message_close_container(call.message)) < 0) {
            return failure(r, "SetLinkDNS");
        }
        r = sd_bus_call(bus.bus, call.message, 0, &error.error, nullptr);
        return r < 0 ? failure(r, "SetLinkDNS", &error.error) : Result{};
    }

    Result systemDnsServers(std::vector<std::string>& out) override {
        Bus bus;
        int r = openBus(address_, bus);
        if (r < 0) {
            return failure(r, "cannot reach systemd-resolved");
        }
        BusError error;
        Reply dns;
        r = sd_bus_get_property(bus.bus, kService, kPath, kManager, "DNS", &error.error, &dns.message, "a(iiay)");
        if (r < 0) {
            return failure(r, "Manager.DNS", &error.error);
        }
        out.clear();
        if ((r = sd_bus_message_enter_container(dns.message, 'a', "(iiay)")) < 0) {
            return failure(r, "Manager.DNS reply");
        }
        while ((r = sd_bus_message_enter_container(dns.message, 'r', "iiay")) > 0) {
            int index = 0, family = 0;
            std::string text;
            if ((r = sd_bus_message_read(dns.message, "ii", &index, &family)) < 0 ||
                (r = readAddress(dns.message, family, text)) < 0 ||
                (r = sd_bus_message_exit_container(dns.message)) < 0) {
                return failure(r, "Manager.DNS reply");
            }
            out.push_back(text);
        }
        return r < 0 ? failure(r, "Manager.DNS reply") : Result{};
    }

    // resolved speaks DNS over TLS, not over HTTPS.
    bool dohSupported() override { return false; }

    FlushResult flushCaches() override {
        Bus bus;
        int r = openBus(address_, bus);
        if (r < 0) {
            return {FlushOutcome::unavailable, failure(r, "cannot reach systemd-resolved")};
        }
        BusError error;
        r = sd_bus_call_method(bus.bus, kService, kPath, kManager, "FlushCaches", &error.error, nullptr, "");
        if (r < 0) {
            return {FlushOutcome::failed, failure(r, "FlushCaches", &error.error)};
        }
        return {FlushOutcome::flushed, {}};
    }

private:
    std::string address_;
    std::string routeTable_;
};

} // namespace

std::shared_ptr<Backend> makeResolvedBackend(std::string busAddress, std::string routeTable) {
    return std::make_shared<ResolvedBackend>(std::move(busAddress), std::move(routeTable));
}

bool resolvedAvailable(const std::string& busAddress) {
    Bus bus;
    if (openBus(busAddress, bus) < 0) {
        return false;
    }
    BusError error;
    Reply reply;
    int r = sd_bus_call_method(bus.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error.error, &reply.message, "s", kService);
    int owned = 0;
    return r >= 0 && sd_bus_message_read(reply.message, "b", &owned) >= 0 && owned != 0;
}

} // namespace tarnova::platform::dns_settings
