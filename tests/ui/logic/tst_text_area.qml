import QtQuick
import QtQuick.Controls.Basic
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 600
    height: 800

    FakeMain { id: main }

    Component {
        id: area
        TNTextArea {
            width: 300
            labelText: "Comment"
            property var results: []
            onValidationChanged: function (valid) { results = results.concat([valid]) }
        }
    }

    TestCase {
        name: "TNTextArea"
        when: windowShown

        function lines(n) {
            var parts = []
            for (var i = 0; i < n; ++i)
                parts.push("line " + i)
            return parts.join("\n")
        }

        function test_validation_rules() {
            var rows = [
                { tag: "optional empty", required: false, regex: null, text: "", valid: true },
                { tag: "required blanks and breaks", required: true, regex: null, text: " \n \n", valid: false },
                { tag: "required letter in spaces", required: true, regex: null, text: " a ", valid: true },
                { tag: "regex decides", required: true, regex: /^$/, text: "", valid: true },
                { tag: "optional regex rejects empty", required: false, regex: /\S/, text: "", valid: false }
            ]
            for (var i = 0; i < rows.length; ++i) {
                var r = rows[i]
                var a = createTemporaryObject(area, root, { required: r.required, validatorRegex: r.regex })
                a.text = r.text
                a.validateNow()
                compare(a.valid, r.valid, r.tag)
                compare(a.error, !r.valid, r.tag)
                compare(a.errorText.visible, !r.valid, r.tag)
            }
        }

        function test_debounce_and_reset() {
            var a = createTemporaryObject(area, root, { required: true })
            for (var i = 0; i < 5; ++i) {
                a.text += "x"
                wait(100)
            }
            compare(a.results, [])
            tryCompare(a, "results", [true], 400)
            wait(450)
            compare(a.results, [true])
            a.validateNow()
            a.validateNow()
            compare(a.results, [true, true, true])
            // Writing "" restarts the debounce; writing it again changes nothing.
            a.required = false
            a.error = true
            a.text = ""
            tryCompare(a, "results", [true, true, true, true], 600)
            verify(!a.error)
            a.text = ""
            wait(500)
            compare(a.results.length, 4)
        }

        function test_length_limit_cuts_the_end() {
            var a = createTemporaryObject(area, root)
            var pasted = new Array(2501).join("a")
            a.textArea.insert(0, pasted)
            compare(a.text.length, 2000)
            compare(a.textArea.cursorPosition, 2000)
            // Insert 20 characters at 10 of a 1990-unit text: the end is cut, the caret stays after the insert.
            a.text = new Array(1991).join("b")
            a.textArea.cursorPosition = 10
            a.textArea.insert(10, new Array(21).join("c"))
            compare(a.text.length, 2000)
            compare(a.text.substring(10, 30), new Array(21).join("c"))
            compare(a.text.substring(30), new Array(1971).join("b"))
            compare(a.textArea.cursorPosition, 30)
            // Exactly at the limit nothing is cut; a character outside the BMP counts twice.
            a.maxCharsAllowed = 5
            a.text = "abcde"
            compare(a.text, "abcde")
            a.text = "abcd\u{1F600}"
            compare(a.text.length, 5)
        }

        function test_height_grows_then_scrolls() {
            var a = createTemporaryObject(area, root)
            var h = a.metrics.height
            a.text = "one"
            compare(a.scrollView.height, 3 * h + 24)
            compare(a.implicitHeight, 3 * h + 24)
            a.text = lines(14)
            compare(a.scrollView.height, 14 * h + 24)
            compare(a.scrollView.ScrollBar.vertical.policy, ScrollBar.AlwaysOff)
            a.text = lines(15)
            compare(a.scrollView.height, 14 * h + 24)
            compare(a.scrollView.ScrollBar.vertical.policy, ScrollBar.AsNeeded)
            a.text = "x"
            compare(a.scrollView.height, 3 * h + 24)
            var one = createTemporaryObject(area, root, { baseLines: 1, maxLines: 1 })
            one.text = lines(2)
            compare(one.scrollView.height, h + 24)
        }

        function test_error_line_wraps_into_implicit_height() {
            var a = createTemporaryObject(area, root, { required: true,
                errorMessage: "A long error message that has to wrap over more than one line in a narrow box" })
            a.validateNow()
            verify(a.errorText.lineCount > 1)
            compare(a.implicitHeight, a.scrollView.height + a.errorText.implicitHeight + 4)
            compare(a.scrollView.background.border.color, Qt.color("#EB8322"))
        }

        function test_looks() {
            var a = createTemporaryObject(area, root, { x: 10, y: 10 })
            var bg = a.scrollView.background
            a.textArea.forceActiveFocus()
            mouseMove(a, 20, 20)
            compare(bg.color, Qt.color("#191D24"))
            compare(bg.border.color, Qt.color("#555C68"))
            compare(bg.border.width, 1)
            a.enabled = false
            compare(bg.color, Qt.color("#313741"))
            compare(a.textArea.color, Qt.color("#6B7280"))
            a.enabled = true
            // The frosted look: no own background or outline, whatever the focus or error.
            a.blurSource = root
            a.error = true
            a.textArea.forceActiveFocus()
            verify(a.blurWrapper.visible)
            compare(bg.color, Qt.rgba(0, 0, 0, 0))
            compare(bg.border.width, 0)
            verify(a.errorText.visible)
            a.blurSource = null
            verify(!a.blurWrapper.visible)
            compare(bg.border.color, Qt.color("#EB8322"))
        }
    }
}
