import QtQuick
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 300
    height: 200

    property real resizeAspectRatio: 1

    FakeMain { id: main }

    QtObject {
        id: model
        property bool value: false
    }

    Component {
        id: box
        CheckBoxComponent {
            property var log: []
            onChange: function (action, value, key) { log = log.concat(["change:" + action + ":" + value + ":" + key]) }
            onClickedImpl: function (value) { log = log.concat(["clicked:" + value + ":" + checked]) }
            onCheckedChanged: log = log.concat(["checked:" + checked])
        }
    }

    TestCase {
        name: "CheckBoxComponent"
        when: windowShown

        function test_auto_toggle_sets_state_before_reporting_it() {
            var c = createTemporaryObject(box, root)
            c.checked = Qt.binding(function () { return model.value })
            mouseClick(c)
            verify(c.checked)
            // The check-state handling and the owner's handlers run before clickedImpl.
            compare(c.log.length, 3)
            compare(c.log.slice(0, 2).sort(), ["change::false:", "checked:true"])
            compare(c.log[2], "clicked:true:true")
            // The owner's binding is gone.
            model.value = true
            model.value = false
            verify(c.checked)
        }

        function test_without_auto_toggle_the_owner_decides() {
            var c = createTemporaryObject(box, root, { autoToggle: false })
            mouseClick(c)
            verify(!c.checked)
            compare(c.log, ["clicked:true:false"])
            c.checked = true
            compare(c.log.length, 3)
            compare(c.log.slice(1).sort(), ["change::false:", "checked:true"])
            mouseClick(c)
            verify(c.checked)
            compare(c.log[c.log.length - 1], "clicked:false:true")
        }

        function test_disabled_box_ignores_clicks_keyboard_skips_clickedImpl() {
            var c = createTemporaryObject(box, root, { enabled: false })
            mouseClick(c)
            verify(!c.checked)
            compare(c.log, [])
            var k = createTemporaryObject(box, root)
            k.forceActiveFocus()
            keyClick(Qt.Key_Space)
            verify(k.checked)
            compare(k.log.sort(), ["change::false:", "checked:true"])
        }

        function test_look_size_and_glyph() {
            var c = createTemporaryObject(box, root, { rectHeight: 24, rectWidth: 40 })
            compare(c.width, 24)
            compare(c.height, 24)
            compare(c.indicator.width, 24)
            verify(!c.indicatorText.visible)
            compare(c.indicator.color, Qt.rgba(0, 0, 0, 0))
            compare(c.indicator.border.color, Qt.color("#555c68"))
            c.checked = true
            compare(c.indicator.color, Qt.color("#4EEFB5"))
            compare(c.indicator.border.color, Qt.color("#000000"))
            compare(c.indicatorText.text, "\uf00c")
            c.sectionType = true
            compare(c.indicatorText.text, "\uf068")
            compare(c.indicatorText.font.pixelSize, 15)
            root.resizeAspectRatio = 0.75
            compare(c.indicatorText.font.pixelSize, 11)
            root.resizeAspectRatio = 1
        }

        function test_replaced_indicator_keeps_click_behaviour() {
            var c = createTemporaryObject(box, root)
            c.indicator = createTemporaryQmlObject("import QtQuick; Rectangle { width: 20; height: 20; radius: 10 }", c)
            mouseClick(c)
            verify(c.checked)
            compare(c.log[c.log.length - 1], "clicked:true:true")
        }
    }
}
