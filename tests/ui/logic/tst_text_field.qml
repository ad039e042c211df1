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
        id: field
        TarnovaTextField {
            labelText: "Host"
            property var results: []
            onValidationChanged: function (valid) { results = results.concat([valid]) }
        }
    }

    TestCase {
        name: "TarnovaTextField"
        when: windowShown

        function test_validation_rules() {
            var rows = [
                { tag: "optional empty", required: false, regex: null, text: "", valid: true },
                { tag: "required blanks", required: true, regex: null, text: "   ", valid: false },
                { tag: "required trimmed", required: true, regex: null, text: " a ", valid: true },
                { tag: "regex decides over required", required: true, regex: /^$/, text: "", valid: true },
                { tag: "optional regex rejects empty", required: false, regex: /^\d+$/, text: "", valid: false },
                { tag: "regex searches", required: false, regex: /\d/, text: "ab1", valid: true },
                { tag: "regex tested on trimmed", required: false, regex: /^\d+$/, text: " 42 ", valid: true }
            ]
            for (var i = 0; i < rows.length; ++i) {
                var r = rows[i]
                var f = createTemporaryObject(field, root, { required: r.required, validatorRegex: r.regex })
                compare(f.valid, false, r.tag)
                compare(f.error, false, r.tag)
                f.text = r.text
                f.validateNow()
                compare(f.valid, r.valid, r.tag)
                compare(f.error, !r.valid, r.tag)
                compare(f.results, [r.valid], r.tag)
                compare(f.errorText.visible, !r.valid, r.tag)
            }
        }

        function test_debounce_validates_once_after_last_change() {
            var f = createTemporaryObject(field, root, { required: true })
            for (var i = 0; i < 4; ++i) {
                f.text += "x"
                wait(100)
            }
            compare(f.results, [])
            wait(250)
            compare(f.results, [])
            tryCompare(f, "results", [true], 300)
            wait(450)
            compare(f.results, [true])
        }

        function test_editing_finished_validates_at_once_and_timer_still_fires() {
            var f = createTemporaryObject(field, root, { required: true })
            f.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Backspace)
            keyClick(Qt.Key_Return)
            compare(f.results, [false])
            verify(f.error)
            compare(f.background.border.color, Qt.color("#EB8322"))
            tryCompare(f, "results", [false, false], 600)
        }

        function test_validateNow_emits_every_time() {
            var f = createTemporaryObject(field, root)
            f.validateNow()
            f.validateNow()
            compare(f.results, [true, true])
        }

        function test_floating_label_and_paddings() {
            var f = createTemporaryObject(field, root)
            compare(f.topPadding, 0)
            tryCompare(f.floatingLabel.anchors, "topMargin", 17)
            compare(f.floatingLabel.font.pixelSize, 14)
            compare(f.rightPadding, 12)
            f.text = " "
            compare(f.topPadding, 16)
            tryCompare(f.floatingLabel.anchors, "topMargin", 6)
            tryCompare(f.floatingLabel.font, "pixelSize", 10)
            f.text = ""
            f.height = 44
            tryCompare(f.floatingLabel.anchors, "topMargin", 15)
            f.height = 10
            tryCompare(f.floatingLabel.anchors, "topMargin", 0)
            f.unity = "ms"
            compare(f.rightPadding, f.unityLabel.width + 24)
            compare(f.unityLabel.x + f.unityLabel.width, f.width - 12)
            f.topPadding = 0
            f.text = "abc"
            compare(f.topPadding, 0)
        }

        function test_focus_hover_and_disabled_looks() {
            var f = createTemporaryObject(field, root, { x: 10, y: 10 })
            mouseMove(f, 20, 20)
            tryCompare(f.hoverHandler, "hovered", true)
            compare(f.background.color, Qt.color("#242933"))
            compare(f.hoverHandler.cursorShape, Qt.IBeamCursor)
            f.forceActiveFocus()
            compare(f.background.color, Qt.color("#191D24"))
            compare(f.background.border.color, Qt.color("#555C68"))
            compare(f.background.border.width, 1)
            // Losing the focus finishes editing, which validates; the error comes after.
            f.enabled = false
            f.error = true
            compare(f.background.color, Qt.color("#313741"))
            compare(f.background.border.color, Qt.color("#EB8322"))
            compare(f.hoverHandler.cursorShape, Qt.ArrowCursor)
            compare(f.color, Qt.color("#6B7280"))
            verify(f.errorText.visible)
        }

        function test_long_error_is_elided_and_shows_tool_tip_on_hover() {
            var f = createTemporaryObject(field, root, { x: 20, y: 20, width: 120, required: true,
                                              errorMessage: "This host name is far too long to fit on one line" })
            f.validateNow()
            verify(f.errorText.visible)
            verify(f.errorText.truncated)
            compare(f.errorText.y, f.height + 4)
            verify(!f.errorToolTip.visible)
            mouseMove(f.errorText, 10, 5)
            tryCompare(f.errorToolTip, "visible", true)
            compare(f.errorToolTip.title, f.errorMessage)
            // A wider error line holds the whole message: no tool tip.
            mouseMove(root, 500, 300)
            f.errorTextWidth = 500
            verify(!f.errorText.truncated)
            mouseMove(f.errorText, 10, 5)
            wait(50)
            verify(!f.errorToolTip.visible)
        }
    }
}
