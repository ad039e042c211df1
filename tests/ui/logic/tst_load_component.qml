import QtQuick
import QtTest
import tarnova

Item {
    id: root
    width: 200
    height: 200

    LoadComponent {
        id: ring
        anchors.fill: parent
        imageWidth: 40
        imageHeight: 30
    }

    TestCase {
        name: "LoadComponent"
        when: windowShown

        function logo() {
            // The ring picture: column row 1 (the rectangle), its inner item, the image.
            return ring.children[1].children[0].children[0]
        }

        function test_turns_only_while_visible_and_restarts_at_zero() {
            var image = logo()
            compare(image.width, 40)
            compare(image.height, 30)
            tryVerify(function () { return image.rotation > 5 }, 1000)
            ring.visible = false
            var stopped = image.rotation
            wait(100)
            compare(image.rotation, stopped)
            ring.visible = true
            verify(image.rotation < 5, "restarted at " + image.rotation)
        }

        function test_ring_is_centred_and_sits_above_covers() {
            var image = logo()
            var centre = image.mapToItem(root, image.width / 2, image.height / 2)
            fuzzyCompare(centre.x, root.width / 2, 1)
            fuzzyCompare(centre.y, root.height / 2, 1)
            compare(image.z, LayersManager.coverZ)
            compare(image.status, Image.Ready)
        }
    }
}
