import QtQuick
import QtTest
import tarnova
import tarnova.test
import "../helpers"

// The gallery of every control under Xvfb: pixel probes for the looks that change colour, and the screenshot
// kept for people to look at.
Item {
    id: root
    width: 1500
    height: 1080

    ControlsGallery { id: gallery }

    TestCase {
        name: "ControlsGallery"
        when: windowShown

        function pixelAt(item, x, y) {
            var p = item.mapToItem(root, x, y)
            return grabImage(root).pixel(Math.floor(p.x), Math.floor(p.y))
        }

        function near(actual, expected, what) {
            var e = Qt.color(expected)
            verify(Math.abs(actual.r - e.r) < 0.03 && Math.abs(actual.g - e.g) < 0.03 && Math.abs(actual.b - e.b) < 0.03,
                   what + ": " + actual + " is not " + expected)
        }

        function initTestCase() {
            if (UiTest.softwareRendering)
                skip("run under Xvfb")
        }

        function init() {
            mouseMove(root, 1490, 1070)
            wait(200)
        }

        function test_button_looks() {
            near(pixelAt(gallery.primaryNormal, 4, 4), "#F52929", "primary normal")
            near(pixelAt(gallery.primaryDisabled, 4, 4), "#242933", "primary disabled")
            near(pixelAt(gallery.primaryLoading, 4, 4), "#242933", "primary processing")
            mouseMove(gallery.primaryHover, 10, 10)
            wait(250)
            near(pixelAt(gallery.primaryHover, 4, 4), "#EC4046", "primary hovered")
            mouseMove(gallery.toolHover, 10, 10)
            wait(250)
            near(pixelAt(gallery.toolHover, 6, 6), "#191D24", "tool button hovered")
            mouseMove(gallery.powerHover, 52, 20)
            wait(100)
            var hoveredTop = pixelAt(gallery.powerHover, 52, 6)
            verify(hoveredTop.r > 0x33 / 255, "power button lightens under the pointer: " + hoveredTop)
            near(pixelAt(gallery.powerDisabled, 52, 20), "#191D24", "power disabled")
        }

        function test_switch_and_check_box_looks() {
            var onTrack = gallery.switchOn.track
            near(pixelAt(onTrack, 6, onTrack.height / 2), "#22EBA3", "switch on")
            var offTrack = gallery.switchOff.track
            near(pixelAt(offTrack, offTrack.width - 6, offTrack.height / 2), "#242933", "switch off")
            var disTrack = gallery.switchDisabled.track
            near(pixelAt(disTrack, 6, disTrack.height / 2), "#555C68", "switch disabled")
            near(pixelAt(gallery.checkOn, 2, 2), "#4EEFB5", "check box checked")
        }

        function test_field_chip_combo_and_tag_looks() {
            near(pixelAt(gallery.fieldError, gallery.fieldError.width / 2, 0), "#EB8322", "field error border")
            near(pixelAt(gallery.chipSelected, gallery.chipSelected.width / 2, 0), "#22EBA3", "chip selected outline")
            mouseMove(gallery.chipHover, 10, 18)
            wait(100)
            near(pixelAt(gallery.chipHover, gallery.chipHover.width / 2, 4), "#242933", "chip hovered")
            mouseMove(gallery.comboHover, 20, 20)
            wait(100)
            near(pixelAt(gallery.comboHover, 4, 4), "#242933", "combo box hovered")
            // The tag's fill is its text colour at a tenth over the page.
            var fill = pixelAt(gallery.tagOptimized, 2, 2)
            verify(fill.g > fill.r + 0.05, "optimized tag is tinted green: " + fill)
        }

        function test_screenshots() {
            verify(UiTest.saveWindowScreenshot(root, "controls_gallery"))
            mouseMove(gallery.primaryHover, 10, 10)
            wait(250)
            verify(UiTest.saveWindowScreenshot(root, "controls_gallery_hovered_button"))
            gallery.ddi.popup.open()
            tryCompare(gallery.ddi.popup, "opened", true)
            // Each row's flag drew something.
            var first = gallery.ddi.listView.itemAtIndex(0)
            var flag = pixelAt(first, 14 + 7, first.height / 2)
            verify(flag.r > 0.5, "the flag of CA is red: " + flag)
            verify(UiTest.saveWindowScreenshot(root, "controls_gallery_dialling_codes"))
            gallery.ddi.popup.close()
        }
    }
}
