#include "account/ping_for_games_data.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace tarnova {

namespace json = boost::json;

namespace {

// A number read as a 64-bit integer, 0 when it is not integral, then kept in 32 bits.
int32_t integerOf(const json::value* value) {
    if (value == nullptr) {
        return 0;
    }
    if (value->is_int64()) {
        return static_cast<int32_t>(value->get_int64());
    }
    if (value->is_uint64()) {
        return static_cast<int32_t>(static_cast<int64_t>(value->get_uint64()));
    }
    if (value->is_double()) {
        const double d = value->get_double();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) {
            return static_cast<int32_t>(static_cast<int64_t>(d));
        }
    }
    return 0;
}

int32_t appIdOf(std::string_view key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw BadAppKey(fmt::format("Cannot convert '{}' to an app id", key));
    }
    int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > 2147483648LL) {
            throw BadAppKey(fmt::format("App id '{}' is out of range", key));
        }
    }
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN) {
        throw BadAppKey(fmt::format("App id '{}' is out of range", key));
    }
    return static_cast<int32_t>(value);
}

} // namespace

uint8_t continentFromName(std::string_view name) {
    static constexpr std::pair<std::string_view, uint8_t> names[] = {
        {"CONTINENT_NORTH_AMERICA", 1}, {"CONTINENT_SOUTH_AMERICA", 2}, {"CONTINENT_EUROPE", 4},
        {"CONTINENT_ASIA", 8},          {"CONTINENT_AFRICA", 16},       {"CONTINENT_OCEANIA", 32},
    };
    for (const auto& [text, bit] : names) {
        if (name == text) {
            return bit;
        }
    }
    return 0;
}

PingForGamesData readPingForGamesData(std::string_view body, const std::function<bool(int32_t)>& isKnownApp) {
    PingForGamesData result;
    boost::system::error_code ec;
    json::value document = json::parse(body, ec);
    if (ec || !document.is_object()) {
        result.error = fmt::format("{} (on parsing response)", ec ? ec.message() : std::string("no error"));
        return result;
    }
    const json::object* byApp = nullptr;
    if (const json::value* member = document.get_object().if_contains("regionsByAppId")) {
        byApp = member->if_object();
    }
    if (byApp == nullptr) {
        return result;
    }
    // The service's document is walked in key order, as its other readers do.
    std::vector<const json::key_value_pair*> entries;
    for (const auto& entry : *byApp) {
        entries.push_back(&entry);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
    for (const json::key_value_pair* entry : entries) {
        const std::string key(entry->key());
        const int32_t appId = appIdOf(key);
        if (!isKnownApp || !isKnownApp(appId)) {
            continue;
        }
        PingForGamesApp& app = result.apps.emplace_back();
        app.appId = appId;
        const json::object* object = entry->value().if_object();
        const json::array* regions = nullptr;
        if (object != nullptr) {
            if (const json::value* member = object->if_contains("regions")) {
                regions = member->if_array();
            }
        }
        if (regions == nullptr) {
            continue;
        }
        for (const json::value& element : *regions) {
            const json::object* region = element.if_object();
            if (region == nullptr) {
                result.error =
                    fmt::format("[App #{}] Cannot parse ping-for-game data: Region is not a JSON-object", key);
                return result;
            }
            PingForGamesRegion parsed;
            parsed.id = integerOf(region->if_contains("id"));
            if (const json::value* name = region->if_contains("name"); name != nullptr && name->is_string()) {
                parsed.name = std::string(name->get_string());
            }
            const json::value* continent = region->if_contains("continent");
            parsed.continent =
                continent != nullptr && continent->is_string() ? continentFromName(continent->get_string()) : 0;
            if (parsed.continent == 0) {
                result.error = fmt::format("[App #{}] Cannot parse ping-for-game data: Unknow Continent", key);
                return result;
            }
            if (const json::value* ids = region->if_contains("datacenterIds"); ids != nullptr && ids->is_array()) {
                parsed.datacenterIds.reserve(ids->get_array().size());
                for (const json::value& id : ids->get_array()) {
                    parsed.datacenterIds.push_back(integerOf(&id));
                }
            }
            app.regions.push_back(std::move(parsed));
        }
    }
    return result;
}

} // namespace tarnova
