import QtQuick
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 600
    height: 300

    FakeMain { id: main }

    Item {
        id: outer
        focus: true
        property int escapes: 0
        Keys.onEscapePressed: escapes++
        width: 400
        height: 100

        TNSearchTextField {
            id: field
            x: 10
            y: 10
            placeholderText: "Search"
            property int changes: 0
            onTextChanged: changes++
        }
    }

    TestCase {
        name: "TNSearchTextField"
        when: windowShown

        function init() {
            field.text = ""
            field.changes = 0
            outer.escapes = 0
            outer.forceActiveFocus()
            mouseMove(root, 590, 290)
        }

        function test_idle_box() {
            verify(field.hint.visible)
            verify(!field.deleteIcon.visible)
            compare(field.width, 320)
            compare(field.height, 44)
            tryCompare(field.textField, "width", 256)
            compare(field.background.border.color, Qt.rgba(0, 0, 0, 0))
            compare(field.background.color, Qt.color("#191D24"))
        }

        function test_focus_hides_hint_and_beats_hover() {
            mouseMove(field, 5, 5)
            tryCompare(field.background, "color", Qt.color("#242933"))
            // A click on the magnifying glass focuses the input.
            mouseClick(field.icon)
            verify(field.textField.activeFocus)
            verify(!field.hint.visible)
            compare(field.background.color, Qt.color("#191D24"))
            compare(field.background.border.color, Qt.color("#555C68"))
        }

        function test_text_shows_cross_and_clear_fires_once() {
            field.text = " "
            verify(field.deleteIcon.visible)
            verify(!field.hint.visible)
            tryCompare(field.textField, "width", 224)
            field.text = "chrome"
            compare(field.changes, 2)
            mouseClick(field.deleteIcon)
            compare(field.text, "")
            compare(field.changes, 3)
            verify(!field.deleteIcon.visible)
        }

        function test_cross_colour_follows_its_hover() {
            field.text = "x"
            compare(field.deleteIcon.icon.color, Qt.color("#878D97"))
            tryCompare(field.textField, "width", 224)
            mouseMove(field.deleteIcon, 10, 10)
            mouseMove(field.deleteIcon, 12, 12)
            tryCompare(field.deleteButtonHover, "hovered", true)
            compare(field.deleteIcon.icon.color, Qt.color("#EBECED"))
        }

        function test_escape_ends_editing_keeps_text_and_stops_there() {
            mouseClick(field.textField, 5, 5)
            verify(field.textField.activeFocus)
            keyClick(Qt.Key_A)
            compare(field.text, "a")
            keyClick(Qt.Key_Escape)
            verify(!field.textField.activeFocus)
            compare(field.text, "a")
            compare(outer.escapes, 0)
            compare(field.background.border.color, Qt.rgba(0, 0, 0, 0))
            field.text = ""
            verify(field.hint.visible)
        }

        function test_placeholder_change_while_editing_shows_nothing() {
            field.textField.forceActiveFocus()
            field.placeholderText = "Find"
            verify(!field.hint.visible)
            field.forceActiveFocus()
            verify(field.hint.visible)
            compare(field.hint.text, "Find")
            field.placeholderText = "Search"
        }
    }
}
