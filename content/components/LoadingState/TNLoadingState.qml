import QtQuick
import QtQuick.Layouts
import tarnova

// The placeholder of a panel whose content is being produced: an opaque surface over the whole parent with the
// spinner, a title and an optional subtitle in its centre. Pointer events pass through to what lies beneath.
Item {
    id: loadingState

    required property string titleText
    property string subtitleText: ""
    property bool running: true

    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        color: "#0F1114"
    }

    ColumnLayout {
        objectName: "column"
        anchors.centerIn: parent
        spacing: 12

        TNSpinner {
            objectName: "spinner"
            running: loadingState.running
            Layout.alignment: Qt.AlignHCenter
        }

        Text {
            objectName: "title"
            text: loadingState.titleText
            color: "#EBECED"
            font.pixelSize: 16
            font.weight: 600
            horizontalAlignment: Text.AlignHCenter
            Layout.alignment: Qt.AlignHCenter
        }

        Text {
            objectName: "subtitle"
            text: loadingState.subtitleText
            visible: loadingState.subtitleText.length > 0
            color: "#878D97"
            font.pixelSize: 13
            font.weight: 400
            horizontalAlignment: Text.AlignHCenter
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
