// A ping run of the network map: many bridges from every local interface, several times each, dealt
// round-robin over parallel chains of pingers. The run's session is shared by its pingers and ends the
// run when the last of them lets it go.

#include "ping/ping_routes_session.h"

#include "base/error_codes.h"
#include "base/log.h"

#include <libtarnova/api.h>
#include <libtarnova/countries.h>
#include <libtarnova/network_map.h>
#include <libtarnova/plain.h>

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

namespace libtarnova {

namespace {

using ping_routes_ns::Session;

const char* continent_code(TARNOVA_CONTINENT continent) {
    switch (continent) {
    case TARNOVA_CONTINENT_NORTH_AMERICA:
        return "NA";
    case TARNOVA_CONTINENT_SOUTH_AMERICA:
        return "SA";
    case TARNOVA_CONTINENT_EUROPE:
        return "EU";
    case TARNOVA_CONTINENT_ASIA:
        return "AS";
    case TARNOVA_CONTINENT_AFRICA:
        return "AF";
    case TARNOVA_CONTINENT_OCEANIA:
        return "OC";
    default:
        return "--";
    }
}

std::shared_ptr<Session> session_of(BridgePinger& pinger) {
    auto session = std::dynamic_pointer_cast<Session>(pinger.m_user_data);
    if (!session) {
        throw std::logic_error("Bad ping session cast");
    }
    return session;
}

std::string local_address_text(const NetworkInterface& network_interface, uint8_t ip_version) {
    char text[64] = {};
    if (ip_version == 4 && network_interface.has_ipv4()) {
        ::inet_ntop(AF_INET, &network_interface.ipv4, text, sizeof(text));
    } else if (ip_version == 6 && network_interface.has_ipv6()) {
        ::inet_ntop(AF_INET6, network_interface.ipv6, text, sizeof(text));
    } else {
        return {};
    }
    return std::string(" via ") + text;
}

void measured_ping_handler(BridgePinger& pinger, int protocol, uint8_t ip_version, Ping ping, int code) {
    auto session = session_of(pinger);
    if (code != ErrorCode::ok) {
        // A failed or timed-out echo is no measurement: it neither sets a ping nor reaches route choice.
        if (log::logging_enabled() && pinger.m_bridge) {
            log_debug_format("Ping to bridge #{} using {} failed: {}", pinger.m_bridge->id.value,
                             ping_protocol_name(protocol, ip_version), tarnova_error_to_string(code));
        }
        return;
    }
    try {
        auto& entry = session->results[pinger.m_network_interface->id][pinger.m_bridge];
        if (ip_version != 4 && ip_version != 6) {
            throw std::logic_error("Invalid IP-address version");
        }
        if (log::logging_enabled()) {
            log_debug_format("Ping to bridge #{} using {}{} is {} ms.", pinger.m_bridge->id.value,
                             ping_protocol_name(protocol, ip_version),
                             local_address_text(*pinger.m_network_interface, ip_version), ping.milliseconds);
        }
        std::optional<Ping>& family = ip_version == 4 ? entry.ipv4 : entry.ipv6;
        if (!family) {
            family = ping;
        } else if (ping.milliseconds < family->milliseconds) {
            if (log::logging_enabled()) {
                log_debug_format("... improved ping to bridge #{}: {} -> {} (ms)", pinger.m_bridge->id.value,
                                 family->milliseconds, ping.milliseconds);
            }
            family = ping;
        }
        if (session->options.on_ping_measured != nullptr) {
            session->options.on_ping_measured(pinger.m_bridge->id.value, protocol, ip_version, ping.milliseconds,
                                              session->options.user_data);
        }
    } catch (const std::exception& e) {
        log_error_printf("Cannot process measured ping: %s", e.what());
    }
}

// Starts the pinger; a pinger that cannot start is a finished, failed route, and the chain goes on with
// its successor. Returns whether one started.
bool start_chain_from(std::shared_ptr<BridgePinger> pinger, const std::shared_ptr<API>& api, Session& session,
                      const char* failure_log) {
    while (pinger) {
        const Error error = pinger->start(api, session.stop_flag);
        if (error.ok()) {
            ++session.started_count;
            return true;
        }
        log_error_printf(failure_log, error.what());
        // A start that created a connection still completes later; that completion must not finish the
        // route a second time.
        pinger->m_on_finished = nullptr;
        ++session.start_failures;
        session.finish_route(pinger->m_bridge ? pinger->m_bridge->continent : 0, false);
        if (session.stop_flag.is_stop_requested()) {
            return false;
        }
        pinger = pinger->next;
    }
    return false;
}

void chain_handler(const std::shared_ptr<API>& api, BridgePinger& pinger) {
    auto session = session_of(pinger);
    if (pinger.m_bridge) {
        session->finish_route(pinger.m_bridge->continent, pinger.m_responded);
    }
    if (pinger.next && !session->stop_flag.is_stop_requested()) {
        start_chain_from(pinger.next, api, *session, "Cannot start next chained pinger: %s");
    }
}

} // namespace

namespace ping_routes_ns {

void Session::finish_route(TARNOVA_CONTINENT continent, bool success) {
    if (success) {
        last_success_index = done_count;
        any_success = true;
    } else {
        ++failed_count;
    }
    ++done_count;
    if (total_count != 0) {
        const auto percent = static_cast<int32_t>(done_count * 100 / total_count);
        if (percent != last_percent) {
            last_percent = percent;
            if (options.on_progress != nullptr) {
                options.on_progress(percent, options.user_data);
            }
        }
    }
    if (options.on_route_analyzed != nullptr) {
        options.on_route_analyzed(continent, options.user_data);
    }
}

Session::~Session() {
    log_debug_printf("Destruct ping session...");
    if (!armed) {
        return;
    }
    try {
        TARNOVA_PING_RATE_LIMIT_DETECTOR_STATISTIC statistic{};
        if (stop_flag.is_stop_requested()) {
            if (options.on_done != nullptr) {
                options.on_done(ErrorCode::err_cancelled, &statistic, options.user_data);
            }
            return;
        }
        for (auto& [interface_id, bridges] : results) {
            for (auto& [bridge, ping] : bridges) {
                // The run's pair as a whole: a family without a reply this time is unmeasured now.
                bridge->interface_pings[interface_id] = ping;
            }
        }
        if (done_count >= 25) {
            const auto rate =
                static_cast<uint64_t>(static_cast<float>(failed_count) * 100.0f / static_cast<float>(done_count));
            if (rate >= rate_limit_percent) {
                if (options.on_ping_limit_reached != nullptr) {
                    options.on_ping_limit_reached(options.user_data);
                }
                statistic.limit_detected = true;
                statistic.limit_at = any_success ? last_success_index + 1 : 0;
            }
        }
        statistic.success_count = done_count - failed_count;
        statistic.total_count = done_count;
        // A run in which no pinger could start measured nothing: that is a failure, not an empty success.
        const int32_t code = started_count == 0 && start_failures != 0 ? ErrorCode::err_not_started : ErrorCode::ok;
        if (options.on_done != nullptr) {
            options.on_done(code, &statistic, options.user_data);
        }
    } catch (const std::exception& e) {
        log_error_printf("Cannot complete ping session: %s", e.what());
    }
}

} // namespace ping_routes_ns

size_t NetworkMap::get_number_of_ping_experiments(const PingRoutesOptions& options,
                                                  UpperPingProtocols::Effective protocol) {
    if (options.experiments != 0) {
        return options.experiments;
    }
    switch (protocol.protocol) {
    case UpperPingProtocols::icmp:
        return 3;
    case UpperPingProtocols::tcp:
    case UpperPingProtocols::udp:
    case UpperPingProtocols::tcp_and_udp:
        return 1;
    case UpperPingProtocols::automatic:
        throw std::logic_error("Must be provided concrete protocol (not automatic) to get number of ping experiments");
    default:
        log_warning_printf("Undefined ping protocol");
        return 0;
    }
}

Error NetworkMap::ping_routes(const PingRoutesOptions& options) {
    const std::shared_ptr<API> facade = api.lock();
    if (!facade) {
        return Error("Pointer to the API is undefined or expired");
    }
    const UpperPingProtocols::Effective protocol = UpperPingProtocols::effective();
    const size_t experiments = get_number_of_ping_experiments(options, protocol);

    auto session = std::make_shared<Session>();
    session->stop_flag = facade->get_stop_flag();
    session->map = shared_from_this();
    session->options = options;
    if (options.rate_limit_percent) {
        session->rate_limit_percent = *options.rate_limit_percent;
    }

    std::vector<std::shared_ptr<BridgeServer>> collection;
    uint8_t mask = 0;
    try {
        std::vector<std::shared_ptr<BridgeServer>> candidates;
        if (options.bridge_count == 0) {
            candidates.reserve(bridges.size());
            for (const auto& [id, bridge] : bridges) {
                candidates.push_back(bridge);
            }
            // A stable order from one run to the next: by bridge id.
            std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
        } else {
            for (size_t i = 0; i < options.bridge_count; ++i) {
                auto bridge = find_bs(options.bridge_ids[i]);
                if (!bridge) {
                    log_warning_format("Bridge #%{} does not exist, ignore", options.bridge_ids[i].value);
                    continue;
                }
                candidates.push_back(std::move(bridge));
            }
        }
        Continents targets;
        std::copy(std::begin(options.continents), std::end(options.continents), targets.flags.begin());
        for (auto& bridge : candidates) {
            if (!targets.empty()) {
                bool wanted = false;
                try {
                    wanted = continent_table_matches(facade->get_user_continent(), bridge->continent, targets);
                } catch (const std::logic_error&) {
                    // A bridge of unknown continent matches no continent filter; it must not end the run.
                }
                if (!wanted) {
                    log_debug_format("Skip bridge #{} due to location ({})", bridge->id.value,
                                     continent_code(bridge->continent));
                    continue;
                }
            }
            mask = static_cast<uint8_t>(mask | bridge->continent);
            collection.push_back(std::move(bridge));
        }
    } catch (const std::exception&) {
        return Error("Cannot create the collection of bridges to ping");
    }
    if (options.on_continents_defined != nullptr) {
        options.on_continents_defined(mask, options.user_data);
    }

    const auto network_interfaces = interfaces.take_immutable();
    size_t streams = options.streams;
    if (streams == 0) {
        switch (protocol.protocol) {
        case UpperPingProtocols::icmp:
            streams = 30;
            break;
        case UpperPingProtocols::tcp:
        case UpperPingProtocols::tcp_and_udp:
            streams = 20;
            break;
        case UpperPingProtocols::udp:
            streams = 10;
            break;
        default:
            streams = 0;
            break;
        }
    }
    if (options.on_ranges_defined != nullptr) {
        options.on_ranges_defined(collection.size(), network_interfaces->size() * experiments, streams,
                                  options.user_data);
    }
    if (options.pings_per_connection >= 256) {
        return Error("Too many pings per connection");
    }
    log_debug_format("Ping experiments: {} for each of {} network interfaces", experiments, network_interfaces->size());

    // Counted before the first ping, so that progress never goes back as routes are queued.
    session->total_count = network_interfaces->size() * experiments * collection.size();
    // Without a protocol default there is still one chain, so every queued route is tried.
    const size_t chains = std::max<size_t>(streams, 1);

    auto on_finished = [facade](BridgePinger& pinger) { chain_handler(facade, pinger); };
    std::vector<std::shared_ptr<BridgePinger>> slots;
    for (const auto& network_interface : *network_interfaces) {
        slots.assign(chains, nullptr);
        size_t k = 0;
        for (size_t experiment = 0; experiment < experiments; ++experiment) {
            for (const auto& bridge : collection) {
                if (options.skip_measured) {
                    const DualStackPing* stored = bridge->find_interface_ping(network_interface->id);
                    if (stored != nullptr && !stored->empty()) {
                        const bool success = (stored->ipv4 && stored->ipv4->milliseconds < 1000) ||
                                             (stored->ipv6 && stored->ipv6->milliseconds < 1000);
                        session->finish_route(bridge->continent, success);
                        continue;
                    }
                }
                auto pinger = std::make_shared<BridgePinger>(bridge, network_interface);
                if (options.pings_per_connection != 0) {
                    pinger->m_packets_per_connection = static_cast<uint8_t>(options.pings_per_connection);
                }
                pinger->m_user_data = session;
                pinger->m_handlers[1] = &measured_ping_handler;
                pinger->m_on_finished = on_finished;
                if (slots[k]) {
                    slots[k]->next = pinger;
                } else if (!start_chain_from(pinger, facade, *session, "Cannot start first chained pinger: %s")) {
                    continue;
                }
                slots[k] = pinger;
                k = (k + 1) % chains;
            }
        }
    }
    session->armed = true;
    return Error::success();
}

} // namespace libtarnova
