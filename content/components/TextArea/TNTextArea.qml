import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import tarnova

// The multi-line free-text input: grows from baseLines to maxLines lines and then scrolls, cuts text beyond
// maxCharsAllowed, validates debounced like the text field, and can show a frosted copy of what lies behind.
Item {
    id: root

    required property string labelText
    property string errorMessage: ""
    property var validatorRegex: null
    property int debounceMs: 400
    property bool required: false
    property bool valid: false
    property bool error: false
    property Item blurSource: null
    property int baseLines: 3
    property int maxLines: 14
    property int maxCharsAllowed: 2000
    property alias text: textArea.text

    readonly property alias textArea: textArea
    readonly property alias scrollView: scrollView
    readonly property alias errorText: errorText
    readonly property alias blurWrapper: blurWrapper
    readonly property alias metrics: metrics
    readonly property alias hoverHandler: hoverHandler
    readonly property alias validateTimer: validateTimer

    signal validationChanged(bool valid)

    function validateNow() {
        var trimmed = textArea.text.trim()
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
    implicitHeight: scrollView.height + (error ? errorText.implicitHeight + 4 : 0)

    QtObject {
        id: impl
        readonly property color bgDefault: "#191D24"
        readonly property color bgDisabled: "#313741"
        readonly property color bgHover: "#242933"
    }

    Timer {
        id: validateTimer
        interval: root.debounceMs
        repeat: false
        running: false
        onTriggered: root.validateNow()
    }

    FontMetrics {
        id: metrics
        font: textArea.font
    }

    Item {
        id: blurWrapper
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: scrollView.height
        clip: true
        visible: root.blurSource !== null

        ShaderEffectSource {
            id: textAreaBlurSource
            anchors.fill: parent
            visible: false
            sourceItem: root.blurSource
            // Taken where the box stood when the source or the box's size last changed.
            sourceRect: root.blurSource
                        ? Qt.rect(blurWrapper.mapToItem(root.blurSource, 0, 0).x,
                                  blurWrapper.mapToItem(root.blurSource, 0, 0).y,
                                  blurWrapper.width, blurWrapper.height)
                        : Qt.rect(0, 0, 0, 0)
        }

        FastBlur {
            id: blurEffect
            anchors.fill: parent
            source: textAreaBlurSource
            radius: 90
            layer.enabled: true
            layer.effect: OpacityMaskComponent {
                maskSource: textAreaBlurMask
            }

            Rectangle {
                id: textAreaBlurMask
                anchors.fill: parent
                visible: false
                radius: 6
                layer.enabled: true
                layer.smooth: true
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: 6
            color: "#1A191D24"
            border.width: 1
            border.color: "#242933"
        }
    }

    ScrollView {
        id: scrollView
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        clip: true
        height: {
            var h = metrics.height
            var n = textArea.lineCount
            if (n <= root.baseLines)
                return root.baseLines * h + 24
            if (n <= root.maxLines)
                return n * h + 24
            return root.maxLines * h + 24
        }
        ScrollBar.vertical.policy: textArea.lineCount > root.maxLines ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff

        background: Rectangle {
            radius: 6
            color: root.blurSource !== null ? "transparent"
                 : !textArea.enabled ? impl.bgDisabled
                 : textArea.activeFocus ? impl.bgDefault
                 : hoverHandler.hovered ? impl.bgHover : impl.bgDefault
            border.color: root.blurSource !== null ? "transparent"
                        : root.error ? "#EB8322"
                        : textArea.activeFocus ? "#555C68" : "transparent"
            border.width: root.blurSource !== null ? 0 : (textArea.activeFocus || root.error) ? 1 : 0

            HoverHandler {
                id: hoverHandler
                cursorShape: Qt.IBeamCursor
            }
        }

        TextArea {
            id: textArea
            width: scrollView.availableWidth
            wrapMode: TextArea.Wrap
            textFormat: TextEdit.PlainText
            selectByMouse: true
            placeholderText: root.labelText
            placeholderTextColor: "#6B7280"
            font.family: "Ubuntu"
            font.pixelSize: 14
            leftPadding: 12
            rightPadding: 12
            topPadding: 12
            bottomPadding: 12
            background: null
            color: enabled ? "#EBECED" : "#6B7280"

            onTextChanged: {
                if (text.length > root.maxCharsAllowed) {
                    var caret = cursorPosition
                    text = text.substring(0, root.maxCharsAllowed)
                    cursorPosition = Math.min(caret, text.length)
                }
                validateTimer.restart()
            }
        }
    }

    Text {
        id: errorText
        visible: root.error
        text: root.errorMessage
        color: "#EB8322"
        font.pixelSize: 12
        leftPadding: 4
        anchors.top: scrollView.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        width: root.width
        wrapMode: Text.Wrap
    }
}
