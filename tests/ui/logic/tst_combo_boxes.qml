import QtQuick
import QtQuick.Controls.Basic
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 800
    height: 700

    property real resizeAspectRatio: 1

    FakeMain { id: main }

    property var methods: [{ id: "auto", label: "Automatic" }, { id: "tap", label: "TAP devices" },
        { id: "nfq", label: "Connection filter" }]
    property var sizes: [{ id: 0, label: "1440 x 810", description: "Max. (1440 x 810)" },
        { id: 1, label: "1280 x 720", description: "Small (1280 x 720)" }]
    property var duplicates: [{ id: "a", label: "First A" }, { id: "b", label: "B" }, { id: "a", label: "Second A" }]

    Component {
        id: mainBox
        Tarnova_ComboBox {
            width: 200
            height: 44
            model: root.methods
            valueRole: "id"
            textRole: "label"
            property int activations: 0
            property int keyChanges: 0
            property string seenInActivated: ""
            onActivated: { activations++; seenInActivated = selectedId }
            onSelectedIdChanged: keyChanges++
        }
    }

    Component {
        id: basicBox
        ComboBoxComponent {
            width: 200
            valueRole: "id"
            textRole: "label"
            property string seenInActivated: ""
            onActivated: seenInActivated = selectedId
        }
    }

    Component {
        id: filterBox
        ComboBoxFilterServers {
            valueRole: "id"
            textRole: "label"
            property int activations: 0
            onActivated: activations++
        }
    }

    Component {
        id: wideBox
        TNComboBoxWide {
            width: 300
            model: ["Once per hour", "Once every 6 hours", "Once every 12 hours", "Once every 24 hours"]
            currentIndex: 2
        }
    }

    Component {
        id: ddiBox
        ComboBoxDDI {}
    }

    TestCase {
        name: "ComboBoxes"
        when: windowShown

        function pickRow(box, index) {
            mouseClick(box)
            tryCompare(box.popup, "opened", true)
            tryVerify(function () { return box.listView.itemAtIndex(index) !== null },
                      1000, "row " + index + " of " + box.listView.count + " h " + box.listView.height)
            var row = box.listView.itemAtIndex(index)
            mouseClick(row)
            tryCompare(box.popup, "visible", false)
        }

        function test_main_box_selected_id_both_ways() {
            var box = createTemporaryObject(mainBox, root, { selectedId: "tap" })
            compare(box.currentIndex, 1)
            compare(box.buttonText.text, "TAP devices")
            // From outside: the row follows, activated is not raised.
            box.selectedId = "nfq"
            compare(box.currentIndex, 2)
            compare(box.activations, 0)
            box.selectedId = "missing"
            compare(box.currentIndex, -1)
            compare(box.buttonText.text, "")
            box.selectedId = "auto"
            box.selectedId = ""
            compare(box.currentIndex, 0)
            // From the list: selectedId follows before the screen's handler runs.
            pickRow(box, 1)
            compare(box.selectedId, "tap")
            compare(box.seenInActivated, "tap")
            compare(box.activations, 1)
            var changes = box.keyChanges
            pickRow(box, 1)
            compare(box.keyChanges, changes)
            compare(box.activations, 2)
        }

        function test_main_box_binding_is_replaced_by_a_choice() {
            var holder = { id: "auto" }
            var box = createTemporaryObject(mainBox, root)
            box.selectedId = Qt.binding(function () { return root.methods[0].id })
            compare(box.currentIndex, 0)
            pickRow(box, 2)
            compare(box.selectedId, "nfq")
        }

        function test_main_box_without_value_role_and_with_strings() {
            var box = createTemporaryObject(mainBox, root, { model: ["one", "two"], valueRole: "", textRole: "",
                                                selectedId: "two" })
            compare(box.currentIndex, -1)
            box.currentIndex = 0
            compare(box.buttonText.text, "one")
            pickRow(box, 1)
            compare(box.buttonText.text, "two")
            compare(box.selectedId, "two")
        }

        function test_main_box_value_in_button_and_rows_only_while_open() {
            var box = createTemporaryObject(mainBox, root, { model: root.sizes, valueRole: "label",
                                                textRole: "description", showValueInButton: true,
                                                selectedId: "1440 x 810" })
            compare(box.buttonText.text, "1440 x 810")
            compare(box.listView.count, 0)
            mouseClick(box)
            tryCompare(box.popup, "opened", true)
            compare(box.listView.count, 2)
            compare(box.listView.itemAtIndex(0).contentItem.children[0].children[0].text, "Max. (1440 x 810)")
            compare(box.popup.y, box.height + 8)
            compare(box.popup.height, box.listView.contentHeight)
            tryCompare(box.indicator, "rotation", 180)
            keyClick(Qt.Key_Escape)
            tryCompare(box.popup, "visible", false)
            tryCompare(box.indicator, "rotation", 0)
            compare(box.listView.count, 0)
            box.selectedId = "none"
            compare(box.buttonText.text, "")
        }

        function test_main_box_fill_and_elided_text() {
            var box = createTemporaryObject(mainBox, root, { x: 20, y: 200, width: 110, selectedId: "nfq" })
            compare(box.background.color, Qt.color("#191D24"))
            box.enabled = false
            compare(box.background.color, Qt.color("#191D24"))
            verify(!box.hoverHandler.enabled)
            box.enabled = true
            tryVerify(function () { return box.buttonText.truncated })
            verify(!box.buttonToolTip.visible)
            mouseMove(box.buttonText, 5, 5)
            tryCompare(box.buttonToolTip, "visible", true)
            compare(box.buttonToolTip.title, "Connection filter")
            mouseMove(root, 700, 650)
            tryCompare(box.buttonToolTip, "visible", false)
            box.width = 300
            tryVerify(function () { return !box.buttonText.truncated })
            verify(!box.displayTextHoverHandler.enabled)
        }

        function test_basic_box_geometry_and_keys() {
            // selectedId given with the model still applies: the step runs on completion.
            var box = createTemporaryObject(basicBox, root, { selectedId: "nfq", model: root.methods })
            compare(box.currentIndex, 2)
            compare(box.height, 42)
            compare(box.valueText.font.pixelSize, 14)
            compare(box.chevron.font.pixelSize, 20)
            compare(box.chevron.anchors.rightMargin, 15)
            compare(box.valueText.anchors.leftMargin, 15)
            verify(!box.caption.visible)
            box.topText = "Method"
            verify(box.caption.visible)
            compare(box.valueText.y, 20)
            root.resizeAspectRatio = 0.75
            compare(box.height, 31.5)
            compare(box.valueText.font.pixelSize, 12)
            compare(box.chevron.font.pixelSize, 15)
            compare(box.chevron.anchors.rightMargin, 11.25)
            root.resizeAspectRatio = 1
            box.model = [{ id: "x", label: "nineteen characters" }, { id: "y", label: "twenty characters..." }]
            box.selectedId = "x"
            compare(box.valueText.anchors.leftMargin, 15)
            box.selectedId = "y"
            compare(box.valueText.anchors.leftMargin, 8)
            // An entry nobody carries leaves no current entry; an empty key does the same here.
            box.selectedId = ""
            compare(box.currentIndex, -1)
            // Transparent by default, also while pressed.
            compare(box.background.color, Qt.rgba(0, 0, 0, 0))
        }

        function test_basic_box_picks_and_duplicates() {
            var box = createTemporaryObject(basicBox, root, { model: root.duplicates, selectedId: "b" })
            pickRow(box, 2)
            compare(box.selectedId, "a")
            compare(box.seenInActivated, "a")
            compare(box.currentIndex, 0, "the first entry with that value wins")
            pickRow(box, 2)
            compare(box.currentIndex, 2, "an unchanged key leaves the picked entry")
            mouseClick(box)
            tryCompare(box.popup, "opened", true)
            compare(box.popup.y, box.height - 1)
            compare(box.popup.width, box.width)
            verify(!box.listView.interactive)
            keyClick(Qt.Key_Escape)
            tryCompare(box.popup, "visible", false)
        }

        function test_filter_box() {
            var box = createTemporaryObject(filterBox, root, { model: root.duplicates })
            compare(box.width, 120)
            compare(box.height, 44)
            compare(box.currentIndex, -1)
            compare(box.chosenText.text, "")
            box.selectedId = "b"
            compare(box.currentIndex, 1)
            compare(box.activations, 0)
            pickRow(box, 1)
            compare(box.activations, 1)
            compare(box.selectedId, "b")
            pickRow(box, 2)
            compare(box.currentIndex, 0)
            var noRole = createTemporaryObject(filterBox, root, { model: ["x", "y"], valueRole: "", textRole: "" })
            pickRow(noRole, 1)
            compare(noRole.selectedId, "")
            compare(noRole.chosenText.text, "y")
        }

        function test_wide_box() {
            var box = createTemporaryObject(wideBox, root, { y: 300 })
            compare(box.height, 44)
            compare(box.buttonText.text, "Once every 12 hours")
            verify(!box.label.visible)
            compare(box.frontIcon.width, 0)
            box.showIcon = true
            compare(box.frontIcon.width, 24)
            box.topText = "From"
            box.topTextMargin = -16
            verify(box.label.visible)
            compare(box.label.font.pixelSize, 10)
            compare(box.label.x, 10)
            compare(box.label.y + box.label.height, 16)
            compare(box.contentRow.y, 20)
            box.topTextMargin = 8
            compare(box.label.font.pixelSize, 14)
            compare(box.label.y + box.label.height, -8)
            compare(box.contentRow.y, 16)
            box.enabled = false
            compare(box.buttonText.color, Qt.color("#555C68"))
            compare(box.chevron.color, Qt.color("#555C68"))
            box.enabled = true
            // A capped list scrolls; the default one does not.
            mouseClick(box)
            tryCompare(box.popup, "opened", true)
            verify(!box.listView.interactive)
            box.popup.height = 60
            verify(box.listView.interactive)
            keyClick(Qt.Key_Escape)
            tryCompare(box.popup, "visible", false)
        }

        function test_ddi_box() {
            var box = createTemporaryObject(ddiBox, root, { x: 400, y: 100 })
            compare(box.model.count, 243)
            compare(box.currentText, "+1")
            compare(box.selectedFlag.source, "qrc:/qt/qml/tarnova/content/assets/images/flags/CA.png")
            compare(box.selectedFlag.status, Image.Ready)
            // Codes in text order, each with a flag.
            for (var i = 1; i < box.model.count; ++i) {
                var a = box.model.get(i - 1), b = box.model.get(i)
                verify(a.dialCode < b.dialCode || (a.dialCode === b.dialCode && a.countryCode < b.countryCode),
                       a.countryCode + " before " + b.countryCode)
            }
            mouseClick(box)
            tryCompare(box.popup, "opened", true)
            compare(box.popup.width, 102)
            compare(box.popup.height, 240)
            var us = box.listView.itemAtIndex(3)
            compare(us.countryCode, "US")
            compare(us.height, 48)
            mouseClick(us)
            tryCompare(box.popup, "visible", false)
            compare(box.currentIndex, 3)
            compare(box.currentText, "+1")
            compare(box.selectedFlag.source, "qrc:/qt/qml/tarnova/content/assets/images/flags/US.png")
            // Pressing darkens the fill.
            box.comboboxColor = "#191D24"
            mousePress(box)
            compare(box.background.color, Qt.darker("#191D24", 1.2))
            mouseRelease(box)
            tryCompare(box.popup, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(box.popup, "visible", false)
            compare(box.background.color, Qt.color("#191D24"))
            root.resizeAspectRatio = 0.75
            box.width = 200
            mouseClick(box)
            tryCompare(box.popup, "opened", true)
            compare(box.listView.itemAtIndex(0).height, 36)
            compare(box.popup.width, 102)
            compare(box.chevron.font.pixelSize, 12)
            keyClick(Qt.Key_Escape)
            tryCompare(box.popup, "visible", false)
            root.resizeAspectRatio = 1
        }
    }
}
