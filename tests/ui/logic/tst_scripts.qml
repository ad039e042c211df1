import QtQuick
import QtTest
import tarnova
import "../helpers"

Item {
    id: root

    FakeMain { id: main }
    FakePagesLoader { id: pagesLoader }

    TestCase {
        name: "Scripts"

        function init() {
            AppController.reset()
            AppController.applicationLanguage = "en_US"
            AppController.portalApiBaseUrl = "https://portal.invalid"
            AppController.portalApiViaWscdn = false
            main.toasts = []
            main.requests = []
            main.tutorialStarts = []
            main.hideAuthSnackBar = false
            main.timeoutTimer.stop()
            pagesLoader.navigations = []
            ProfileController.authToken = "token-1"
        }

        function test_formatBytesWithSpeed_data() {
            return [
                { tag: "zero", total: 0, speed: undefined, single: false, text: "0 B" },
                { tag: "1023", total: 1023, speed: undefined, single: false, text: "1023 B" },
                { tag: "1024", total: 1024, speed: undefined, single: false, text: "1 KB" },
                { tag: "1536", total: 1536, speed: undefined, single: false, text: "1.5 KB" },
                { tag: "1 MiB", total: 1048576, speed: undefined, single: false, text: "1 MB" },
                { tag: "rounding stays in unit", total: 1048575, speed: undefined, single: false, text: "1024 KB" },
                { tag: "numeric text", total: "4096", speed: undefined, single: false, text: "4 KB" },
                { tag: "not a number", total: "abc", speed: undefined, single: false, text: "0 B" },
                { tag: "beyond PB", total: Math.pow(1024, 6), speed: undefined, single: false, text: "1024 PB" },
                { tag: "single line", total: 1536, speed: 2048, single: true, text: "1.5 KB, 2 KB/s" },
                { tag: "two lines", total: 1536, speed: 2048, single: false, text: "1.5 KB\n2 KB/s" },
                { tag: "zero speed", total: 5000, speed: 0, single: true, text: "4.88 KB, 0 B/s" }
            ]
        }

        function test_formatBytesWithSpeed(data) {
            compare(Scripts.formatBytesWithSpeed(data.total, data.speed, data.single), data.text)
        }

        function test_formatLargeNumbers_data() {
            return [
                { tag: "999", n: 999, text: "999" }, { tag: "1000", n: 1000, text: "1K+" },
                { tag: "999999", n: 999999, text: "999K+" }, { tag: "1999999", n: 1999999, text: "1M+" },
                { tag: "2.5e9", n: 2500000000, text: "2B+" }, { tag: "3e12", n: 3e12, text: "3T+" },
                { tag: "half", n: 0.5, text: "0" }, { tag: "negative", n: -5, text: "0" },
                { tag: "NaN", n: NaN, text: "0" }
            ]
        }

        function test_formatLargeNumbers(data) {
            compare(Scripts.formatLargeNumbers(data.n), data.text)
        }

        function test_formatTime_data() {
            return [
                { tag: "59", s: 59, text: "00 : 00 : 59" }, { tag: "3600", s: 3600, text: "01 : 00 : 00" },
                { tag: "3725", s: 3725, text: "01 : 02 : 05" }, { tag: "100h", s: 360000, text: "100 : 00 : 00" }
            ]
        }

        function test_formatTime(data) {
            compare(Scripts.formatTime(data.s), data.text)
        }

        function test_formatTimestampWithLocale() {
            var stamp = new Date(2026, 2, 5, 14, 7, 9).getTime() / 1000
            compare(Scripts.formatTimestampWithLocale(stamp, "zh_CN", true), "2026 年 3 月 5 日 - 14:07:09")
            compare(Scripts.formatTimestampWithLocale(stamp, "zh_TW", false), "2026年3月5日 - 14:07")
            compare(Scripts.formatTimestampWithLocale(stamp, "es_ES", false), "05/03/2026 - 14:07")
            compare(Scripts.formatTimestampWithLocale(stamp, "vi_VN", true), "14:07:09, ngày 05 tháng 03 năm 2026 ")
            var english = Scripts.formatTimestampWithLocale(stamp, "en_US", false)
            compare(english, new Date(stamp * 1000).toLocaleDateString(Qt.locale("en_US"), Locale.ShortFormat)
                    + " - 14:07")
            compare(Scripts.formatTimestampWithLocale(stamp, "ar_SA", false), english)
            verify(Scripts.formatTimestampWithLocale(stamp, "pt_BR", false).indexOf("05/03/") === 0)
        }

        function test_getCurrentDateTime_shape() {
            verify(/^\d\d\/\d\d\/\d{4} - \d\d:\d\d:\d\d$/.test(Scripts.getCurrentDateTime()))
        }

        function test_ordinals_data() {
            return [
                { tag: "1", n: 1, text: "1st" }, { tag: "2", n: 2, text: "2nd" }, { tag: "text 3", n: "3", text: "3rd" },
                { tag: "4", n: 4, text: "4th" }, { tag: "11", n: 11, text: "11th" }, { tag: "12", n: 12, text: "12th" },
                { tag: "13", n: 13, text: "13th" }, { tag: "21", n: 21, text: "21st" }, { tag: "22", n: 22, text: "22nd" },
                { tag: "101", n: 101, text: "101st" }, { tag: "111", n: 111, text: "111th" },
                { tag: "112", n: 112, text: "112th" }, { tag: "0", n: 0, text: "" }, { tag: "abc", n: "abc", text: "" }
            ]
        }

        function test_ordinals(data) {
            compare(Scripts.getLocalizedOrdinalLabel(data.n), data.text)
        }

        function test_ordinal_other_language_uses_translation_source() {
            AppController.applicationLanguage = "pt_BR"
            compare(Scripts.getLocalizedOrdinalLabel(2), "interface_order_2")
        }

        function test_categories() {
            compare(Scripts.getCategories("Voice"), "Voice")
            compare(Scripts.getCategories("Emulator"), "Emulator")
            compare(Scripts.getCategories("toString"), undefined)
            compare(Scripts.getCategories("Other"), undefined)
        }

        function test_getCurrentPage_data() {
            return [
                { tag: "boost", page: "PerformanceBoost", name: "fps_boost" },
                { tag: "community", page: "CommunityServers", name: "CommunityServers" },
                { tag: "settings", page: "GeneralSettings", name: "settings" },
                { tag: "loading", page: "LoadingScreen", name: undefined }
            ]
        }

        function test_getCurrentPage(data) {
            pagesLoader.currentPage = data.page
            compare(Scripts.getCurrentPage(), data.name)
        }

        function test_getDynamicPath() {
            compare(Scripts.getDynamicPath("knowledgebase", "Software_V5", "General", "stay_in_blog_post"),
                    "/auth/sso?path=knowledgebase%3Futm_source%3DSoftware_V5%26utm_medium%3DGeneral%26utm_campaign%3Dstay_in_blog_post")
            var promo = Scripts.getDynamicPath("p", "s", "m", "c", false, "A B")
            verify(promo.endsWith("%26utm_campaign%3Dc%26promocode%3DA%20B"), promo)
            verify(Scripts.getDynamicPath("p", "s", "m", "c", true).endsWith("%26utm_campaign%3Dc%26pricing_loaded%3D1"))
            verify(Scripts.getDynamicPath("p", "s", "m", "c", true, "").endsWith("%3Dc%26pricing_loaded%3D1"))
        }

        function test_small_helpers() {
            compare(Scripts.getFlickableHeight([{ visible: true, height: 10 }, { visible: false, height: 99 },
                                                { visible: true, height: 5 }], 7), 22)
            GamePageController.autoFsRegion = 3
            compare(Scripts.getRegion("name", [{ id: 1, name: "EU" }, { id: 3, name: "NA" }]), "NA")
            compare(Scripts.getRegion("name", [{ id: 1, name: "EU" }]), "")
            compare(Scripts.getPageName({ toString: function () { return "HomePage_QMLTYPE_12(0x1)" } }), "HomePage")
            compare(Scripts.localizedImage("welcome"),
                    "qrc:/qt/qml/tarnova/content/assets/images/modals/welcome_en_US.png")
        }

        function test_action_event_is_tracked_first_with_empty_params() {
            Scripts.handleUserMessagesAction({ event: "banner_click", type: "no_action" })
            compare(AppController.trackedEvents.length, 1)
            compare(AppController.trackedEvents[0].event, "banner_click")
            compare(AppController.trackedEvents[0].properties, {})
            ignoreWarning("Unknown action type: mystery")
            Scripts.handleUserMessagesAction({ event: "e2", event_params: { a: 1 }, type: "mystery" })
            compare(AppController.trackedEvents[1].properties, { a: 1 })
        }

        function test_action_open_url() {
            Scripts.handleUserMessagesAction({ type: "open_url", url: "https://example.invalid/a",
                                               authenticated_path: "external" })
            Scripts.handleUserMessagesAction({ type: "open_url", url: "https://example.invalid/b" })
            compare(AppController.openedUrls, ["https://example.invalid/a", "https://example.invalid/b"])
            compare(main.requests.length, 0)
        }

        function test_action_open_url_refuses_other_schemes() {
            ignoreWarning(/Not opening an address that is not a web address/)
            Scripts.handleUserMessagesAction({ type: "open_url", url: "file:///usr/bin/xterm" })
            compare(AppController.openedUrls, [])
        }

        function test_action_open_authenticated_url_appends_query() {
            Scripts.handleUserMessagesAction({ type: "open_url", url: "https://site.invalid/clientarea?ref=a",
                                               authenticated_path: "/auth/sso?path=clientarea" })
            compare(main.requests.length, 1)
            compare(main.requests[0].url, "https://portal.invalid/auth/sso?path=clientarea%3Fref%3Da")
            compare(main.requests[0].method, "POST")
            compare(main.requests[0].headers["Authorization"], "Bearer token-1")
            compare(main.requests[0].headers["accept"], "application/json")
            verify(main.requests[0].sent)
            compare(main.fallbackUrl, "https://site.invalid/clientarea?ref=a")
            verify(main.timeoutTimer.running)
        }

        function test_action_tutorial_and_pages() {
            Scripts.handleUserMessagesAction({ type: "start_tutorial", tutorial: "other" })
            Scripts.handleUserMessagesAction({ type: "start_tutorial", tutorial: "main" })
            compare(main.tutorialStarts, ["home_banner"])
            Scripts.handleUserMessagesAction({ type: "switch_page", page: "Help", page_params: { tab: 2 } })
            compare(pagesLoader.navigations[0].pageSource, "views/Help/Help")
            compare(pagesLoader.navigations[0].pageName, "Help")
            compare(pagesLoader.navigations[0].data, { tab: 2 })
        }

        function test_action_game_page_without_parameters_does_not_navigate() {
            ignoreWarning(/Cannot open GamePage from here/)
            Scripts.handleUserMessagesAction({ type: "switch_page", page: "GamePage", page_params: { appId: 7 } })
            compare(pagesLoader.navigations.length, 0)
        }

        function test_action_unknown_type_warns() {
            ignoreWarning("Unknown action type: bogus")
            Scripts.handleUserMessagesAction({ type: "bogus" })
        }

        function open(fallBack) {
            Scripts.openAuthenticatedUrl("/auth/sso?path=x", fallBack || "https://site.invalid/x")
            return main.requests[main.requests.length - 1]
        }

        function test_authenticated_snack_bar() {
            open()
            compare(main.toasts.length, 1)
            compare(main.toasts[0].contentString, "Authenticating your access")
            compare(main.toasts[0].severity, "success")
            compare(main.toasts[0].autohideTimeoutSec, 10)
            compare(main.toasts[0].isSnackBar, true)
            compare(main.toasts[0].customIcon, "\uf08e")
            compare(main.toasts[0].auxMessage,
                    "Please wait or <a href=\"https://site.invalid/x\"> proceed without auto-login </a>")
            main.hideAuthSnackBar = true
            open()
            compare(main.toasts.length, 1)
        }

        function test_authenticated_outcomes_data() {
            return [
                { tag: "200 with url", status: 200, body: "{\"url\":\"https://portal.invalid/signed\"}",
                  opened: ["https://portal.invalid/signed"], events: 0 },
                { tag: "200 without url", status: 200, body: "{}", opened: ["https://site.invalid/x"], events: 0 },
                { tag: "200 not json", status: 200, body: "<html>", opened: ["https://site.invalid/x"], events: 0 },
                { tag: "200 url of another scheme", status: 200, body: "{\"url\":\"file:///etc/passwd\"}",
                  opened: ["https://site.invalid/x"], events: 0 },
                { tag: "404", status: 404, body: "", opened: ["https://site.invalid/x"], events: 1 },
                { tag: "302", status: 302, body: "", opened: ["https://site.invalid/x"], events: 0 },
                { tag: "aborted", status: 0, body: "", opened: [], events: 0 }
            ]
        }

        function test_authenticated_outcomes(data) {
            var request = open()
            request.respond(data.status, data.body)
            verify(!main.timeoutTimer.running)
            compare(AppController.openedUrls, data.opened)
            compare(AppController.trackedEvents.length, data.events)
            if (data.events) {
                compare(AppController.trackedEvents[0].event, "portal_api_request_error")
                compare(AppController.trackedEvents[0].properties,
                        { endpoint: "/auth/sso", status: data.status, via_wscdn: false, error_type: "http" })
            }
        }

        function test_authenticated_network_error() {
            AppController.portalApiViaWscdn = true
            open().fail()
            compare(AppController.openedUrls, ["https://site.invalid/x"])
            compare(AppController.trackedEvents.length, 1)
            compare(AppController.trackedEvents[0].properties,
                    { endpoint: "/auth/sso", status: 0, via_wscdn: true, error_type: "network" })
        }

        function test_time_out_aborts_only_the_newest_request() {
            var first = open("https://site.invalid/first")
            var second = open("https://site.invalid/second")
            main.timeoutTimer.interval = 20
            main.timeoutTimer.restart()
            tryCompare(second, "status", 0)
            wait(50)
            compare(second.readyState, 4)
            compare(first.readyState, 1)
            first.respond(200, "{\"url\":\"https://portal.invalid/first\"}")
            compare(AppController.openedUrls, ["https://portal.invalid/first"])
            main.timeoutTimer.interval = 10000
        }

        function test_token_never_goes_to_another_host() {
            ignoreWarning(/Portal path refused/)
            Scripts.openAuthenticatedUrl("@evil.invalid/steal", "https://site.invalid/x")
            ignoreWarning(/Portal path refused/)
            Scripts.openAuthenticatedUrl("//evil.invalid/steal", "https://site.invalid/x")
            compare(main.requests.length, 0)
            compare(AppController.openedUrls, ["https://site.invalid/x", "https://site.invalid/x"])
        }
    }
}
