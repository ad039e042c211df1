import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Dialogs
import tarnova

// The full-window overlay of a long operation: the turning ring, or a green check once it is completed, above
// a status line and a progress line. Only close() (or destroying it) takes it away.
Dialog {
    id: dialog

    property string statusText: ""
    property string statusProgress: ""
    property bool isCompleted: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    implicitWidth: parent ? parent.width : 0
    implicitHeight: parent ? parent.height : 0
    closePolicy: Popup.NoAutoClose
    modal: false

    background: Rectangle {
        color: "transparent"
    }

    ColumnLayout {
        anchors.centerIn: parent

        Rectangle {
            id: recCompleted
            objectName: "recCompleted"
            width: 80
            height: width
            radius: width
            color: "#22EBA3"
            Layout.preferredWidth: 80
            Layout.preferredHeight: 80
            Layout.alignment: Qt.AlignHCenter
            visible: dialog.isCompleted

            Text {
                objectName: "checkGlyph"
                anchors.centerIn: parent
                text: "\uf00c"
                color: "#000000"
                font.family: main.fontAwesome
                font.pixelSize: 22 * resizeAspectRatio
            }
        }

        LoadComponent {
            id: loadIndicator
            objectName: "loadIndicator"
            imageWidth: 60
            imageHeight: 60
            visible: !dialog.isCompleted
        }

        Label {
            objectName: "statusLabel"
            text: dialog.statusText
            color: "#ffffff"
            font.family: "Ubuntu"
            font.bold: true
            font.pixelSize: 18
            wrapMode: Text.WordWrap
            Layout.topMargin: 20
        }

        Label {
            objectName: "progressLabel"
            text: dialog.statusProgress
            color: "#555C68"
            font.family: "Ubuntu"
            font.pixelSize: 16
            wrapMode: Text.WordWrap
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
