import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Dialogs
import QtQuick.Controls.Basic.impl
import tarnova

// The persistent toast: it stays until its owner removes it. The button and the close cross only report.
Rectangle {
    id: rectangleMessage

    property string message: toastMessage.message
    property string auxMessage: toastMessage.auxMessage
    property string buttonMessage: toastMessage.buttonMessage
    property string iconSource: toastMessage.iconSource
    property bool isNoInternetToast: false
    property string borderColor: "transparent"
    property string iconColor: "#EBECED"

    signal buttonAction()
    signal buttonClose()

    color: "#621010"
    radius: 4
    border.width: 1
    border.color: borderColor
    implicitHeight: resizeAspectRatio < 1 ? 92 : 108

    RowLayout {
        id: rowLayout
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 24

        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Layout.leftMargin: icon.width + 22

            Label {
                id: messageLabel
                objectName: "messageLabel"
                text: rectangleMessage.message
                color: "#FFFFFF"
                font.family: "Ubuntu"
                font.pixelSize: 16
                font.weight: 600
                font.styleName: "Bold"
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.topMargin: 12
                linkColor: color
                onHoveredLinkChanged: linkColor = hoveredLink !== "" ? "#808d82" : color

                Text {
                    id: icon
                    objectName: "icon"
                    text: rectangleMessage.iconSource
                    visible: rectangleMessage.iconSource !== ""
                    color: rectangleMessage.iconColor
                    font.family: main.fontAwesome
                    font.pixelSize: 16
                    anchors.right: parent.left
                    anchors.rightMargin: 16
                    anchors.top: parent.top
                    anchors.topMargin: 2
                }

                MouseArea {
                    anchors.fill: parent
                    visible: rectangleMessage.message.indexOf("http") !== -1
                    hoverEnabled: true
                    acceptedButtons: Qt.NoButton
                    cursorShape: messageLabel.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }

            Label {
                id: auxMessageLabel
                objectName: "auxMessageLabel"
                text: rectangleMessage.auxMessage
                color: "#878D97"
                font.family: "Ubuntu"
                font.pixelSize: 14
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.bottomMargin: 12
            }
        }

        Button {
            id: buttonAction
            objectName: "buttonAction"
            text: rectangleMessage.buttonMessage
            // The no-internet toast's button leads to the help page, so it is pointless while that page shows.
            visible: rectangleMessage.buttonMessage !== ""
                     && !(rectangleMessage.isNoInternetToast && pagesLoader.currentPage === "Help")
            padding: 10
            Layout.preferredHeight: 44
            Layout.rightMargin: 10
            font.family: "Ubuntu"
            font.bold: true
            font.pointSize: 10
            palette.buttonText: "#FFFFFF"
            background: Rectangle {
                color: rectangleMessage.color
                radius: 4
                border.width: 1
                border.color: "#FFFFFF"
            }
            onClicked: rectangleMessage.buttonAction()

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }

        Rectangle {
            id: separator
            objectName: "separator"
            visible: buttonAction.visible && !rectangleMessage.isNoInternetToast
            color: "#313741"
            Layout.preferredWidth: 1
            Layout.preferredHeight: 0.7 * buttonAction.height
            Layout.alignment: Qt.AlignVCenter
        }

        Text {
            id: closeCross
            objectName: "closeCross"
            visible: !rectangleMessage.isNoInternetToast
            text: "\uf00d"
            color: "#EBECED"
            font.family: main.fontAwesome
            font.pixelSize: 22
            Layout.rightMargin: 15
            Layout.alignment: Qt.AlignVCenter

            MouseArea {
                anchors.fill: parent
                enabled: !main.isTutorialRunning
                cursorShape: Qt.PointingHandCursor
                onClicked: rectangleMessage.buttonClose()
            }
        }
    }
}
