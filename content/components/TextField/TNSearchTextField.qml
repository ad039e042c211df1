import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The search box: magnifying glass, input, and a cross that empties it while there is text. Users follow the
// change of `text`, which fires on every keystroke. The hint is drawn here and hides while editing.
Item {
    id: root

    property string placeholderText: ""
    property alias text: textField.text

    readonly property alias textField: textField
    readonly property alias deleteIcon: deleteIcon
    readonly property alias icon: icon
    readonly property alias background: background
    readonly property alias bodyMs: bodyMs
    readonly property alias hint: hint
    readonly property alias deleteButtonHover: deleteButtonHover

    implicitWidth: 320
    implicitHeight: 44

    QtObject {
        id: impl

        readonly property color borderColorFocused: "#555C68"
        readonly property color placeholderTextColor: "#555C68"
        readonly property color backgroundColorDefault: "#191D24"
        readonly property color backgroundColorHovered: "#242933"
        readonly property color backgroundColorFocused: "#191D24"
        readonly property color textColorActive: "#EBECED"
        readonly property bool deleteIconVisible: root.text !== ""
        readonly property bool editingActive: textField.activeFocus
    }

    Rectangle {
        id: background
        anchors.fill: parent
        radius: 4
        color: impl.editingActive ? impl.backgroundColorFocused
                                  : bodyMs.containsMouse ? impl.backgroundColorHovered : impl.backgroundColorDefault
        border.width: 1
        border.color: impl.editingActive ? impl.borderColorFocused : "transparent"
    }

    MouseArea {
        id: bodyMs
        anchors.fill: parent
        hoverEnabled: true
        onClicked: textField.forceActiveFocus()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.preferredWidth: 16
        }

        Item {
            id: icon
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignVCenter

            Image {
                anchors.centerIn: parent
                source: "qrc:/qt/qml/tarnova/content/assets/images/icons/search.svg"
            }
        }

        Item {
            Layout.preferredWidth: 8
        }

        TextField {
            id: textField
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            background: null
            color: impl.textColorActive
            hoverEnabled: false
            selectByMouse: false
            placeholderText: ""
            activeFocusOnPress: true
            leftPadding: 0
            rightPadding: 0
            leftInset: 0
            rightInset: 0
            font.family: "Ubuntu"
            font.pixelSize: 14
            font.weight: 400

            Keys.onEscapePressed: function (event) {
                root.forceActiveFocus()
                event.accepted = true
            }

            Text {
                id: hint
                x: 0
                anchors.verticalCenter: parent.verticalCenter
                visible: !impl.editingActive && root.text === ""
                text: root.placeholderText
                font.family: "Ubuntu"
                font.pixelSize: 14
                font.weight: 400
                color: impl.placeholderTextColor
            }
        }

        Item {
            Layout.preferredWidth: 8
            visible: impl.deleteIconVisible
        }

        Button {
            id: deleteIcon
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignVCenter
            visible: impl.deleteIconVisible
            background: null
            padding: 0
            hoverEnabled: false
            text: ""
            icon.source: "qrc:/qt/qml/tarnova/content/assets/images/icons/xmark.svg"
            icon.width: 10
            icon.height: 10
            icon.color: deleteButtonHover.hovered ? impl.textColorActive : "#878D97"
            onClicked: textField.clear()

            HoverHandler {
                id: deleteButtonHover
                cursorShape: Qt.PointingHandCursor
            }
        }

        Item {
            Layout.preferredWidth: 16
        }
    }
}
