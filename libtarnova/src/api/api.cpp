#include <libtarnova/api.h>

#include <libtarnova/network_map.h>
#include <libtarnova/startup_options.h>
#include <libtarnova/webservice.h>

#include "base/error_codes.h"
#include "base/format_byte_size.h"
#include "base/log.h"
#include "messages/decompressor.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace libtarnova {

void StartProgress::advance_to(Phase next) noexcept {
    int32_t current = phase.load();
    while (next > current && !phase.compare_exchange_weak(current, next)) {
    }
}

void StartProgress::set_download_counters(uint64_t downloaded, uint64_t total) noexcept {
    set_downloaded_bytes(downloaded);
    total_bytes.store(static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu)));
}

void StartProgress::set_downloaded_bytes(uint64_t downloaded) noexcept {
    downloaded_bytes.store(static_cast<uint32_t>(std::min<uint64_t>(downloaded, 0xFFFFFFFFu)));
}

StartProgress::Snapshot StartProgress::get() const {
    const int32_t current = phase.load();
    switch (current) {
    case initialization:
        return {"Initialization", current};
    case request_authentication_environment:
        return {"Request authentication environment", current};
    case authentication:
        return {"Authentication", current};
    case loading_magic_routes: {
        const uint32_t total = total_bytes.load();
        if (total == 0) {
            return {"Loading magic routes", current};
        }
        const uint32_t downloaded = downloaded_bytes.load();
        // In 64 bits: downloads above 42 MB would wrap a 32-bit product and make the bar jump back.
        const uint64_t ratio = std::min<uint64_t>(uint64_t{downloaded} * 100 / total, 100);
        const auto percent = static_cast<int32_t>(17 + (62 * ratio) / 100);
        return {fmt::format("Loading magic routes: {} of {}", format_byte_size(downloaded), format_byte_size(total)),
                percent};
    }
    case decompress_initial_data:
        return {"Decompress initial data", current};
    case deserialize_initial_data:
        return {"Deserialize initial data", current};
    case unpack_geo_information:
        return {"Unpack geo information", current};
    case unpack_applications:
        return {"Unpack applications", current};
    case unpack_available_servers:
        return {"Unpack available servers", current};
    case completed:
        return {"Completed", current};
    default:
        return {std::string(), current};
    }
}

API::API(std::shared_ptr<boost::asio::io_context> context)
    : stop_flag(std::make_shared<std::atomic<bool>>(false)), io_context(std::move(context)) {
    web_service = std::make_shared<WebService>(io_context);
    stop_waker = std::make_shared<Timer>(io_context);
    stop_waker->value.expires_at(std::chrono::steady_clock::time_point::max());
    background_ping_filter = std::make_shared<BackgroundPingSmartOptimizationFilter>();
    bridge_pool_ids_in_use.rehash(8);
    bridge_pool_ids_in_use.max_load_factor(1.0f);
}

API::~API() {
    log_debug_format("Destructed");
}

void API::set_multibridge_routes(bool on) noexcept {
    settings.multibridge_routes.store(on);
}

void API::set_qualitative_socket_qos(bool on) noexcept {
    settings.qualitative_socket_qos.store(on);
}

void API::set_high_udp_ports(bool on) noexcept {
    if (on) {
        settings.flags.fetch_or(Settings::high_udp_ports);
    } else {
        settings.flags.fetch_and(static_cast<uint8_t>(~Settings::high_udp_ports));
    }
    if (log::logging_enabled()) {
        log_debug_printf("High UDP ports is %s", on ? "enabled" : "disabled");
    }
}

Error API::set_background_routes_update(bool on) {
    if (settings.background_routes_update.exchange(on) == on) {
        return Error::success();
    }
    if (io_context->get_executor().running_in_this_thread()) {
        return apply_background_routes_update();
    }
    // The network map and its pinging belong to the I/O thread: the switch takes effect there.
    boost::asio::post(*io_context, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            if (Error failure = self->apply_background_routes_update()) {
                log_error_format("Cannot switch background routes update: {}", failure);
            }
        }
    });
    return Error::success();
}

