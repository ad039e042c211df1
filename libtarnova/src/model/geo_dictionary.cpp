#include <libtarnova/geo_dictionary.h>
#include <libtarnova/network_map.h>

#include "base/log.h"
#include "base/narrow.h"

#include <arpa/inet.h>

#include <chrono>
#include <limits>

namespace libtarnova {

GeoDictionary::GeoDictionary(const std::vector<CityRecord>& records) {
    for (const CityRecord& record : records) {
        uint32_t id = 0;
        try {
            id = boost::numeric_cast<uint32_t>(record.id);
        } catch (const std::exception& e) {
            log_error_format("Cannot parse county code {}: {}", record.id, e.what());
            continue;
        }
        if (!record.country.is_defined()) {
            log_error_printf("No country code in city #%d", record.id);
            continue;
        }
        cities[id] = std::make_shared<City>(City{record.name, record.country});
    }
}

std::shared_ptr<GeoDictionary::City> GeoDictionary::find(const NetworkMap& map, uint32_t address) {
    const uint32_t host = ntohl(address);
    for (Slot& slot : cache) {
        if (slot.address == host) {
            if (slot.hits != std::numeric_limits<uint32_t>::max()) {
                ++slot.hits;
            }
            return slot.result;
        }
    }
    const bool timed = log::logging_enabled();
    const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();

    std::shared_ptr<City> result;
    for (const auto& [id, datacenter] : map.datacenters) {
        if (datacenter && datacenter->owns_ipv4(host)) {
            auto city = cities.find(static_cast<uint32_t>(datacenter->city_id));
            if (city != cities.end()) {
                result = city->second;
            }
            break;
        }
    }

    // Least often used slot, the lowest among equals.
    Slot* victim = &cache[0];
    for (Slot& slot : cache) {
        if (slot.hits < victim->hits) {
            victim = &slot;
        }
    }
    victim->address = host;
    victim->hits = 1;
    victim->result = result;

    if (timed) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        log_debug_printf(
            "Time to find IP location w/o cache: %lli us.",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000));
    }
    return result;
}

} // namespace libtarnova
