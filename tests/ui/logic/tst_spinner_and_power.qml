import QtQuick
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 400
    height: 400

    FakeMain { id: main }

    Component {
        id: spinner
        TNSpinner { running: false }
    }

    Component {
        id: power
        TNPowerRoundButton {
            property int clicks: 0
            onClicked: clicks++
        }
    }

    TestCase {
        name: "SpinnerAndPowerButton"
        when: windowShown

        function dot(s, i) {
            return s.dots.itemAt(i)
        }

        function test_default_geometry() {
            var s = createTemporaryObject(spinner, root)
            compare(s.implicitWidth, 48)
            compare(s.implicitHeight, 48)
            compare(s.dots.count, 8)
            // Dot 0 right of the centre, dot 2 below, dot 6 above.
            fuzzyCompare(dot(s, 0).x, 40, 1e-9)
            fuzzyCompare(dot(s, 0).y, 20, 1e-9)
            fuzzyCompare(dot(s, 2).y, 40, 1e-9)
            fuzzyCompare(dot(s, 6).y, 0, 1e-9)
            // A larger spinner keeps the ring and centres it.
            s.width = 50
            s.height = 50
            fuzzyCompare(dot(s, 0).x, 41, 1e-9)
            fuzzyCompare(dot(s, 0).y, 21, 1e-9)
        }

        function test_opacity_trail() {
            var rows = [
                { tag: "phase 0", phase: 0, expected: [1, 0.32, 0.32, 0.32, 0.32, 0.4, 0.6, 0.8] },
                { tag: "phase 0.5", phase: 0.5, expected: [0.9, 0.32, 0.32, 0.32, 0.32, 0.36, 0.5, 0.7] },
                { tag: "negative wraps", phase: -8, expected: [1, 0.32, 0.32, 0.32, 0.32, 0.4, 0.6, 0.8] }
            ]
            var s = createTemporaryObject(spinner, root)
            for (var r = 0; r < rows.length; ++r) {
                s.phase = rows[r].phase
                for (var i = 0; i < 8; ++i)
                    fuzzyCompare(dot(s, i).opacity, rows[r].expected[i], 1e-6, rows[r].tag + " dot " + i)
            }
        }

        function test_head_colour_mixes_and_dots_stay_opaque() {
            var s = createTemporaryObject(spinner, root, { dotColor: "#80FF0000", highlightColor: "#0000FF" })
            s.phase = 0.5
            var head = dot(s, 0).color
            fuzzyCompare(head.r, 0.5, 0.01)
            fuzzyCompare(head.b, 0.5, 0.01)
            compare(head.a, 1)
            var trailing = dot(s, 7).color
            fuzzyCompare(trailing.r, 1, 0.01)
            compare(trailing.a, 1)
        }

        function test_running_cycle() {
            var s = createTemporaryObject(spinner, root, { running: true })
            wait(300)
            verify(s.phase > 1 && s.phase < 8)
            s.running = false
            var stopped = s.phase
            wait(150)
            compare(s.phase, stopped)
            s.running = true
            verify(s.phase < stopped)
            s.dotCount = 4
            compare(s.dots.count, 4)
        }

        function test_power_button_states() {
            var p = createTemporaryObject(power, root, { x: 10, y: 10 })
            compare(p.width, 104)
            compare(p.radius, 52)
            compare(p.glyph.font.pixelSize, 28)
            compare(p.spinner.width, 50)
            compare(p.topStop.color, Qt.color("#2d2d2d"))
            mouseMove(p, 52, 52)
            tryCompare(p.topStop, "color", Qt.color("#393939"))
            compare(p.bottomStop.color, Qt.color("#292929"))
            compare(p.mouseArea.cursorShape, Qt.PointingHandCursor)
            mouseClick(p)
            compare(p.clicks, 1)
            p.loading = true
            verify(!p.glyph.visible)
            verify(p.spinner.visible)
            verify(p.spinner.running)
            compare(p.mouseArea.cursorShape, Qt.ArrowCursor)
            mouseClick(p)
            compare(p.clicks, 1)
            p.loading = false
            verify(p.glyph.visible)
            verify(!p.spinner.running)
            p.enabled = false
            compare(p.topStop.color, Qt.color("#191D24"))
            compare(p.border.color, Qt.color("#191D24"))
            compare(p.glyph.color, Qt.color("#313741"))
            mouseClick(p)
            compare(p.clicks, 1)
            p.width = 80
            compare(p.radius, 40)
            compare(p.height, 104)
        }
    }
}
