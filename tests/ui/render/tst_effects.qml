import QtQuick
import QtTest
import Qt5Compat.GraphicalEffects
import tarnova
import tarnova.test

// Pixel probes of the module's effects; runs under Xvfb, where shader effects draw.
Rectangle {
    id: root
    width: 640
    height: 200
    color: "#0000FF"

    // Opacity mask: a red square through a rounded mask.
    Rectangle {
        id: masked
        x: 10; y: 10; width: 100; height: 100
        color: "#FF0000"
        layer.enabled: true
        layer.effect: OpacityMaskComponent {
            maskSource: Rectangle { width: masked.width; height: masked.height; radius: 40 }
        }
    }

    // The same with the cached path.
    Rectangle {
        id: maskedCached
        x: 120; y: 10; width: 100; height: 100
        color: "#FF0000"
        layer.enabled: true
        layer.effect: OpacityMaskComponent {
            cached: true
            maskSource: Rectangle { width: maskedCached.width; height: maskedCached.height; radius: 40 }
        }
    }

    Rectangle {
        id: redSource
        x: 230; y: 10; width: 100; height: 100
        color: "#FF0000"
        visible: false
    }

    Colorize {
        id: colorize
        x: 230; y: 10; width: 100; height: 100
        source: redSource
        hue: 1 / 3
        saturation: 1
        lightness: 0
    }

    // Half black, half white, blurred across the seam.
    Item {
        id: seam
        x: 340; y: 10; width: 100; height: 100
        visible: false
        Rectangle { width: 50; height: 100; color: "#000000" }
        Rectangle { x: 50; width: 50; height: 100; color: "#FFFFFF" }
    }

    FastBlur {
        id: blur
        x: 340; y: 10; width: 100; height: 100
        source: seam
        radius: 32
    }

    Rectangle {
        id: sharp
        x: 450; y: 10; width: 100; height: 100
        Rectangle { width: 50; height: 100; color: "#000000" }
        Rectangle { x: 50; width: 50; height: 100; color: "#FFFFFF" }
    }

    TestCase {
        name: "Effects"
        when: windowShown

        function initTestCase() {
            if (UiTest.softwareRendering)
                skip("shader effects draw nothing with the software renderer; run under Xvfb")
        }

        function probe(x, y) {
            var image = grabImage(root)
            return image.pixel(x, y)
        }

        function test_opacity_mask_rounds_corners() {
            wait(20)
            var image = grabImage(root)
            // Corner: the mask is transparent there, so the blue background shows.
            var corner = image.pixel(masked.x + 2, masked.y + 2)
            verify(corner.b > 0.9 && corner.r < 0.1, "corner " + corner)
            // Centre: opaque mask, the red source unchanged.
            var centre = image.pixel(masked.x + 50, masked.y + 50)
            verify(centre.r > 0.9 && centre.b < 0.1, "centre " + centre)
            // Cached draws the same picture.
            var cachedCorner = image.pixel(maskedCached.x + 2, maskedCached.y + 2)
            var cachedCentre = image.pixel(maskedCached.x + 50, maskedCached.y + 50)
            verify(cachedCorner.b > 0.9 && cachedCorner.r < 0.1, "cached corner " + cachedCorner)
            verify(cachedCentre.r > 0.9, "cached centre " + cachedCentre)
            UiTest.saveWindowScreenshot(root, "effects")
        }

        function test_colorize_recolours() {
            wait(20)
            var green = probe(colorize.x + 50, colorize.y + 50)
            verify(green.g > 0.9 && green.r < 0.1 && green.b < 0.1, "hue 1/3 " + green)
            colorize.lightness = 1
            wait(20)
            var white = probe(colorize.x + 50, colorize.y + 50)
            verify(white.r > 0.95 && white.g > 0.95 && white.b > 0.95, "lightness 1 " + white)
            colorize.lightness = 0
            colorize.saturation = 0
            colorize.cached = true
            wait(20)
            var grey = probe(colorize.x + 50, colorize.y + 50)
            verify(Math.abs(grey.r - 0.5) < 0.05 && Math.abs(grey.g - grey.r) < 0.02, "saturation 0 " + grey)
            colorize.cached = false
            colorize.saturation = 1
        }

        function test_blur_softens_the_seam() {
            wait(20)
            var image = grabImage(root)
            var blurred = image.pixel(blur.x + 50, blur.y + 50)
            verify(blurred.r > 0.2 && blurred.r < 0.8, "seam " + blurred)
            var hard = image.pixel(sharp.x + 49, sharp.y + 50)
            verify(hard.r < 0.05, "unblurred seam " + hard)
        }
    }
}
