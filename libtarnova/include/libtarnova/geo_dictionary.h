#pragma once

// City and country of an IPv4 address, from the cities of the initial data and the network map's data
// centres, with a small cache for the addresses asked again and again.

#include <libtarnova/countries.h>
#include <libtarnova/export.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace libtarnova {

class NetworkMap;

class TARNOVA_API GeoDictionary {
public:
    struct City {
        std::string name;
        TARNOVA_COUNTRY_CODE country;
    };

    // Records with a negative id or without country are logged and left out; a later id replaces an earlier.
    explicit GeoDictionary(const std::vector<CityRecord>& cities);

    // address in network byte order. Not thread-safe: the cache changes on every call.
    std::shared_ptr<City> find(const NetworkMap& map, uint32_t address);

private:
    struct Slot {
        uint32_t address = 0; // host order
        uint32_t hits = 0;
        std::shared_ptr<City> result;
    };

    std::unordered_map<uint32_t, std::shared_ptr<City>> cities;
    std::array<Slot, 8> cache{};
};

} // namespace libtarnova
