import QtQuick
import tarnova

// Minimise and close of the frameless main window; each click acts on the window first and is then reported
// to usage analytics.
Row {
    id: actionButtons

    spacing: 25

    Text {
        id: minimizeIcon
        objectName: "minimizeIcon"
        text: "\uf2d1"
        color: "#EBECED"
        font.family: main.fontAwesome
        font.pixelSize: Math.max(20 * resizeAspectRatio, 16)

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                main.showMinimized()
                AppController.track("topbar_minimize_client")
            }
        }
    }

    Text {
        id: closeIcon
        objectName: "closeIcon"
        text: "\uf00d"
        color: "#EBECED"
        font.family: main.fontAwesome
        font.pixelSize: Math.max(30 * resizeAspectRatio, 24)

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                main.close()
                AppController.track("topbar_close_client")
            }
        }
    }
}