Error API::apply_background_routes_update() {
    const auto map = network_map;
    if (!map) {
        // The end of a start reads the switch.
        return Error::success();
    }
    // The switch as it stands now: of several changes queued from other threads the last one counts, and the
    // map's own state keeps a second start of its pinging from ever happening.
    const bool on = settings.background_routes_update.load();
    const bool running = (map->state_flags.load() & NetworkMap::flag_background_pinging) != 0;
    if (on == running) {
        return Error::success();
    }
    if (on) {
        return start_background_pinging(*map, get_stop_flag());
    }
    log_debug_format("Bridges will not be pinged in background");
    map->state_flags.fetch_and(
        static_cast<uint8_t>(~(NetworkMap::flag_background_pinging | NetworkMap::flag_remote_pings_refresh)));
    return Error::success();
}

Error API::start_background_pinging(NetworkMap& map, const BorrowedStopFlag& stop) {
    log_debug_format("Bridges will be pinged in background");
    map.state_flags.fetch_or(NetworkMap::flag_background_pinging);
    if (Error failure = map.async_ping_next_available_bridge(stop)) {
        return Error("{} (on ping the first available bridge)", failure);
    }
    map.state_flags.fetch_or(NetworkMap::flag_remote_pings_refresh);
    map.async_update_remote_pings_if_obsolete(std::chrono::steady_clock::now(), stop);
    return Error::success();
}

void API::stop() {
    log_debug_format("Stop...");
    if (!stop_flag) {
        throw std::logic_error("Stop flag is undefined.");
    }
    stop_flag->exchange(true);
    if (auto timer = timer_events_timer.lock()) {
        try {
            timer->value.cancel();
        } catch (const boost::system::system_error& e) {
            log_error_format("Cannot stop background tasks timer: {}", e.what());
        }
    }
    if (stop_waker) {
        try {
            stop_waker->value.cancel();
        } catch (const boost::system::system_error& e) {
            log_error_format("Cannot stop background tasks timer: {}", e.what());
        }
    }
    if (network_map) {
        network_map->stop();
    }
    if (web_service) {
        web_service->stop_get_server_events();
    }
    log_debug_format("Stopped");
}

boost::asio::awaitable<void> API::run_timer_events_loop(const BorrowedStopFlag& stop) {
    namespace asio = boost::asio;
    auto timer = std::make_shared<Timer>(io_context);
    timer_events_timer = timer;
    for (;;) {
        if (stop.is_stop_requested()) {
            co_return;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto latest = std::chrono::steady_clock::time_point::max();
        timer->value.expires_at(timer_events_interval > latest - now ? latest : now + timer_events_interval);
        boost::system::error_code ec;
        co_await timer->value.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted) {
                log_debug_format("Event timer has been stopped");
            } else {
                log_error_format("Cannot process timer events: {}", ec.message());
            }
            co_return;
        }
        if (network_map) {
            try {
                network_map->process_1s_timer_event(std::chrono::steady_clock::now(), stop);
            } catch (const std::exception& e) {
                log_error_format("Cannot process timer events: {}", e.what());
            }
        }
    }
}

void API::set_user_country(TARNOVA_COUNTRY_CODE code) {
    user_country_code = code;
    user_continent = continent_of_country(code.to_string());
}

std::variant<Error, Geolocation> API::get_ip_geolocation(uint32_t ipv4_network_order) {
    if (!geo_dictionary || !network_map) {
        return Error("Not started.");
    }
    const auto city = geo_dictionary->find(*network_map, ipv4_network_order);
    if (!city) {
        return Error("Not found");
    }
    return Geolocation{city->country.to_string(), city->name};
}

} // namespace libtarnova
