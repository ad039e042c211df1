import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// The single-line input of forms: a floating label, an optional unit suffix, and a validation (debounced
// while typing, at once when editing finishes or on validateNow()) against a regular expression or the
// required rule, with an orange border and error line while in error.
TextField {
    id: root

    required property string labelText
    property string errorMessage: ""
    property var validatorRegex: null
    property int debounceMs: 400
    property string unity: ""
    property real errorTextWidth: width
    property bool required: false
    property bool valid: false
    property bool error: false
    property color bgDefault: "#191D24"
    property color bgDisabled: "#313741"
    property color bgHover: "#242933"

    readonly property bool labelRaised: activeFocus || text.length > 0
    readonly property alias floatingLabel: floatingLabel
    readonly property alias unityLabel: unityLabel
    readonly property alias errorText: errorText
    readonly property alias errorToolTip: errorToolTip
    readonly property alias hoverHandler: hoverHandler
    readonly property alias errorHover: errorHover
    readonly property alias validateTimer: validateTimer

    signal validationChanged(bool valid)

    function validateNow() {
        var trimmed = root.text.trim()
        if (root.validatorRegex) {
            root.valid = root.validatorRegex.test(trimmed)
            root.error = !root.valid
        } else {
            root.valid = root.required ? trimmed.length > 0 : true
            root.error = root.required && !root.valid
        }
        root.validationChanged(root.valid)
    }

    implicitWidth: 200
    implicitHeight: 48
    topPadding: labelRaised ? 16 : 0
    rightPadding: unityLabel.visible ? unityLabel.width + 24 : 12
    verticalAlignment: TextInput.AlignVCenter
    color: enabled ? "#EBECED" : "#6B7280"
    font.pixelSize: 14
    font.family: "Ubuntu"

    onTextChanged: validateTimer.restart()
    onEditingFinished: validateNow()

    Timer {
        id: validateTimer
        interval: root.debounceMs
        repeat: false
        running: false
        onTriggered: root.validateNow()
    }

    background: Rectangle {
        radius: 6
        color: !root.enabled ? root.bgDisabled : root.activeFocus ? root.bgDefault
                                                  : hoverHandler.hovered ? root.bgHover : root.bgDefault
        border.color: root.error ? "#EB8322" : root.activeFocus ? "#555C68" : "transparent"
        border.width: (root.activeFocus || root.error) ? 1 : 0

        Text {
            id: floatingLabel
            text: root.labelText
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.top: parent.top
            anchors.topMargin: root.labelRaised ? 6 : Math.max(0, (root.height - 14) / 2)
            font.family: "Ubuntu"
            font.pixelSize: root.labelRaised ? 10 : 14
            color: !root.enabled ? "#555C68" : root.activeFocus ? "#9AA3AF"
                                                 : root.text.length > 0 ? "#555C68" : "#6B7280"

            Behavior on anchors.topMargin {
                NumberAnimation { duration: 120 }
            }
            Behavior on font.pixelSize {
                NumberAnimation { duration: 120 }
            }
            Behavior on color {
                ColorAnimation { duration: 120 }
            }
        }

        Text {
            id: unityLabel
            text: root.unity
            visible: root.unity !== ""
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            font.family: "Ubuntu"
            font.pixelSize: 12
            color: root.enabled ? "#9AA3AF" : "#6B7280"
        }

        HoverHandler {
            id: hoverHandler
            cursorShape: root.enabled ? Qt.IBeamCursor : Qt.ArrowCursor
        }
    }

    Text {
        id: errorText
        visible: root.error
        text: root.errorMessage
        color: "#EB8322"
        font.pixelSize: 12
        leftPadding: 0
        x: 0
        anchors.top: parent.bottom
        anchors.topMargin: 4
        width: root.errorTextWidth
        elide: Text.ElideRight
        maximumLineCount: 1

        HoverHandler {
            id: errorHover
        }

        TarnovaToolTip {
            id: errorToolTip
            title: errorText.text
            visible: errorHover.hovered && errorText.truncated
        }
    }
}
