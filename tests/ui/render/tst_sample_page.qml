import QtQuick
import QtTest
import tarnova
import tarnova.test
import "../helpers"

// A sample page with Ubuntu text and icon glyphs: the fonts resolve to our families, every glyph is in its
// font and draws ink, the card's corners are cut by the mask; the screenshot is kept.
Item {
    id: root
    width: 960
    height: 540

    SamplePage { id: page }

    TestCase {
        name: "SamplePage"
        when: windowShown

        function inkIn(image, item) {
            var origin = item.mapToItem(root, 0, 0)
            var ink = 0
            for (var x = 0; x < item.width; x += 2)
                for (var y = 0; y < item.height; y += 2) {
                    var c = image.pixel(Math.floor(origin.x + x), Math.floor(origin.y + y))
                    if (c.g > 0.5)
                        ++ink
                }
            return ink
        }

        function test_fonts_resolve_to_the_module_families() {
            compare(page.body.fontInfo.family, "Ubuntu")
            compare(page.title.fontInfo.family, Fonts.displayBold)
        }

        function test_every_glyph_is_present_and_drawn() {
            if (UiTest.softwareRendering)
                skip("run under Xvfb")
            wait(20)
            var image = grabImage(root)
            var glyphs = page.glyphRow.children
            var checked = 0
            for (var i = 0; i < glyphs.length; ++i) {
                var glyph = glyphs[i]
                if (glyph.code === undefined)
                    continue
                verify(UiTest.familySupports(glyph.font.family, glyph.code),
                       glyph.font.family + " lacks U+" + glyph.code.toString(16))
                verify(inkIn(image, glyph) > 8, "U+" + glyph.code.toString(16) + " drew nothing")
                ++checked
            }
            compare(checked, page.glyphs.length)
            UiTest.saveWindowScreenshot(root, "sample_page")
        }

        function test_card_corner_is_masked() {
            if (UiTest.softwareRendering)
                skip("run under Xvfb")
            wait(20)
            var image = grabImage(root)
            var corner = image.pixel(41, 41)
            var inside = image.pixel(60, 60)
            // The page colour shows at the cut corner, the card's surface inside.
            verify(Math.abs(corner.r - 0x0B / 255) < 0.02, "corner " + corner)
            verify(Math.abs(inside.r - 0x11 / 255) < 0.02, "inside " + inside)
        }
    }
}
