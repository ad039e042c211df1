import QtQuick
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 600
    height: 400

    property real resizeAspectRatio: 1

    FakeMain { id: main }

    Component {
        id: primary
        TNPrimaryButton {
            property int clicks: 0
            onClicked: clicks++
        }
    }

    Component {
        id: tool
        TNToolButton {
            iconButton: "\uf013"
            property int clicks: 0
            onClicked: clicks++
        }
    }

    TestCase {
        name: "Buttons"
        when: windowShown

        function test_primary_processing_state() {
            var b = createTemporaryObject(primary, root, { text: "Send" })
            compare(b.implicitHeight, 44)
            compare(b.implicitWidth, b.textRow.implicitWidth + 38)
            var normalWidth = b.implicitWidth
            tryCompare(b.background, "color", Qt.color("#F52929"))
            b.loading = true
            verify(!b.enabled)
            verify(b.loadingRow.visible)
            verify(!b.textRow.visible)
            compare(b.implicitWidth, b.loadingRow.implicitWidth + 38)
            verify(b.implicitWidth !== normalWidth)
            tryCompare(b.background, "color", Qt.color("#242933"))
            mouseClick(b)
            compare(b.clicks, 0)
            wait(200)
            verify(b.loadingIcon.rotation > 0)
            b.loading = false
            verify(b.enabled)
            mouseMove(b)
            mouseClick(b)
            compare(b.clicks, 1)
            tryCompare(b.background, "color", Qt.color("#EC4046"))
            // A new processing period starts the ring at 0 degrees again.
            b.loading = true
            verify(b.loadingIcon.rotation < 60)
        }

        function test_primary_user_binding_keeps_clicks_while_processing() {
            var b = createTemporaryObject(primary, root, { text: "Send", enabled: true })
            b.enabled = Qt.binding(function () { return true })
            b.loading = true
            tryCompare(b.background, "color", Qt.color("#242933"))
            mouseClick(b)
            compare(b.clicks, 1)
        }

        function test_primary_empty_and_disabled() {
            var b = createTemporaryObject(primary, root)
            compare(b.implicitWidth, 38)
            b.enabled = false
            tryCompare(b.background, "color", Qt.color("#242933"))
            compare(b.textRow.children[0].opacity, 0.4)
            mousePress(b)
            compare(b.background.opacity, 1)
            mouseRelease(b)
            compare(b.clicks, 0)
        }

        function test_primary_press_dims_background() {
            var b = createTemporaryObject(primary, root, { text: "Send" })
            mousePress(b)
            tryCompare(b.background, "opacity", 0.7)
            mouseRelease(b)
            tryCompare(b.background, "opacity", 1)
        }

        function test_tool_button_size_and_states() {
            var t = createTemporaryObject(tool, root)
            compare(t.width, 44)
            compare(t.height, 44)
            t.iconSize = 20
            compare(t.width, 48)
            compare(t.height, 44)
            mouseMove(t, 10, 10)
            tryCompare(t.hoverHandler, "hovered", true)
            tryCompare(t.background, "color", Qt.color("#191D24"))
            compare(t.hoverHandler.cursorShape, Qt.PointingHandCursor)
            t.enabled = false
            tryCompare(t.background, "color", Qt.rgba(0, 0, 0, 0))
            compare(t.background.children[0].color, Qt.color("#313741"))
            compare(t.hoverHandler.cursorShape, Qt.ArrowCursor)
            compare(t.background.border.width, 1)
            mouseClick(t)
            compare(t.clicks, 0)
        }
    }
}
