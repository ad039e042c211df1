import QtQuick
import QtTest
import tarnova
import tarnova.test
import "../helpers"

// A screen in the page frame at 1440x810 with a modal open over the dimmed window: the cover dims the page,
// the dialog stands undimmed above it; the screenshot is kept.
Item {
    id: root
    width: 1440
    height: 810

    SampleFramedPage { id: sample }

    TestCase {
        name: "FramedPageWithModal"
        when: windowShown

        function near(colour, hex, tolerance) {
            var expected = Qt.color(hex)
            return Math.abs(colour.r - expected.r) <= tolerance && Math.abs(colour.g - expected.g) <= tolerance
                    && Math.abs(colour.b - expected.b) <= tolerance
        }

        function pixelAt(image, item, x, y) {
            var p = item.mapToItem(root, x, y)
            return image.pixel(Math.floor(p.x), Math.floor(p.y))
        }

        function test_modal_over_the_dimmed_page() {
            if (UiTest.softwareRendering)
                skip("run under Xvfb")
            tryCompare(sample.page.heroLoader.item, "status", Image.Ready)
            var before = grabImage(root)
            var card = sample.accentCard
            verify(near(pixelAt(before, card, 10, card.height - 10), "#F52929", 0.02),
                   "card undimmed " + pixelAt(before, card, 10, card.height - 10))

            mouseMove(root, 5, 5)
            sample.dialog.open()
            tryCompare(sample.dialog, "opened", true)
            tryVerify(function () { return sample.cover.item !== null })
            wait(50)
            var image = grabImage(root)

            // 0.7 of the cover over the red card: each channel is 0.3 of the card's plus 0.7 of #0B0C0F.
            var dimmed = pixelAt(image, card, 10, card.height - 10)
            var expectedRed = (0.3 * 0xF5 + 0.7 * 0x0B) / 255
            verify(Math.abs(dimmed.r - expectedRed) < 0.03, "dimmed card " + dimmed)
            verify(Math.abs(dimmed.g - (0.3 * 0x29 + 0.7 * 0x0C) / 255) < 0.03, "dimmed card " + dimmed)

            // The dialog above the cover keeps its own colours: its surface and the red right button.
            var d = sample.dialog
            var surface = pixelAt(image, d.contentItem, 4, d.contentItem.height - 4)
            verify(near(surface, "#111317", 0.02), "dialog surface " + surface)
            var button = pixelAt(image, d.rightButton, 4, d.rightButton.height / 2)
            verify(near(button, "#F52929", 0.02), "right button " + button)
            var centreX = Math.round(d.x + d.width / 2), centreY = Math.round(d.y + d.height / 2)
            verify(Math.abs(centreX - root.width / 2) <= 1 && Math.abs(centreY - root.height / 2) <= 1,
                   "centred " + centreX + "," + centreY)

            verify(UiTest.saveWindowScreenshot(root, "framed_page_with_modal"))

            mouseClick(d.leftButton)
            tryCompare(sample.cover, "active", false)
            var after = grabImage(root)
            verify(near(pixelAt(after, card, 10, card.height - 10), "#F52929", 0.02), "cover removed")
        }

        function test_hero_backdrop_is_drawn() {
            if (UiTest.softwareRendering)
                skip("run under Xvfb")
            tryCompare(sample.page.heroLoader.item, "status", Image.Ready)
            var image = grabImage(root)
            // The hero's right end carries its accent; the page surface is plain below the hero band.
            var hero = image.pixel(root.width - 40, 20)
            verify(hero.r > 0x0B / 255 + 0.05, "hero " + hero)
        }
    }
}
