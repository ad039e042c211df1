import QtQuick
import QtQuick.Controls.Basic
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 600
    height: 400

    property real resizeAspectRatio: 1

    FakeMain { id: main }

    // A controller without asyncSetProperty: the switch stays synchronous.
    QtObject {
        id: plainObject
        property bool minimizeTarnova: true
    }

    Component {
        id: plainSwitch
        ToggleSwitch {
            width: 200
            height: 40
            property var changes: []
            onChange: function (action, value) {
                changes = changes.concat([{ action: action, value: value, checked: checked }])
            }
        }
    }

    Component {
        id: asyncSwitch
        ToggleSwitch {
            width: 200
            height: 40
            message: "Minimise on close"
            controller: GeneralSettingsController
            propertyAsyncHandler: "minimizeTarnova"
            confirmationDialogSource: Qt.resolvedUrl("../helpers/FakeModal.qml")
            property int changes: 0
            onChange: changes++
        }
    }

    TestCase {
        name: "ToggleSwitch"
        when: windowShown

        function init() {
            GeneralSettingsController.writeDelayMs = 0
            GeneralSettingsController.minimizeTarnova = false
            main.overlay = false
        }

        function test_defaults_start_on_and_follow_isChecked() {
            var s = createTemporaryObject(plainSwitch, root)
            verify(s.checked)
            verify(!s.isAsync)
            s.isChecked = false
            verify(!s.checked)
            compare(s.text, "Keep me logged in.")
            compare(s.track.width, 36)
            tryCompare(s.knob, "x", 2)
        }

        function test_synchronous_click_flips_and_emits_change_after_flip() {
            var s = createTemporaryObject(plainSwitch, root, { isChecked: false })
            mouseClick(s)
            verify(s.checked)
            compare(s.changes.length, 1)
            compare(s.changes[0].action, "")
            compare(s.changes[0].value, false)
            verify(s.changes[0].checked)
            // The label is part of the control: a click on it toggles too.
            mouseClick(s, 150, 20)
            verify(!s.checked)
            compare(s.changes.length, 2)
        }

        function test_disable_auto_toggle_returns_to_isChecked_and_drops_owner_binding() {
            var s = createTemporaryObject(plainSwitch, root, { isChecked: true, disableAutoToggle: true })
            mouseClick(s)
            verify(s.checked)
            compare(s.changes.length, 1)
            verify(s.changes[0].checked, "handlers see the reverted state")
            mouseClick(s)
            compare(s.changes.length, 2)
            verify(s.checked)
            s.isChecked = false
            verify(!s.checked)
            // An owner binding on checked is gone after a toggle.
            var owner = createTemporaryObject(plainSwitch, root, { disableAutoToggle: true, isChecked: false })
            owner.checked = Qt.binding(function () { return plainObject.minimizeTarnova })
            verify(owner.checked)
            mouseClick(owner)
            verify(!owner.checked)
            plainObject.minimizeTarnova = false
            plainObject.minimizeTarnova = true
            verify(!owner.checked)
            owner.isChecked = true
            verify(owner.checked)
        }

        function test_test_emits_toggled_without_flipping() {
            var s = createTemporaryObject(plainSwitch, root, { isChecked: false })
            s.test()
            verify(!s.checked)
            compare(s.changes.length, 1)
        }

        function test_controller_without_asyncSetProperty_stays_synchronous() {
            var s = createTemporaryObject(plainSwitch, root, { controller: plainObject,
                                              propertyAsyncHandler: "minimizeTarnova", isChecked: false })
            verify(!s.isAsync)
            verify(!s.asyncHandlerToggle.visible)
            mouseClick(s)
            verify(s.checked)
            compare(s.changes.length, 1)
        }

        function test_async_fast_write_shows_no_ring_and_follows_property() {
            var s = createTemporaryObject(asyncSwitch, root)
            verify(s.isAsync)
            verify(!s.checked)
            GeneralSettingsController.writeDelayMs = 150
            mouseClick(s)
            // The click does not flip the switch; the request went out and change was emitted.
            verify(!s.checked)
            compare(s.changes, 1)
            compare(GeneralSettingsController.pendingWrites, 1)
            tryCompare(s, "checked", true, 1000)
            wait(250)
            verify(!s.asyncHandlerToggle.loadIndicator.visible)
            compare(s.track.height, 20)
            verify(s.enabled)
        }

        function test_async_slow_write_shows_ring_after_200ms_until_completion() {
            var s = createTemporaryObject(asyncSwitch, root)
            GeneralSettingsController.writeDelayMs = 600
            mouseClick(s)
            wait(120)
            verify(!s.asyncHandlerToggle.loadIndicator.visible)
            tryCompare(s.asyncHandlerToggle.loadIndicator, "visible", true, 400)
            compare(s.track.height, 0)
            compare(s.knob.height, 0)
            verify(s.label.visible)
            tryCompare(s, "checked", true, 2000)
            verify(!s.asyncHandlerToggle.loadIndicator.visible)
            compare(s.track.height, 20)
            verify(s.enabled)
            // The controller's own change reaches the switch as well.
            GeneralSettingsController.minimizeTarnova = false
            verify(!s.checked)
        }

        function test_async_press_shows_no_pressed_knob() {
            var s = createTemporaryObject(asyncSwitch, root)
            mousePress(s, 10, 20)
            compare(s.knob.color, Qt.color("#ffffff"))
            verify(!s.down)
            mouseRelease(s, 10, 20)
            tryCompare(GeneralSettingsController, "pendingWrites", 0)
        }

        function test_async_keyboard_toggle_goes_through_the_controller() {
            var s = createTemporaryObject(asyncSwitch, root)
            GeneralSettingsController.writeDelayMs = 100
            s.forceActiveFocus()
            verify(s.activeFocus)
            keyClick(Qt.Key_Space)
            compare(s.changes, 1)
            verify(!s.checked)
            compare(s.changes, 1)
            tryCompare(s, "checked", true)
            compare(GeneralSettingsController.minimizeTarnova, true)
        }

        function test_confirmation_cancel_and_confirm() {
            var s = createTemporaryObject(asyncSwitch, root, {
                confirmationMessage: "Restart needed", confirmationHeaderText: "Tweak",
                confirmationRightButtonText: "Apply" })
            var dialog = s.dialogConfirmation
            verify(dialog)
            compare(dialog.width, 500)
            compare(dialog.bodyText, "Restart needed")
            compare(dialog.buttonLeftText, "Cancel")
            compare(dialog.buttonRightText, "Apply")
            compare(dialog.closePolicy, Popup.NoAutoClose)
            var writes = GeneralSettingsController.writeCount
            mouseClick(s)
            tryCompare(dialog, "opened", true)
            verify(main.overlay)
            compare(s.changes, 0)
            // Escape and a press outside do not close it.
            keyClick(Qt.Key_Escape)
            mouseClick(root, 5, 5)
            verify(dialog.visible)
            dialog.leftButtonClicked()
            tryCompare(dialog, "visible", false)
            tryCompare(main, "overlay", false)
            wait(250)
            compare(s.changes, 0)
            compare(GeneralSettingsController.writeCount, writes)
            verify(!s.checked)

            mouseClick(s)
            tryCompare(dialog, "opened", true)
            dialog.rightButtonClicked()
            compare(s.changes, 1)
            compare(GeneralSettingsController.pendingWrites + GeneralSettingsController.writeCount, writes + 1)
            tryCompare(dialog, "visible", false)
            tryCompare(s, "checked", true)
            compare(GeneralSettingsController.writeCount, writes + 1)
        }

        function test_confirmation_without_dialog_writes_nothing() {
            ignoreWarning(new RegExp(".*NoSuchDialog.*"))
            var s = createTemporaryObject(asyncSwitch, root, {
                confirmationMessage: "Sure?", confirmationDialogSource: Qt.resolvedUrl("NoSuchDialog.qml") })
            ignoreWarning("ToggleSwitch: confirmation dialog unavailable, change not requested")
            mouseClick(s)
            wait(250)
            compare(GeneralSettingsController.pendingWrites, 0)
            compare(s.changes, 0)
            verify(!s.checked)
        }

        function test_disabled_switch() {
            var s = createTemporaryObject(asyncSwitch, root)
            GeneralSettingsController.minimizeTarnova = true
            verify(s.checked)
            s.enabled = false
            verify(!s.checked, "a disabled asynchronous switch shows off")
            compare(s.track.color, Qt.color("#555C68"))
            compare(s.knob.color, Qt.color("#878D97"))
            mouseClick(s)
            wait(50)
            compare(GeneralSettingsController.pendingWrites, 0)
            compare(s.changes, 0)
            var p = createTemporaryObject(plainSwitch, root, { enabled: false, isChecked: true })
            compare(p.track.color, Qt.color("#555C68"))
            compare(p.track.border.color, Qt.color("#22EBA3"))
            p.isChecked = false
            compare(p.track.border.color, Qt.color("#313741"))
            mouseClick(p)
            compare(p.changes.length, 0)
        }

        function test_geometry_and_scale() {
            var s = createTemporaryObject(plainSwitch, root, { width: 400, isChecked: true })
            tryCompare(s.knob, "x", 18)
            compare(s.track.width, 36)
            compare(s.font.pixelSize, 14)
            root.resizeAspectRatio = 0.75
            compare(s.font.pixelSize, 12)
            root.resizeAspectRatio = 1
            // An empty message still counts the label's left padding.
            verify(s.implicitWidth >= 36 + s.spacing)
        }
    }
}
