import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import tarnova

// The on/off switch. Synchronous: it flips and emits `change`; with disableAutoToggle it flips back at once and
// shows only `isChecked`. Asynchronous (a controller with asyncSetProperty): the change handler laid over it
// asks the controller for the opposite of what is shown, optionally after a confirmation dialog, and the
// switch shows the controller's property.
Switch {
    id: control

    property string message: ""
    property var controller
    property bool isChecked: true
    property string propertyAsyncHandler: ""
    property bool isAsync: control.controller !== undefined && control.controller !== null
                           && control.controller.asyncSetProperty !== undefined
                           && control.controller.asyncSetProperty !== null
    property bool disableAutoToggle: false
    property string confirmationMessage: ""
    property string confirmationSubMessage: ""
    property string confirmationHeaderText: ""
    property string confirmationRightButtonText: ""
    // Where the confirmation dialog comes from: the module's modal dialog.
    property url confirmationDialogSource: "../ModalComponent/ModalComponent.qml"

    readonly property alias asyncHandlerToggle: asyncHandlerToggle
    readonly property alias dialogConfirmation: dialogLoader.item
    readonly property alias track: track
    readonly property alias knob: knob
    readonly property alias label: label

    signal change(string action, bool value)

    // Emits toggled as a user's toggle would, without flipping `checked` first.
    function test() {
        control.toggled()
    }

    checked: isChecked
    text: qsTr("Keep me logged in.")
    font.weight: 600
    font.pixelSize: Math.max(14 * resizeAspectRatio, 12)

    onToggled: {
        if (control.disableAutoToggle)
            control.checked = control.isChecked
        if (!control.isAsync)
            control.change("", false)
    }

    onIsCheckedChanged: {
        if (control.disableAutoToggle)
            control.checked = control.isChecked
    }

    // The change handler takes only the pointer. A keyboard toggle of an asynchronous switch goes through it
    // like a click, so the controller stays the one source of the shown state.
    Keys.onPressed: function (event) {
        if (control.isAsync && event.key === Qt.Key_Space) {
            event.accepted = true
            if (!event.isAutoRepeat)
                asyncHandlerToggle.clicked(null)
        }
    }
    Keys.onReleased: function (event) {
        if (control.isAsync && event.key === Qt.Key_Space)
            event.accepted = true
    }

    indicator: Rectangle {
        id: track
        implicitWidth: 36
        implicitHeight: 20
        width: 36
        height: asyncHandlerToggle.loadIndicator.visible ? 0 : 20
        y: control.height / 2 - height / 2
        radius: 13
        color: !control.enabled ? "#555C68" : control.checked ? "#22EBA3" : "#242933"
        border.width: 1
        border.color: control.checked ? "#22EBA3" : "#313741"

        Rectangle {
            id: knob
            width: 16
            height: asyncHandlerToggle.loadIndicator.visible ? 0 : 16
            radius: height
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 2 : 2
            color: !control.enabled ? "#878D97" : control.down ? "#cccccc" : "#ffffff"

            Behavior on x {
                NumberAnimation { duration: 50; easing.type: Easing.Linear }
            }
        }

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }
    }

    contentItem: Text {
        id: label
        text: control.message
        font: control.font
        color: "#ffffff"
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
    }

    AsyncChangeHandler {
        id: asyncHandlerToggle
        visible: control.isAsync
        anchors.fill: parent
        // Only an asynchronous switch hands its `checked` to the controller's property.
        controller: control.isAsync ? control.controller : null
        propertyVar: control.propertyAsyncHandler
        modalRef: control.confirmationMessage !== ""
                  ? (dialogLoader.item ? dialogLoader.item : unavailableDialog) : null
        onClicked: {
            if (control.confirmationMessage === "")
                control.change("", false)
        }
    }

    // Stands in for a dialog that could not be loaded: a change that asks for confirmation is never written
    // without one.
    QtObject {
        id: unavailableDialog
        function open() {
            console.warn("ToggleSwitch: confirmation dialog unavailable, change not requested")
        }
    }

    Loader {
        id: dialogLoader
        active: control.confirmationMessage !== ""
        source: control.confirmationDialogSource
        onLoaded: {
            var dialog = item
            dialog.headerText = Qt.binding(function () { return control.confirmationHeaderText })
            dialog.width = 500
            dialog.bodyText = Qt.binding(function () { return control.confirmationMessage })
            dialog.subBodyText = Qt.binding(function () { return control.confirmationSubMessage })
            dialog.buttonLeftText = qsTr("Cancel")
            dialog.buttonRightText = Qt.binding(function () { return control.confirmationRightButtonText })
            dialog.isLeftButtonFocused = false
            dialog.focus = true
            dialog.closePolicy = Popup.NoAutoClose
        }
    }

    Connections {
        target: dialogLoader.item
        ignoreUnknownSignals: true

        function onLeftButtonClicked() {
            dialogLoader.item.close()
        }

        function onRightButtonClicked() {
            asyncHandlerToggle.handleDialogConfirmation()
            control.change("", false)
            dialogLoader.item.close()
        }

        function onOpenedChanged() {
            main.overlay = dialogLoader.item.opened
        }
    }
}
