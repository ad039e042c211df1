import QtQuick
import QtTest
import tarnova
import tarnova.test
import "../helpers"

// The text area's frosted look over a two-coloured backdrop: the box shows a blurred mix of what lies behind
// it, cut to its rounded corners; without a blur source it draws its own dark background again.
Item {
    id: root
    width: 600
    height: 400

    FakeMain { id: main }

    Item {
        id: backdrop
        anchors.fill: parent

        Row {
            anchors.fill: parent
            Rectangle { width: 300; height: 400; color: "#FF0000" }
            Rectangle { width: 300; height: 400; color: "#0000FF" }
        }

        // A white speck under the box's top-left corner: the blur washes it out, the cut corner shows it as it is.
        Rectangle {
            x: 196
            y: 96
            width: 8
            height: 8
            color: "#FFFFFF"
        }
    }

    TNTextArea {
        id: area
        x: 200
        y: 100
        width: 200
        labelText: ""
        blurSource: backdrop
    }

    TestCase {
        name: "TextAreaFrost"
        when: windowShown

        function pixel(x, y) {
            return grabImage(root).pixel(x, y)
        }

        function test_frosted_box_blurs_and_masks() {
            if (UiTest.softwareRendering)
                skip("run under Xvfb")
            wait(100)
            // At the seam the blur mixes both colours.
            var seam = pixel(300, 100 + area.scrollView.height / 2)
            verify(seam.r > 0.2 && seam.b > 0.2, "blurred seam " + seam)
            // Just outside the rounded corner the backdrop shows unblurred.
            var corner = pixel(200, 100)
            verify(corner.g > 0.8 && corner.b > 0.8, "corner " + corner)
            var inside = pixel(206, 106)
            verify(inside.g < 0.5, "blurred speck inside " + inside)
            UiTest.saveWindowScreenshot(root, "text_area_frost")
            area.blurSource = null
            wait(50)
            var plain = pixel(300, 100 + area.scrollView.height / 2)
            verify(Math.abs(plain.r - 0x19 / 255) < 0.03 && Math.abs(plain.b - 0x24 / 255) < 0.03, "own background " + plain)
        }
    }
}
