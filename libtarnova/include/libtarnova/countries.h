#pragma once

// Continents and two-letter country codes as the library and the main program exchange them.

#include <libtarnova/export.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// One continent as a single bit, so that several can be or-ed into one byte; 0 is none or unknown.
typedef std::uint8_t TARNOVA_CONTINENT;

enum : TARNOVA_CONTINENT {
    TARNOVA_CONTINENT_NONE = 0,
    TARNOVA_CONTINENT_NORTH_AMERICA = 1,
    TARNOVA_CONTINENT_SOUTH_AMERICA = 2,
    TARNOVA_CONTINENT_EUROPE = 4,
    TARNOVA_CONTINENT_ASIA = 8,
    TARNOVA_CONTINENT_AFRICA = 16,
    TARNOVA_CONTINENT_OCEANIA = 32,
};

// Two letters of an ISO-style country code; both zero is no country. The service packs a code into one 16-bit
// number with the first letter in the low byte (value()).
struct TARNOVA_COUNTRY_CODE {
    char first = 0;
    char second = 0;

    TARNOVA_COUNTRY_CODE() = default;
    // Exactly two non-NUL characters, else std::invalid_argument "Bad country code: <text>".
    explicit TARNOVA_COUNTRY_CODE(const char* text) {
        if (text == nullptr || text[0] == '\0' || text[1] == '\0' || text[2] != '\0') {
            throw std::invalid_argument(std::string("Bad country code: ") + (text != nullptr ? text : ""));
        }
        first = text[0];
        second = text[1];
    }

    static TARNOVA_COUNTRY_CODE from_value(std::uint16_t value) noexcept {
        TARNOVA_COUNTRY_CODE code;
        code.first = static_cast<char>(value & 0xff);
        code.second = static_cast<char>(value >> 8);
        return code;
    }
    std::uint16_t value() const noexcept {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(first) |
                                          (static_cast<std::uint16_t>(static_cast<std::uint8_t>(second)) << 8));
    }
    bool is_defined() const noexcept { return first != 0 || second != 0; }
    // The two letters as text; empty for no country.
    std::string to_string() const { return is_defined() ? std::string{first, second} : std::string(); }

    friend bool operator==(const TARNOVA_COUNTRY_CODE&, const TARNOVA_COUNTRY_CODE&) = default;
};

namespace libtarnova {

constexpr std::size_t continent_count = 6;

// A set of continents: one flag per continent, indexed by continent_index (North America, South America, Europe,
// Asia, Africa, Oceania). No flag set means no continent filter.
struct Continents {
    std::array<bool, continent_count> flags{};

    bool empty() const noexcept {
        for (bool flag : flags) {
            if (flag) {
                return false;
            }
        }
        return true;
    }
    bool& operator[](std::size_t index) noexcept { return flags[index]; }
    bool operator[](std::size_t index) const noexcept { return flags[index]; }

    friend Continents operator|(Continents a, const Continents& b) noexcept {
        for (std::size_t i = 0; i < continent_count; ++i) {
            a.flags[i] = a.flags[i] || b.flags[i];
        }
        return a;
    }
    friend bool operator==(const Continents&, const Continents&) = default;
};

// 0 to 5 for the six continent bits; anything else throws std::logic_error "Unknown continent code.".
TARNOVA_API std::size_t continent_index(TARNOVA_CONTINENT continent);

// "North America", "Europe", ... for log lines; throws like continent_index.
TARNOVA_API const char* continent_text(TARNOVA_CONTINENT continent);

// The continent of a two-letter, case-sensitive country code, or 0 for any other text or an unknown code.
TARNOVA_API TARNOVA_CONTINENT continent_of_country(const std::string& country_code);

// Whether a server on the candidate continent is worth using for a user on user_continent who targets the given
// continents. Servers on the user's own continent always are; otherwise an empty target set admits none.
TARNOVA_API bool continent_table_matches(TARNOVA_CONTINENT user_continent, TARNOVA_CONTINENT candidate,
                                         const Continents& targets);

// One city of the initial data, the geolocation dictionary's source.
struct CityRecord {
    std::int32_t id = 0;
    std::string name;
    TARNOVA_COUNTRY_CODE country;
};

} // namespace libtarnova
