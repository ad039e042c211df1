import QtQuick
import QtQuick.Layouts
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 1440
    height: 810

    property real resizeAspectRatio: main.resizeAspectRatio

    FakeMain { id: main }
    FakePagesLoader { id: pagesLoader }

    SampleConnectionBar {
        id: connectionBar
        width: 1000
    }
    property alias optmizeButton: connectionBar.optmizeButton
    property alias recentCards: connectionBar.recentCards

    PaginationComponent {
        id: pagination
        y: 200
        width: root.width
        height: 40
    }

    TestCase {
        name: "OptimizeButton"
        when: windowShown

        readonly property string base: "qrc:/qt/qml/tarnova/content/assets/images/communityServers/"

        function init() {
            main.isTutorialRunning = false
            main.resizeAspectRatio = 1
            connectionBar.isHomePage = false
            connectionBar.optimizeClicks = 0
            RecentAppsController.recentApps = []
            pagesLoader.navigations = []
            AppController.reset()
            mouseMove(root, 1300, 700)
        }

        function test_shown_while_no_recent_apps_and_glow_runs_only_then() {
            verify(root.optmizeButton.visible)
            verify(!root.recentCards.visible)
            compare(root.optmizeButton.height, 80)
            verify(root.optmizeButton.glowTimer.running)
            compare(root.optmizeButton.buttonBackground.width, root.optmizeButton.width - 4)
            RecentAppsController.recentApps = [{ appId: 3 }]
            verify(!root.optmizeButton.visible)
            verify(root.recentCards.visible)
            verify(!root.optmizeButton.glowTimer.running)
            // The glow freezes where it was and resumes from there.
            var frozen = root.optmizeButton.gradientStop2.position
            wait(60)
            compare(root.optmizeButton.gradientStop2.position, frozen)
            RecentAppsController.recentApps = []
            verify(root.optmizeButton.glowTimer.running)
        }

        function test_click_tells_the_bar_then_opens_the_library_data() {
            return [ { tag: "home", home: true, tracked: 1 }, { tag: "connections", home: false, tracked: 0 } ]
        }

        function test_click_tells_the_bar_then_opens_the_library(data) {
            connectionBar.isHomePage = data.home
            mouseClick(root.optmizeButton)
            compare(connectionBar.optimizeClicks, 1)
            compare(AppController.trackedEvents.length, data.tracked)
            if (data.tracked)
                compare(AppController.trackedEvents[0].event, "home_recentapp_optimize")
            compare(pagesLoader.navigations.length, 1)
            compare(pagesLoader.navigations[0].pageSource, "../content/views/GamesLibrary/GamesLibrary.qml")
            compare(pagesLoader.navigations[0].pageName, "GamesLibrary")
        }

        function test_click_during_tutorial_is_dropped() {
            main.isTutorialRunning = true
            mouseClick(root.optmizeButton)
            compare(connectionBar.optimizeClicks, 0)
            compare(pagesLoader.navigations.length, 0)
        }

        function test_picture_rule_data() {
            return [
                { tag: "home", home: true, hover: false, scale: 1, file: "home.png" },
                { tag: "home small", home: true, hover: false, scale: 0.75, file: "home.png" },
                { tag: "home hovered", home: true, hover: true, scale: 0.75, file: "home_hover.png" },
                { tag: "connections", home: false, hover: false, scale: 1, file: "connections.png" },
                { tag: "connections small", home: false, hover: false, scale: 0.75, file: "connections_min.png" },
                { tag: "connections animating", home: false, hover: false, scale: 0.9, file: "connections_min.png" },
                { tag: "connections hovered", home: false, hover: true, scale: 1, file: "connections_hover.png" },
                { tag: "connections hovered small", home: false, hover: true, scale: 0.75, file: "connections_hover_min.png" }
            ]
        }

        function test_picture_rule(data) {
            connectionBar.isHomePage = data.home
            main.resizeAspectRatio = data.scale
            if (data.hover)
                mouseMove(root.optmizeButton, 100, 40)
            tryCompare(root.optmizeButton, "hovered", data.hover)
            compare(String(root.optmizeButton.backgroundImage), base + data.file)
            tryCompare(root.optmizeButton.backgroundImageElement, "status", Image.Ready)
            compare(root.optmizeButton.backgroundImageElement.opacity, data.hover ? 0.9 : 1)
            compare(root.optmizeButton.buttonBackground.color, Qt.color(data.hover ? "#111317" : "#242933"))
        }

        function test_without_animation_the_panel_covers_the_ring() {
            root.optmizeButton.movingGradientAnimation = false
            verify(!root.optmizeButton.glowTimer.running)
            compare(root.optmizeButton.buttonBackground.width, root.optmizeButton.width)
            compare(root.optmizeButton.buttonBackground.height, root.optmizeButton.height)
            root.optmizeButton.movingGradientAnimation = Qt.binding(function () { return root.optmizeButton.visible })
        }

        function test_all_stops_restart_together_on_tick_177() {
            var t = root.optmizeButton.glowTimer
            compare(t.interval, 17)
            root.optmizeButton.movingGradientAnimation = false
            root.optmizeButton.gradientStop1.position = -0.5
            root.optmizeButton.gradientStop2.position = -0.5
            root.optmizeButton.gradientStop3.position = 0
            var wrapped = []
            for (var tick = 1; tick <= 177; ++tick) {
                t.triggered()
                if (root.optmizeButton.gradientStop2.position === -0.5 && wrapped.length === 0)
                    wrapped.push(tick)
            }
            compare(wrapped, [177])
            compare(root.optmizeButton.gradientStop1.position, -0.5)
            compare(root.optmizeButton.gradientStop3.position, 0)
            root.optmizeButton.movingGradientAnimation = Qt.binding(function () { return root.optmizeButton.visible })
        }
    }

    TestCase {
        name: "Pagination"
        when: windowShown

        function setUp(total, max, current) {
            pagination.totalPages = total
            pagination.maxDisplayedPages = max
            pagination.startIndex = 0
            pagination.currentPage = current
            pagination.updateStartIndex()
        }

        function shownPages() {
            var pages = []
            for (var i = 0; i < pagination.pageButtons.count; ++i)
                pages.push(pagination.pageButtons.itemAt(i).page)
            return pages
        }

        function init() {
            root.width = 1440
        }

        // The row re-lays out on the next polish; click only where the controls stand now.
        function click(item) {
            wait(30)
            mouseClick(item)
        }

        function test_pages_through_ten_pages_five_at_a_time() {
            setUp(10, 5, 1)
            compare(shownPages(), [1, 2, 3, 4, 5])
            verify(!pagination.firstPageShortcut.visible)
            verify(pagination.lastPageShortcut.visible)
            pagination.currentPage = 5
            click(pagination.nextButton)
            compare(pagination.currentPage, 6)
            compare(shownPages(), [6, 7, 8, 9, 10])
            verify(pagination.firstPageShortcut.visible)
            verify(!pagination.lastPageShortcut.visible)
            click(pagination.previousButton)
            compare(pagination.currentPage, 5)
            compare(pagination.startIndex, 4)
            click(pagination.lastPageShortcut)
            compare(pagination.currentPage, 10)
            compare(pagination.startIndex, 5)
            verify(!pagination.nextButton.enabled)
            click(pagination.nextButton)
            compare(pagination.currentPage, 10)
            click(pagination.firstPageShortcut)
            compare(pagination.currentPage, 1)
            compare(pagination.startIndex, 0)
            verify(!pagination.previousButton.enabled)
        }

        function test_both_shortcuts_in_the_middle() {
            setUp(10, 5, 3)
            pagination.startIndex = 2
            compare(shownPages(), [3, 4, 5, 6, 7])
            verify(pagination.firstPageShortcut.visible)
            verify(pagination.lastPageShortcut.visible)
        }

        function test_page_button_picks_without_moving_the_window() {
            setUp(10, 5, 1)
            var button = pagination.pageButtons.itemAt(2)
            click(button)
            compare(pagination.currentPage, 3)
            compare(pagination.startIndex, 0)
            verify(!button.enabled)
            compare(button.background.color, Qt.color("#EC4046"))
            compare(button.contentItem.color, Qt.color("#EBECED"))
            compare(pagination.pageButtons.itemAt(0).contentItem.color, Qt.color("#313741"))
            click(button)
            compare(pagination.currentPage, 3)
        }

        function test_few_pages_need_no_shortcuts() {
            setUp(3, 5, 1)
            compare(shownPages(), [1, 2, 3])
            verify(!pagination.lastPageShortcut.visible)
            click(pagination.nextButton)
            click(pagination.nextButton)
            compare(pagination.currentPage, 3)
            compare(pagination.startIndex, 0)
        }

        function test_no_pages_data() {
            return [ { tag: "page 0", current: 0 }, { tag: "page 1", current: 1 } ]
        }

        function test_no_pages(data) {
            pagination.totalPages = 0
            pagination.maxDisplayedPages = 5
            pagination.startIndex = 0
            pagination.currentPage = data.current
            compare(pagination.pageButtons.count, 0)
            verify(!pagination.previousButton.enabled)
            verify(!pagination.nextButton.enabled)
        }

        function test_single_page_window() {
            setUp(10, 1, 1)
            click(pagination.nextButton)
            compare(pagination.startIndex, 1)
            compare(shownPages(), [2])
        }

        function test_update_rules_data() {
            return [
                { tag: "near the end shows the last pages", t: 10, m: 5, s: 0, c: 8, expected: 5 },
                { tag: "right of the window", t: 20, m: 5, s: 0, c: 7, expected: 6 },
                { tag: "left of the window", t: 20, m: 5, s: 10, c: 4, expected: 3 },
                { tag: "inside stays", t: 20, m: 5, s: 2, c: 5, expected: 2 },
                { tag: "fewer pages than the window", t: 3, m: 5, s: 0, c: 3, expected: 0 }
            ]
        }

        function test_update_rules(data) {
            pagination.totalPages = data.t
            pagination.maxDisplayedPages = data.m
            pagination.startIndex = data.s
            pagination.currentPage = data.c
            pagination.updateStartIndex()
            compare(pagination.startIndex, data.expected)
        }

        function test_narrow_window_hides_shortcuts_and_tightens() {
            root.width = 700
            tryCompare(pagination.Window, "width", 700)
            setUp(10, 5, 3)
            pagination.startIndex = 2
            verify(!pagination.firstPageShortcut.visible)
            verify(!pagination.lastPageShortcut.visible)
            compare(pagination.pageRow.spacing, 15)
            root.width = 800
            tryCompare(pagination.firstPageShortcut, "visible", true)
            compare(pagination.pageRow.spacing, 15)
            root.width = 1440
            tryCompare(pagination.pageRow, "spacing", 25)
        }
    }
}
