import QtQuick
import QtQuick.Layouts
import tarnova

// A screen in the page frame at the large scale, with the window's dimming cover and a modal dialog opened over
// it by its owner, as the main window shows them; for the screenshot test and ui_snapshot.
Item {
    id: window
    width: 1440
    height: 810

    property real resizeAspectRatio: main.resizeAspectRatio
    property alias page: page
    property alias dialog: dialog
    property alias accentCard: accentCard
    property alias cover: cover

    FakeMain { id: main }
    FakePagesLoader { id: pagesLoader }

    Rectangle {
        anchors.fill: parent
        color: "#0B0C0F"
    }

    Tarnova_Page {
        id: page
        title: "Library"
        headerImage: "Library.png"
        newFeature: true
        headerButtons: Rectangle {
            anchors.right: parent ? parent.right : undefined
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            width: 140
            height: 40
            radius: 4
            color: "#242933"
            Text { anchors.centerIn: parent; text: "Request a game"; color: "#EBECED"; font.family: "Ubuntu" }
        }

        content: GridLayout {
            width: parent.width
            columns: 4
            columnSpacing: 16
            rowSpacing: 16

            Rectangle {
                id: accentCard
                Layout.fillWidth: true
                Layout.preferredHeight: 220
                radius: 4
                color: "#F52929"
            }
            Repeater {
                model: 7
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 220
                    radius: 4
                    color: "#191D24"
                    Text {
                        anchors.centerIn: parent
                        text: "Game " + (index + 2)
                        color: "#EBECED"
                        font.family: "Ubuntu"
                        font.pixelSize: 16
                    }
                }
            }
        }
    }

    // The main window's cover while main.overlay is up.
    Loader {
        id: cover
        anchors.fill: parent
        z: LayersManager.coverZ
        active: main.overlay
        sourceComponent: Rectangle {
            color: "#0B0C0F"
            opacity: 0.7
            radius: main.radiusWindow
            MouseArea {
                anchors.fill: parent
                anchors.margins: 3
                acceptedButtons: Qt.AllButtons
                onWheel: function (wheel) { wheel.accepted = true }
            }
        }
    }

    ModalComponent {
        id: dialog
        headerText: "Log out"
        bodyText: "Do you really want to log out of Tarnova?"
        subBodyText: "Your optimised connections stop until you sign in again."
        buttonLeftText: "Cancel"
        buttonRightText: "Log out"
        isCloseButtonVisible: true
        onOpenedChanged: main.overlay = opened
        onLeftButtonClicked: close()
    }
}
