// Background pinging of the network map: between explicit ping runs the one-second tick pings one bridge
// at a time from every local interface, so that the client-to-bridge round trips stay fresh, and drives
// the remote-ping refresh.

#include "ping/bridge_pinger.h"

#include "base/error_codes.h"
#include "base/log.h"

#include <libtarnova/api.h>
#include <libtarnova/countries.h>
#include <libtarnova/network_map.h>
#include <libtarnova/plain.h>

#include <boost/asio/thread_pool.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

namespace libtarnova {

namespace {

// A background ping starts at most this often.
constexpr std::chrono::seconds background_ping_interval{2};
// Single pings of the bridge per interface, one after another.
constexpr int background_pings_per_interface = 5;

const char* background_continent_text(TARNOVA_CONTINENT continent) {
    switch (continent) {
    case TARNOVA_CONTINENT_NORTH_AMERICA:
        return "North America";
    case TARNOVA_CONTINENT_SOUTH_AMERICA:
        return "South America";
    case TARNOVA_CONTINENT_EUROPE:
        return "Europe";
    case TARNOVA_CONTINENT_ASIA:
        return "Asia";
    case TARNOVA_CONTINENT_AFRICA:
        return "Africa";
    case TARNOVA_CONTINENT_OCEANIA:
        return "Oceania";
    default:
        throw std::logic_error("Unknown continent.");
    }
}

// The interface's own address of the family, all zeros included.
std::string interface_address_text(const NetworkInterface& network_interface, uint8_t ip_version) {
    char text[64] = {};
    if (ip_version == 4) {
        ::inet_ntop(AF_INET, &network_interface.ipv4, text, sizeof(text));
    } else {
        ::inet_ntop(AF_INET6, network_interface.ipv6, text, sizeof(text));
    }
    return text;
}

// One background ping of one bridge, shared by all its pingers; it writes the bridge's store when the
// last of them lets it go.
class Session : public BridgePinger::UserData {
public:
    explicit Session(std::shared_ptr<BridgeServer> pinged, BorrowedStopFlag stop)
        : bridge(std::move(pinged)), stop_flag(std::move(stop)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ~Session() override {
        // A session whose pingers never went out, or that a stop cut short, measured nothing: the bridge
        // keeps what it had instead of looking unreachable.
        if (!started || stop_flag.is_stop_requested()) {
            return;
        }
        bridge->interface_pings = std::move(results);
    }

    std::shared_ptr<BridgeServer> bridge;
    InterfacePings results;
    BorrowedStopFlag stop_flag;
    bool started = false;
};

void background_result_handler(BridgePinger& pinger, int protocol, uint8_t ip_version, Ping ping, int code) {
    auto* session = dynamic_cast<Session*>(pinger.m_user_data.get());
    if (session == nullptr) {
        throw std::logic_error("Bad ping session cast");
    }
    if (code != ErrorCode::ok) {
        // A failed or timed-out echo is no measurement.
        return;
    }
    if (ip_version != 4 && ip_version != 6) {
        log_error_format("Cannot process background ping: {}", "Invalid IP-address version");
        return;
    }
    if (log::logging_enabled()) {
        // The line is only a report: a bridge of unknown continent must not cost the measurement.
        try {
            log_debug_format("Background ping to bridge #{} ({}) using {} via {} is {} ms.", session->bridge->id.value,
                             background_continent_text(session->bridge->continent),
                             ping_protocol_name(protocol, ip_version),
                             interface_address_text(*pinger.m_network_interface, ip_version), ping.milliseconds);
        } catch (const std::logic_error& e) {
            log_error_format("Cannot process background ping: {}", e.what());
        }
    }
    DualStackPing& entry = session->results[pinger.m_network_interface->id];
    std::optional<Ping>& family = ip_version == 4 ? entry.ipv4 : entry.ipv6;
    if (!family || ping.milliseconds < family->milliseconds) {
        family = ping;
    }
}

// One reading of the filter: the main program may change it at any moment.
struct FilterSnapshot {
    bool enabled = false;
    // The continents with enabled apps; none while smart optimisation is off.
    Continents wanted;
};

FilterSnapshot read_filter(const BackgroundPingSmartOptimizationFilter& filter) {
    FilterSnapshot snapshot;
    snapshot.enabled = filter.enabled.load();
    if (snapshot.enabled) {
        for (size_t i = 0; i < continent_count; ++i) {
            snapshot.wanted[i] = filter.continent_counters[i].load() != 0;
        }
    }
    return snapshot;
}

} // namespace

void NetworkMap::process_1s_timer_event(std::chrono::steady_clock::time_point now, const BorrowedStopFlag& stop_flag) {
    if (stop_flag.is_stop_requested()) {
        return;
    }
    const uint8_t flags = state_flags.load();
    if ((flags & flag_background_pinging) != 0 && now - last_background_ping >= background_ping_interval) {
        // Every failure past the facade checks has been logged where it happened.
        (void)async_ping_next_available_bridge(stop_flag);
    }
    if ((flags & flag_remote_pings_refresh) != 0) {
        async_update_remote_pings_if_obsolete(now, stop_flag);
    }
}

Error NetworkMap::start_background_update(const BorrowedStopFlag& stop_flag) {
    state_flags.fetch_or(flag_background_pinging);
    const Error error = async_ping_next_available_bridge(stop_flag);
    if (error.failed()) {
        return Error("{} (on ping the first available bridge)", error);
    }
    state_flags.fetch_or(flag_remote_pings_refresh);
    async_update_remote_pings_if_obsolete(std::chrono::steady_clock::now(), stop_flag);
    return Error::success();
}

void NetworkMap::stop_background_update() {
    state_flags.fetch_and(static_cast<uint8_t>(~(flag_background_pinging | flag_remote_pings_refresh)));
}

void NetworkMap::stop() {
    stop_background_update();
    if (remote_pings_unpacker) {
        log_debug_format("[WebService] Waiting for outstanding work end...");
        remote_pings_unpacker->join();
        log_debug_format("[WebService] Joined");
        remote_pings_unpacker.reset();
    }
}

Error NetworkMap::async_ping_next_available_bridge(const BorrowedStopFlag& stop_flag) {
    if (stop_flag.is_stop_requested()) {
        return Error::success();
    }
    const std::shared_ptr<API> facade = api.lock();
    if (!facade) {
        return Error("Pointer to the API is undefined or expired");
    }
    if (!facade->get_settings().background_routes_update.load()) {
        return Error::success();
    }
    // Only a map owned by a shared pointer pings: std::bad_weak_ptr otherwise.
    const std::shared_ptr<NetworkMap> self = shared_from_this();

    // Code 3 until a chain has started; the time stamp moves only on success, so a failing tick retries
    // on the next one.
    struct CompletionGuard {
        NetworkMap& map;
        int code = ErrorCode::err_not_initialized;
        ~CompletionGuard() {
            if (code != ErrorCode::ok) {
                log_error_printf("Cannot ping routes in background: %s", tarnova_error_to_string(code));
            } else {
                map.last_background_ping = std::chrono::steady_clock::now();
            }
        }
    } guard{*this};

    const FilterSnapshot filter = read_filter(*facade->get_background_ping_smart_optimization_filter__threadsafe());
    if (!background_collection_built || filter.wanted != background_filter) {
        log_debug_format("Rebuild the collection of bridges to ping in background...");
        auto collection = background_collection.take_mutable();
        collection->clear();
        std::vector<std::shared_ptr<BridgeServer>> table;
        table.reserve(bridges.size());
        for (const auto& [id, bridge] : bridges) {
            table.push_back(bridge);
        }
        // The table is a hash map; its bridges are taken by id, so the turn order is the same on every rebuild.
        std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
        const TARNOVA_CONTINENT user_continent = facade->get_user_continent();
        for (auto& bridge : table) {
            if (filter.enabled) {
                bool accepted = false;
                try {
                    accepted = continent_table_matches(user_continent, bridge->continent, filter.wanted);
                } catch (const std::logic_error&) {
                    // A bridge of unknown continent is on no wanted continent.
                }
                if (!accepted) {
                    continue;
                }
            }
            collection->push_back(std::move(bridge));
        }
        log_debug_format("... collected {} bridges", collection->size());
        background_filter = filter.wanted;
        background_collection_built = true;
    }

    const auto collection = background_collection.take_immutable();
    if (collection->empty()) {
        return Error::success();
    }
    const uint64_t index = next_background_index < collection->size() ? next_background_index : 0;
    next_background_index = index + 1;
    const std::shared_ptr<BridgeServer>& bridge = (*collection)[index];

    auto session = std::make_shared<Session>(bridge, stop_flag);
    auto on_finished = [facade, stop_flag](BridgePinger& pinger) {
        if (!pinger.next || stop_flag.is_stop_requested()) {
            return;
        }
        const Error error = pinger.next->start(facade, stop_flag);
        if (error.failed()) {
            log_error_printf("Cannot start next background pinger: %s", error.what());
            pinger.next->m_on_finished = nullptr;
            pinger.next->next = nullptr;
        }
    };

    const auto network_interfaces = interfaces.take_immutable();
    for (const auto& network_interface : *network_interfaces) {
        std::shared_ptr<BridgePinger> first;
        std::shared_ptr<BridgePinger> last;
        for (int i = 0; i < background_pings_per_interface; ++i) {
            auto pinger = std::make_shared<BridgePinger>(bridge, network_interface);
            pinger->m_user_data = session;
            pinger->m_handlers[1] = &background_result_handler;
            pinger->m_on_finished = on_finished;
            if (last) {
                last->next = pinger;
            } else {
                first = pinger;
            }
            last = std::move(pinger);
        }
        last.reset();
        if (first->start(facade, stop_flag).failed()) {
            // A start that left nothing outstanding must not run the rest of its chain later.
            first->m_on_finished = nullptr;
            first->next = nullptr;
            guard.code = ErrorCode::err_exception;
            return Error("{} (on the first pinger start)", tarnova_error_to_string(ErrorCode::err_exception));
        }
        session->started = true;
        guard.code = ErrorCode::ok;
    }
    return Error::success();
}

} // namespace libtarnova
