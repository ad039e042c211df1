import QtQuick
import QtTest
import tarnova

TestCase {
    name: "LocationHelper"

    function test_continent_names_data() {
        return [
            { tag: "WD", code: "WD", name: "All Regions" }, { tag: "AN", code: "AN", name: "Antarctica" },
            { tag: "NA", code: "NA", name: "North America" }, { tag: "OC", code: "OC", name: "Oceania" },
            { tag: "empty", code: "", name: "Unknown" }, { tag: "undefined", code: undefined, name: "Unknown" },
            { tag: "XX", code: "XX", name: "Unknown" }
        ]
    }

    function test_continent_names(data) {
        compare(LocationHelper.codeToContinentName(data.code), data.name)
    }

    function test_getContinent_data() {
        return [
            { tag: "Armenia", code: "AM", name: "Asia" }, { tag: "Kazakhstan", code: "KZ", name: "Asia" },
            { tag: "Turkey", code: "TR", name: "Asia" }, { tag: "Russia", code: "RU", name: "Europe" },
            { tag: "Namibia", code: "NA", name: "Africa" }, { tag: "American Samoa", code: "AS", name: "Oceania" },
            { tag: "Tanzania", code: "TZ", name: "Unknown" }, { tag: "Antarctica", code: "AQ", name: "Unknown" },
            { tag: "South Sudan", code: "SS", name: "Africa" }, { tag: "prototype name", code: "constructor", name: "Unknown" }
        ]
    }

    function test_getContinent(data) {
        compare(LocationHelper.getContinent(data.code), data.name)
    }

    function test_country_names() {
        compare(LocationHelper.getCountryName("KR"), "Korea")
        compare(LocationHelper.getCountryName("CI"), "Cote D'Ivoire")
        compare(LocationHelper.getCountryName("SS"), "SS")
        compare(LocationHelper.getCountryName(""), "")
        compare(Object.keys(LocationHelper.isoCountries).length, 245)
        compare(Object.keys(LocationHelper.continentMap).length, 203)
    }

    function test_languages_are_fresh_each_call() {
        var first = LocationHelper.getLanguages()
        compare(first.map(function (l) { return l.acronym }),
                ["en_US", "pt_BR", "es_ES", "ru_RU", "zh_CN", "zh_TW", "vi_VN", "ar_SA"])
        compare(first[3].description, "Русский (RU-RU)")
        first.pop()
        first[0].description = "changed"
        var second = LocationHelper.getLanguages()
        compare(second.length, 8)
        compare(second[0].description, "English (EN-US)")
    }
}
