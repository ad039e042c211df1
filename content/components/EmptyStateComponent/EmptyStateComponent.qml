import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import tarnova

// The placeholder block where a list, search or feature has nothing to show: glyph in a circle or picture,
// title, wrapped message and a secondary line. A click on any link of the texts is reported by one signal.
ColumnLayout {
    id: emptyStateComponent

    property string iconSource: ""
    property string imageSource: ""
    required property string noResultText
    required property string textNotFound
    property string auxTextNotFound: ""
    property bool isCustomFont: false

    signal linkActivatedAction()

    spacing: 0
    implicitWidth: parent ? parent.width : 0

    Rectangle {
        objectName: "iconCircle"
        color: "transparent"
        border.width: 1
        border.color: "#313741"
        radius: 32
        visible: emptyStateComponent.iconSource !== ""
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40
        Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
        Layout.topMargin: 15 * resizeAspectRatio

        Text {
            objectName: "glyph"
            anchors.centerIn: parent
            text: emptyStateComponent.iconSource
            color: "#EBECED"
            font.family: emptyStateComponent.isCustomFont ? main.fontAwesomeCustomTarnova : main.fontAwesome
            font.pixelSize: 13 * resizeAspectRatio
            visible: emptyStateComponent.iconSource !== ""
        }
    }

    Image {
        objectName: "picture"
        source: emptyStateComponent.imageSource
        visible: emptyStateComponent.imageSource !== ""
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40
        Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
        Layout.topMargin: 15 * resizeAspectRatio
    }

    Text {
        objectName: "title"
        text: emptyStateComponent.noResultText
        color: "#EBECED"
        font.weight: 600
        font.pixelSize: Math.max(16 * resizeAspectRatio, 14)
        Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
        Layout.topMargin: 10
        Layout.preferredHeight: 16
    }

    RowLayout {
        Layout.topMargin: 5
        Layout.preferredWidth: emptyStateComponent.width
        Layout.alignment: Qt.AlignTop

        Text {
            id: message
            objectName: "message"
            text: emptyStateComponent.textNotFound
            color: "#878D97"
            font.weight: 400
            font.pixelSize: Math.max(14 * resizeAspectRatio, 12)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            linkColor: hoveredLink !== "" ? "#EC4046" : "#ffffff"
            Layout.fillWidth: true
            Layout.rightMargin: 10
            onLinkActivated: emptyStateComponent.linkActivatedAction()

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                cursorShape: message.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
            }
        }
    }

    Text {
        id: auxText
        objectName: "auxText"
        text: emptyStateComponent.auxTextNotFound
        color: "#878D97"
        font.weight: 400
        font.pixelSize: Math.max(12 * resizeAspectRatio, 11)
        horizontalAlignment: Text.AlignHCenter
        linkColor: hoveredLink !== "" ? "#EC4046" : "#ffffff"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 9
        Layout.bottomMargin: 3
        Layout.preferredHeight: 26
        onLinkActivated: emptyStateComponent.linkActivatedAction()

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: auxText.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
