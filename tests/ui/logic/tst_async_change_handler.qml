import QtQuick
import QtQuick.Controls.Basic
import QtTest
import tarnova

Item {
    id: root
    width: 400
    height: 200

    Component {
        id: switchComponent
        Switch {
            id: control
            property alias handler: handler
            width: 80
            height: 40
            AsyncChangeHandler {
                id: handler
                anchors.fill: parent
                controller: GeneralSettingsController
                propertyVar: "minimizeTarnova"
            }
        }
    }

    Component {
        id: unboundSwitch
        Switch {
            property alias handler: handler
            AsyncChangeHandler { id: handler; anchors.fill: parent; propertyVar: "" }
        }
    }

    Component {
        id: comboComponent
        ComboBox {
            model: ["auto", "winpkf", "nfsdk"]
            AsyncChangeHandler {
                controller: GeneralSettingsController
                propertyVar: "packetRedirectionMethod"
            }
        }
    }

    QtObject {
        id: dialog
        property int opened: 0
        function open() { opened++ }
    }

    TestCase {
        name: "AsyncChangeHandler"
        when: windowShown

        property var control

        function init() {
            GeneralSettingsController.writeDelayMs = 0
            GeneralSettingsController.minimizeTarnova = false
            dialog.opened = 0
            control = createTemporaryObject(switchComponent, root)
            verify(control)
        }

        function test_fast_write_shows_no_indicator() {
            var writes = GeneralSettingsController.writeCount
            // The write may land before the click returns; the switch follows the property either way.
            mouseClick(control)
            tryCompare(control, "checked", true)
            compare(GeneralSettingsController.minimizeTarnova, true)
            wait(300)
            verify(!control.handler.loadIndicator.visible)
            compare(GeneralSettingsController.writeCount, writes + 1)
        }

        function test_slow_write_shows_indicator_until_completion() {
            GeneralSettingsController.writeDelayMs = 700
            mouseClick(control)
            wait(100)
            verify(!control.handler.loadIndicator.visible)
            tryCompare(control.handler.loadIndicator, "visible", true, 500)
            verify(!control.checked)
            tryCompare(control, "checked", true, 2000)
            verify(!control.handler.loadIndicator.visible)
        }

        function test_confirmation_dialog_gates_the_write() {
            control.handler.modalRef = dialog
            mouseClick(control)
            compare(dialog.opened, 1)
            wait(300)
            compare(GeneralSettingsController.pendingWrites, 0)
            verify(!control.checked)
            verify(!control.handler.loadIndicator.visible)
            control.handler.handleDialogConfirmation()
            tryCompare(control, "checked", true)
        }

        function test_disabled_switch_shows_off() {
            GeneralSettingsController.minimizeTarnova = true
            verify(control.checked)
            control.enabled = false
            verify(!control.checked)
            control.enabled = true
            verify(control.checked)
        }

        function test_two_clicks_each_ask_the_opposite_of_what_is_shown() {
            GeneralSettingsController.writeDelayMs = 300
            mouseClick(control)
            mouseClick(control)
            compare(GeneralSettingsController.pendingWrites, 2)
            tryCompare(GeneralSettingsController, "pendingWrites", 0, 2000)
            // Both clicks saw "off" and asked for "on".
            compare(GeneralSettingsController.minimizeTarnova, true)
            verify(!control.handler.loadIndicator.visible)
        }

        function test_unknown_property_shows_off_and_never_completes() {
            var fresh = createTemporaryQmlObject(
                        "import QtQuick.Controls.Basic; import tarnova; Switch { property alias handler: h; "
                        + "AsyncChangeHandler { id: h; anchors.fill: parent; controller: GeneralSettingsController; "
                        + "propertyVar: \"noSuchSetting\" } }", root)
            verify(!fresh.checked)
            verify(!fresh.handler.operationCompleted)
        }

        function test_empty_setup_leaves_parent_alone() {
            var plain = createTemporaryObject(unboundSwitch, root)
            plain.checked = true
            plain.handler.controller = GeneralSettingsController
            plain.handler.propertyVar = "minimizeTarnova"
            verify(plain.checked)
        }

        function test_combo_box_writes_its_text_and_follows_the_property() {
            GeneralSettingsController.packetRedirectionMethod = "winpkf"
            var combo = createTemporaryObject(comboComponent, root)
            compare(combo.currentIndex, 1)
            GeneralSettingsController.packetRedirectionMethod = "nfsdk"
            compare(combo.currentIndex, 2)
            // The combo box writes back every text change, the ones the property caused included.
            tryCompare(GeneralSettingsController, "pendingWrites", 0)
            var writes = GeneralSettingsController.writeCount
            combo.currentIndex = 0
            tryCompare(GeneralSettingsController, "packetRedirectionMethod", "auto")
            compare(GeneralSettingsController.writeCount, writes + 1)
            compare(combo.currentIndex, 0)
            verify(!findChild(combo, "AsyncChangeHandler").enabled)
        }

        function test_other_parent_takes_no_clicks() {
            var footer = createTemporaryQmlObject(
                        "import QtQuick; import tarnova; Rectangle { width: 50; height: 50; property alias handler: h; "
                        + "AsyncChangeHandler { id: h; anchors.fill: parent; controller: GeneralSettingsController; "
                        + "propertyVar: \"minimizeTarnova\" } }", root)
            verify(!footer.handler.enabled)
            footer.handler.loadIndicator.visible = true
            verify(footer.handler.loadIndicator.visible)
        }
    }
}
