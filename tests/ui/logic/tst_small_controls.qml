import QtQuick
import QtQuick.Controls.Basic
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 800
    height: 600

    property real resizeAspectRatio: 1

    FakeMain {
        id: main
        property var calls: []
        function showMinimized() { calls = calls.concat(["minimize"]) }
        function close() { calls = calls.concat(["close"]) }
    }

    Component {
        id: chip
        ChipComponent {
            property var seen: []
            onClicked: function (text) { seen = seen.concat([{ text: text, selected: isSelected }]) }
        }
    }

    Component {
        id: windowButtons
        WindowButtons {}
    }

    ListView {
        id: list
        x: 400
        width: 200
        height: 200
        model: 50
        delegate: Text { text: index; height: 20 }
        ScrollBar.vertical: CustomScrollBar { id: vbar; policy: ScrollBar.AlwaysOn }
        ScrollBar.horizontal: CustomScrollBar { id: hbar }
    }

    TestCase {
        name: "SmallControls"
        when: windowShown

        function init() {
            mouseMove(root, 5, 595)
            AppController.reset()
            main.calls = []
        }

        function test_chip() {
            var empty = createTemporaryObject(chip, root, { text: "", x: 300, y: 300 })
            compare(empty.width, 32)
            compare(empty.height, 36)
            compare(empty.radius, 18)
            compare(empty.color, Qt.rgba(0, 0, 0, 0))
            compare(empty.border.color, Qt.color("#313741"))
            compare(empty.textItem.color, Qt.color("#878D97"))
            mouseClick(empty)
            compare(empty.seen, [{ text: "", selected: false }])

            var c = createTemporaryObject(chip, root, { text: "Europe" })
            compare(c.width, c.textItem.contentWidth + 32)
            c.height = 34
            compare(c.radius, 17)
            // Single choice: the chip never selects itself.
            mouseClick(c)
            verify(!c.isSelected)
            compare(c.color, Qt.color("#242933"))
            compare(c.border.color, Qt.color("#242933"))
            compare(c.textItem.color, Qt.color("#FFFFFF"))
            // Multi-select: handlers already see the flip; two clicks return.
            c.multiSelect = true
            mouseClick(c)
            compare(c.seen[c.seen.length - 1], { text: "Europe", selected: true })
            compare(c.border.color, Qt.color("#22EBA3"))
            compare(c.color, Qt.color("#191D24"))
            mouseClick(c)
            verify(!c.isSelected)
        }

        function test_badge() {
            var b = createTemporaryQmlObject("import tarnova; TNBadgeIcon { width: 18; height: 18; color: \"#22EBDF\"; icon: \"\\uf00c\" }", root)
            compare(b.disc.width, 14)
            compare(b.disc.radius, 7)
            compare(b.disc.opacity, 0.1)
            compare(b.glyph.font.pixelSize, 13)
            compare(b.glyph.color, Qt.color("#22EBDF"))
            compare(b.glyph.font.family, main.fontAwesome)
            b.fontFamily = main.fontAwesomeCustomTarnova
            compare(b.glyph.font.family, main.fontAwesomeCustomTarnova)
            b.color = "#EB8322"
            compare(b.disc.color, Qt.color("#EB8322"))
        }

        function test_status_tag() {
            var rows = [
                { status: "optimized", text: "Optimized", color: "#22EBA3" },
                { status: "available", text: "Available", color: "#4083FF" },
                { status: "unavailable", text: "Unavailable", color: "#878D97" },
                { status: "", text: "Unavailable", color: "#878D97" },
                { status: "Optimized", text: "Unavailable", color: "#878D97" }
            ]
            for (var i = 0; i < rows.length; ++i) {
                var t = createTemporaryQmlObject("import tarnova; StatusTag { status: \"" + rows[i].status + "\" }", root)
                compare(t.textItem.text, rows[i].text, rows[i].status)
                var c = Qt.color(rows[i].color)
                compare(t.textItem.color, c, rows[i].status)
                fuzzyCompare(t.color.a, 0.1, 0.005)
                fuzzyCompare(t.color.g, c.g, 0.005)
                compare(t.width, t.textItem.contentWidth + 24)
                compare(t.height, 22)
            }
            t.status = "optimized"
            compare(t.width, t.textItem.contentWidth + 24)
        }

        function test_window_buttons() {
            var w = createTemporaryObject(windowButtons, root, { x: 10, y: 10 })
            var min = w.children[0]
            var close = w.children[1]
            compare(min.font.pixelSize, 20)
            compare(close.font.pixelSize, 30)
            compare(close.x - (min.x + min.width), 25)
            root.resizeAspectRatio = 0.75
            compare(min.font.pixelSize, 16)
            compare(close.font.pixelSize, 24)
            root.resizeAspectRatio = 1
            mouseClick(min)
            mouseClick(close)
            // The gap takes no clicks.
            mouseClick(w, min.width + 12, min.height / 2)
            compare(main.calls, ["minimize", "close"])
            var events = AppController.trackedEvents.map(function (e) { return e.event })
            compare(events, ["topbar_minimize_client", "topbar_close_client"])
        }

        function test_turn_off_button() {
            var b = createTemporaryQmlObject("import tarnova; TurnOffButton { property int clicks: 0; onClicked: clicks++ }", root)
            var row = b.contentItem
            compare(row.children[0].text, "Turn off")
            compare(row.children[1].text, "\uf011")
            compare(row.spacing, 12)
            compare(b.implicitWidth, row.implicitWidth + b.leftPadding + b.rightPadding)
            compare(b.background.radius, b.height / 2)
            var stops = b.background.gradient.stops
            compare(stops[0].color, Qt.color("#242424"))
            mouseMove(b)
            tryCompare(stops[0], "color", Qt.color("#292929"))
            compare(stops[1].color, Qt.color("#393939"))
            compare(b.background.border.color, Qt.color("#3B3B3B"))
            b.enabled = false
            compare(stops[0].color, Qt.color("#292929"))
            mouseClick(b)
            compare(b.clicks, 0)
        }

        function test_scroll_bars() {
            compare(vbar.implicitWidth, 10)
            compare(vbar.implicitHeight, 0)
            compare(hbar.implicitWidth, 0)
            compare(hbar.implicitHeight, 10)
            compare(vbar.contentItem.radius, vbar.contentItem.width / 2)
            compare(vbar.contentItem.color, Qt.color("#191D24"))
            // The track counts as the bar: hovering far from the handle lightens it.
            mouseMove(vbar, 5, vbar.height - 3)
            tryCompare(vbar, "hovered", true)
            tryCompare(vbar.contentItem, "color", Qt.color("#242933"))
            mouseMove(root, 5, 595)
            vbar.mainColor = "#878D97"
            tryCompare(vbar.contentItem, "color", Qt.color("#878D97"))
            vbar.mainColor = "#191D24"
        }

        function test_triangle_clicks_and_pressed_fill() {
            var t = createTemporaryQmlObject("import tarnova; Triangle { width: 60; height: 60; fill: false; property int clicks: 0; onClicked: clicks++ }", root)
            mousePress(t)
            compare(t.state, "pressed")
            verify(t.fill)
            mouseRelease(t)
            verify(!t.fill)
            compare(t.clicks, 1)
            mousePress(t)
            mouseMove(root, 700, 500)
            mouseRelease(root, 700, 500)
            compare(t.clicks, 1)
        }
    }
}
