#include <libtarnova/countries.h>

#include "base/error_codes.h"
#include "messages/city_reader.h"

#include "tarnova_webservice_protocol_l2.pb.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using libtarnova::continent_of_country;
using libtarnova::continent_table_matches;
using libtarnova::Continents;

constexpr TARNOVA_CONTINENT NA = TARNOVA_CONTINENT_NORTH_AMERICA;
constexpr TARNOVA_CONTINENT SA = TARNOVA_CONTINENT_SOUTH_AMERICA;
constexpr TARNOVA_CONTINENT EU = TARNOVA_CONTINENT_EUROPE;
constexpr TARNOVA_CONTINENT AS = TARNOVA_CONTINENT_ASIA;
constexpr TARNOVA_CONTINENT AF = TARNOVA_CONTINENT_AFRICA;
constexpr TARNOVA_CONTINENT OC = TARNOVA_CONTINENT_OCEANIA;

Continents set_of(std::initializer_list<TARNOVA_CONTINENT> continents) {
    Continents set;
    for (TARNOVA_CONTINENT continent : continents) {
        set[libtarnova::continent_index(continent)] = true;
    }
    return set;
}

} // namespace

TEST(Countries, ContinentOfCountry) {
    const std::vector<std::pair<std::string, TARNOVA_CONTINENT>> cases = {
        {"US", NA},
        {"NZ", OC},
        {"TR", AS},
        {"RU", EU},
        {"BR", SA},
        {"EG", AF},
        {"UM", NA},
        {"CY", AS},
        {"GE", AS},
        {"AN", NA},
        {"XK", EU},
        {"XX", AS},
        {"us", 0},
        {"USA", 0},
        {"U", 0},
        {"", 0},
        {"ZZ", 0},
        {std::string(2, '\0'), 0},
        {std::string("U\0", 2), 0},
    };
    for (const auto& [code, continent] : cases) {
        EXPECT_EQ(continent_of_country(code), continent) << code;
    }
}

// Every two-letter code is looked up, so a misspelt or duplicated row shows up as a wrong count.
TEST(Countries, TableHoldsTheTwoHundredFiftyCodes) {
    std::map<TARNOVA_CONTINENT, int> counts;
    for (char first = 'A'; first <= 'Z'; ++first) {
        for (char second = 'A'; second <= 'Z'; ++second) {
            if (const TARNOVA_CONTINENT continent = continent_of_country(std::string{first, second})) {
                ++counts[continent];
            }
        }
    }
    const std::map<TARNOVA_CONTINENT, int> expected = {{NA, 43}, {SA, 14}, {EU, 52}, {AS, 58}, {AF, 58}, {OC, 25}};
    EXPECT_EQ(counts, expected);
}

TEST(Countries, ContinentIndexAndText) {
    const std::vector<std::pair<TARNOVA_CONTINENT, const char*>> continents = {
        {NA, "North America"}, {SA, "South America"}, {EU, "Europe"}, {AS, "Asia"}, {AF, "Africa"}, {OC, "Oceania"}};
    for (std::size_t i = 0; i < continents.size(); ++i) {
        EXPECT_EQ(libtarnova::continent_index(continents[i].first), i);
        EXPECT_STREQ(libtarnova::continent_text(continents[i].first), continents[i].second);
    }
    for (TARNOVA_CONTINENT bad : {0, 3, 64, 255}) {
        try {
            libtarnova::continent_index(bad);
            ADD_FAILURE() << int(bad) << " was accepted";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Unknown continent code.");
        }
        EXPECT_THROW(libtarnova::continent_text(bad), std::logic_error);
    }
}

