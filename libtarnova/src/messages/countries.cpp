#include <libtarnova/countries.h>

#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace libtarnova {

namespace {

constexpr const char* continent_texts[continent_count] = {"North America", "South America", "Europe",
                                                          "Asia",          "Africa",        "Oceania"};

struct CountryGroup {
    TARNOVA_CONTINENT continent;
    std::string_view codes; // two letters per code, separated by single spaces
};

// Some placements are political rather than geographic (TR, CY and the Caucasus in Asia, RU in Europe) and a few
// codes are not in the current standard list (AN, XK, XD, XE, XS, XX): the service still sends them.
constexpr CountryGroup country_groups[] = {
    {TARNOVA_CONTINENT_NORTH_AMERICA,
     "AG AI AN AW BB BL BM BQ BS BZ CA CR CU CW DM DO GD GL GP GT HN HT JM KN KY LC MF MQ MS MX NI PA PM PR SV SX TC "
     "TT UM US VC VG VI"},
    {TARNOVA_CONTINENT_SOUTH_AMERICA, "AR BO BR CL CO EC FK GF GY PE PY SR UY VE"},
    {TARNOVA_CONTINENT_EUROPE,
     "AD AL AT AX BA BE BG BY CH CZ DE DK EE ES FI FO FR GB GG GI GR HR HU IE IM IS IT JE LI LT LU LV MC MD ME MK MT "
     "NL NO PL PT RO RS RU SE SI SJ SK SM UA VA XK"},
    {TARNOVA_CONTINENT_ASIA,
     "AE AF AM AZ BD BH BN BT CC CN CX CY GE HK ID IL IN IO IQ IR JO JP KG KH KP KR KW KZ LA LB LK MM MN MO MV MY NP "
     "OM PH PK PS QA SA SG SY TH TJ TL TM TR TW UZ VN XD XE XS XX YE"},
    {TARNOVA_CONTINENT_AFRICA,
     "AO BF BI BJ BW CD CF CG CI CM CV DJ DZ EG EH ER ET GA GH GM GN GQ GW KE KM LR LS LY MA MG ML MR MU MW MZ NA NE "
     "NG RE RW SC SD SH SL SN SO SS ST SZ TD TG TN TZ UG YT ZA ZM ZW"},
    {TARNOVA_CONTINENT_OCEANIA, "AS AU CK FJ FM GU KI MH MP NC NF NR NU NZ PF PG PN PW SB TK TO TV VU WF WS"},
};

const std::unordered_map<std::uint16_t, TARNOVA_CONTINENT>& country_table() {
    static const std::unordered_map<std::uint16_t, TARNOVA_CONTINENT> table = [] {
        std::unordered_map<std::uint16_t, TARNOVA_CONTINENT> built;
        for (const CountryGroup& group : country_groups) {
            for (std::size_t at = 0; at + 1 < group.codes.size(); at += 3) {
                const char code[3] = {group.codes[at], group.codes[at + 1], '\0'};
                built.emplace(TARNOVA_COUNTRY_CODE(code).value(), group.continent);
            }
        }
        return built;
    }();
    return table;
}

bool any_of(const Continents& targets, std::initializer_list<TARNOVA_CONTINENT> continents) {
    for (TARNOVA_CONTINENT continent : continents) {
        if (targets[continent_index(continent)]) {
            return true;
        }
    }
    return false;
}

} // namespace

std::size_t continent_index(TARNOVA_CONTINENT continent) {
    switch (continent) {
    case TARNOVA_CONTINENT_NORTH_AMERICA:
        return 0;
    case TARNOVA_CONTINENT_SOUTH_AMERICA:
        return 1;
    case TARNOVA_CONTINENT_EUROPE:
        return 2;
    case TARNOVA_CONTINENT_ASIA:
        return 3;
    case TARNOVA_CONTINENT_AFRICA:
        return 4;
    case TARNOVA_CONTINENT_OCEANIA:
        return 5;
    default:
        throw std::logic_error("Unknown continent code.");
    }
}

const char* continent_text(TARNOVA_CONTINENT continent) {
    return continent_texts[continent_index(continent)];
}

TARNOVA_CONTINENT continent_of_country(const std::string& country_code) {
    if (country_code.size() != 2 || (country_code[0] == '\0' && country_code[1] == '\0')) {
        return TARNOVA_CONTINENT_NONE;
    }
    TARNOVA_COUNTRY_CODE code;
    code.first = country_code[0];
    code.second = country_code[1];
    const auto& table = country_table();
    const auto found = table.find(code.value());
    return found != table.end() ? found->second : TARNOVA_CONTINENT{TARNOVA_CONTINENT_NONE};
}

bool continent_table_matches(TARNOVA_CONTINENT user, TARNOVA_CONTINENT candidate, const Continents& targets) {
    if (user == candidate) {
        return true;
    }
    if (targets.empty()) {
        return false;
    }
    if (targets[continent_index(candidate)]) {
        return true;
    }
    // A server on another continent is still worth it when it lies on the way to a targeted one.
    constexpr TARNOVA_CONTINENT na = TARNOVA_CONTINENT_NORTH_AMERICA;
    constexpr TARNOVA_CONTINENT sa = TARNOVA_CONTINENT_SOUTH_AMERICA;
    constexpr TARNOVA_CONTINENT eu = TARNOVA_CONTINENT_EUROPE;
    constexpr TARNOVA_CONTINENT as = TARNOVA_CONTINENT_ASIA;
    constexpr TARNOVA_CONTINENT af = TARNOVA_CONTINENT_AFRICA;
    constexpr TARNOVA_CONTINENT oc = TARNOVA_CONTINENT_OCEANIA;
    switch (user) {
    case na:
        return candidate == eu && any_of(targets, {af});
    case sa:
        if (candidate == na) {
            return any_of(targets, {eu, as, oc});
        }
        if (candidate == eu) {
            return any_of(targets, {as, oc, af});
        }
        return candidate == af && any_of(targets, {as, oc});
    case eu:
        return candidate == na && any_of(targets, {sa});
    case as:
    case oc:
        if (candidate == na) {
            return any_of(targets, {sa});
        }
        if (candidate == eu) {
            return any_of(targets, {sa, na, af});
        }
        return candidate == af && any_of(targets, {sa});
    case af:
        if (candidate == na) {
            return any_of(targets, {sa, eu});
        }
        return candidate == eu && any_of(targets, {sa, na, as, oc});
    default:
        return false;
    }
}

} // namespace libtarnova
