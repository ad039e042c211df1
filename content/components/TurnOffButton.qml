import QtQuick
import QtQuick.Controls.Basic

// The pill with which a feature page switches its feature off: "Turn off" and the power glyph.
Button {
    id: root

    readonly property alias hoverHandler: turnOffButtonHandler

    padding: 12

    contentItem: Row {
        anchors.centerIn: parent
        spacing: 12

        Text {
            text: qsTr("Turn off")
            color: "#EBECED"
            font.pixelSize: 12
            font.weight: 600
            anchors.verticalCenter: parent.verticalCenter
        }

        Label {
            text: "\uf011"
            font.family: main.fontAwesome
            font.pixelSize: 15
            color: "#EBECED"
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        radius: height / 2
        border.width: 2
        border.color: "#3B3B3B"
        // Darker at the top: the reverse of the round power button.
        gradient: Gradient {
            GradientStop {
                position: 0
                color: turnOffButtonHandler.hovered ? "#292929" : "#242424"
            }
            GradientStop {
                position: 1
                color: turnOffButtonHandler.hovered ? "#393939" : "#2d2d2d"
            }
        }
    }

    HoverHandler {
        id: turnOffButtonHandler
        cursorShape: Qt.PointingHandCursor
    }
}