TEST(Countries, ContinentTableMatches) {
    struct Case {
        TARNOVA_CONTINENT user;
        TARNOVA_CONTINENT candidate;
        Continents targets;
        bool matches;
    };
    const Case cases[] = {
        {EU, EU, {}, true},           // own continent, even without targets
        {EU, NA, {}, false},          // no targets: nothing else
        {EU, AS, set_of({AS}), true}, // a targeted continent
        {AS, NA, set_of({SA}), true},
        {AS, NA, set_of({EU}), false},
        {OC, EU, set_of({AF}), true},
        {NA, EU, set_of({AF}), true},
        {NA, EU, set_of({AS, OC}), false},
        {EU, NA, set_of({AS}), false},
        {EU, NA, set_of({SA}), true},
        {SA, NA, set_of({OC}), true},
        {SA, EU, set_of({AF}), true},
        {SA, AF, set_of({AS}), true},
        {SA, AF, set_of({EU}), false},
        {AF, NA, set_of({EU}), true},
        {AF, EU, set_of({OC}), true},
        {AF, AS, set_of({OC}), false},
        {0, EU, set_of({AF}), false}, // unknown user continent
        {3, NA, set_of({SA}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(continent_table_matches(c.user, c.candidate, c.targets), c.matches)
            << int(c.user) << " -> " << int(c.candidate);
    }
    EXPECT_THROW(continent_table_matches(EU, 3, set_of({AS})), std::logic_error);
}

TEST(Countries, CountryCodeFromText) {
    const TARNOVA_COUNTRY_CODE us("US");
    EXPECT_EQ(us.value(), 0x5355);
    EXPECT_EQ(us.to_string(), "US");
    EXPECT_EQ(TARNOVA_COUNTRY_CODE::from_value(0x5242).to_string(), "BR");
    EXPECT_EQ(TARNOVA_COUNTRY_CODE().to_string(), "");
    for (const char* bad : {"", "U", "USA"}) {
        try {
            TARNOVA_COUNTRY_CODE code(bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Bad country code: ") + bad);
        }
    }
}

TEST(Countries, CityReader) {
    auto encode = [](int32_t id, const std::string& name, uint32_t country) {
        Tarnova_WebService_Protocol_L2::City city;
        city.set_id(id);
        city.set_country_id(7);
        city.set_name(name);
        city.set_country_code(country);
        return city.SerializeAsString();
    };
    auto read = [](const std::string& bytes, libtarnova::CityRecord& city) {
        return libtarnova::read_city(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), city);
    };

    libtarnova::CityRecord city;
    ASSERT_EQ(read(encode(42, "Frankfurt", 0x5355), city), 0);
    EXPECT_EQ(city.id, 42);
    EXPECT_EQ(city.name, "Frankfurt");
    EXPECT_EQ(city.country.to_string(), "US");

    libtarnova::CityRecord negative;
    ASSERT_EQ(read(encode(-5, "", 0x5242), negative), 0);
    EXPECT_EQ(negative.id, -5);
    EXPECT_EQ(negative.country.to_string(), "BR");

    libtarnova::CityRecord without_country;
    Tarnova_WebService_Protocol_L2::City message;
    message.set_id(3);
    ASSERT_EQ(read(message.SerializeAsString(), without_country), 0);
    EXPECT_FALSE(without_country.country.is_defined());

    const std::string good = encode(1, "x", 0x5355);
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    };
    const Case cases[] = {
        {"second letter missing", encode(1, "x", 0x0053), libtarnova::err_invalid_argument},
        {"first letter missing", encode(1, "x", 0x5300), libtarnova::err_invalid_argument},
        {"above 16 bits", encode(1, "x", 0x10000), libtarnova::err_invalid_remote_data},
        {"above 32 bits", std::string("\x20\x80\x80\x80\x80\x10", 6) + "", libtarnova::err_invalid_remote_data},
        {"country cut short", good.substr(0, good.size() - 1), libtarnova::err_unexpected_end},
        {"identifier cut short", std::string("\x08\xff", 2), libtarnova::err_unexpected_end},
    };
    for (const Case& c : cases) {
        libtarnova::CityRecord record;
        EXPECT_EQ(read(c.bytes, record), c.code) << c.name;
    }
}
