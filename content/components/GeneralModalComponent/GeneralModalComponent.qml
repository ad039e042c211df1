import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// A notice with an illustration, a headline, a coloured secondary text, one action and a close glyph. Both
// clicks only emit; opening and closing are the creator's.
Dialog {
    id: generalModalComponent

    required property string image
    required property string mainText
    required property string secondaryText
    required property string secondaryColor
    required property string buttonText

    readonly property alias illustration: illustration
    readonly property alias actionButton: buttonFinishTutorial
    readonly property alias closeGlyph: closeGlyph
    readonly property alias secondaryLabel: secondaryLabel

    signal buttonAction()
    signal closeAction()

    modal: false
    width: 371 * resizeAspectRatio
    height: 450 * resizeAspectRatio
    anchors.centerIn: parent

    background: Rectangle {
        color: "#111317"
        border.color: "#191D24"
        radius: 8 * resizeAspectRatio

        ColumnLayout {
            anchors.fill: parent
            spacing: 10 * resizeAspectRatio

            Image {
                id: illustration
                source: "../../assets/images/" + generalModalComponent.image
                fillMode: Image.PreserveAspectCrop
                Layout.fillWidth: true
                Layout.preferredHeight: 250 * resizeAspectRatio
            }

            Rectangle {
                color: "#111317"
                radius: 4 * resizeAspectRatio
                Layout.fillWidth: true
                Layout.fillHeight: true

                ColumnLayout {
                    anchors.fill: parent
                    spacing: 10 * resizeAspectRatio

                    Label {
                        text: generalModalComponent.mainText
                        color: "white"
                        font.family: "Ubuntu"
                        font.pixelSize: 20
                        font.weight: 500
                        wrapMode: Text.Wrap
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: parent.width
                    }

                    Label {
                        id: secondaryLabel
                        text: generalModalComponent.secondaryText
                        color: generalModalComponent.secondaryColor
                        font.family: "Ubuntu"
                        font.pixelSize: 14 * resizeAspectRatio
                        font.weight: 400
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        lineHeight: 1.5 * resizeAspectRatio
                        Layout.preferredWidth: 210 * resizeAspectRatio
                        Layout.preferredHeight: 34 * resizeAspectRatio
                        Layout.alignment: Qt.AlignHCenter
                    }

                    Button {
                        id: buttonFinishTutorial
                        Layout.preferredHeight: 35 * resizeAspectRatio
                        Layout.bottomMargin: 24 * resizeAspectRatio
                        Layout.alignment: Qt.AlignHCenter
                        onClicked: generalModalComponent.buttonAction()

                        background: Rectangle {
                            id: buttonRectangleFinishTutorial
                            color: "#C42121"
                            radius: 4
                        }
                        contentItem: Text {
                            text: generalModalComponent.buttonText
                            color: "#FFFFFF"
                            font.family: "Ubuntu"
                            font.weight: 600
                            font.pixelSize: 14 * resizeAspectRatio
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            anchors.verticalCenter: buttonRectangleFinishTutorial.verticalCenter
                        }

                        HoverHandler {
                            id: mouseApply
                            acceptedDevices: PointerDevice.Mouse
                            cursorShape: Qt.PointingHandCursor
                        }
                    }
                }
            }
        }
    }

    Text {
        id: closeGlyph
        width: 40
        height: 40
        color: "#EBECED"
        text: "\uf00d"
        font.family: main.fontAwesome
        font.pixelSize: 20 * resizeAspectRatio
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 10 * resizeAspectRatio
        anchors.rightMargin: 10 * resizeAspectRatio

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: generalModalComponent.closeAction()
        }
    }
}
