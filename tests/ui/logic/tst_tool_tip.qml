import QtQuick
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 800
    height: 600

    FakeMain { id: main }

    Component {
        id: tip
        TarnovaToolTip {
            title: "Ping"
            // Layouts size themselves only while the tool tip is shown.
            visible: true
        }
    }

    TestCase {
        name: "TarnovaToolTip"
        when: windowShown

        function test_description_lines() {
            var t = createTemporaryObject(tip, root, { description: "first\n\n   \n  second" })
            compare(t.descriptionLines, ["first", "  second"])
            t.description = "one line"
            compare(t.descriptionLines, ["one line"])
        }

        function test_width_rules() {
            var t = createTemporaryObject(tip, root)
            tryCompare(t, "implicitWidth", t.rowTitle.implicitWidth + 24)
            t.description = "body"
            compare(t.implicitWidth, 260)
            t.title = "A title that is much longer than two hundred and thirty-six pixels of text, surely"
            tryVerify(function () { return t.rowTitle.implicitWidth > 236 })
            compare(t.implicitWidth, t.rowTitle.implicitWidth + 24)
            compare(t.width, t.implicitWidth)
            t.description = ""
            t.extraInfo = "<b>extra</b><br>info"
            compare(t.implicitWidth, t.rowTitle.implicitWidth + 24)
        }

        function test_badge_adds_sixty_pixels() {
            var t = createTemporaryObject(tip, root, { titleSuffix: "beta" })
            var without = t.rowTitle.implicitWidth
            t.isNewFeature = true
            tryCompare(t.rowTitle, "implicitWidth", without + 60)
            t.isNewFeature = false
            tryCompare(t.rowTitle, "implicitWidth", without)
        }

        function test_height_counts_margins_and_spacing() {
            var t = createTemporaryObject(tip, root, { title: "" })
            // Empty title: the row stays, with its top margin and one spacing before the spacer.
            tryCompare(t, "implicitHeight", 24)
            t.title = "Ping"
            t.description = "a\nb"
            t.customSpacingLines = 12
            var block = t.contentColumn.children[1]
            tryCompare(block, "implicitHeight", block.children[0].implicitHeight * 2 + 12)
            tryCompare(t, "implicitHeight", 12 + t.rowTitle.implicitHeight + 12 + block.implicitHeight + 12)
        }

        function test_fixed_size_wins() {
            var t = createTemporaryObject(tip, root, { width: 320, height: 94, description: "x" })
            compare(t.width, 320)
            compare(t.height, 94)
        }
    }
}
