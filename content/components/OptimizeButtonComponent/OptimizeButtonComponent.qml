import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// The call to add a first game while the recent-apps list is empty: a picture panel framed by a ring along
// which a red glow sweeps. A click tells the placing bar (its optimizeClicked, called by name) and then opens
// the games library. The glow's timer runs only while the button is visible.
Button {
    id: optimizeGameButton

    property bool isHomePage: false
    property url backgroundImage: {
        var base = "qrc:/qt/qml/tarnova/content/assets/images/communityServers/"
        if (isHomePage)
            return base + (hovered ? "home_hover.png" : "home.png")
        var compact = main.resizeAspectRatio < 1
        return base + "connections" + (hovered ? "_hover" : "") + (compact ? "_min" : "") + ".png"
    }
    property bool movingGradientAnimation: visible
    property bool hasImageBackground: false

    readonly property alias glowTimer: glowTimer
    readonly property alias gradientStop1: gradientStop1
    readonly property alias gradientStop2: gradientStop2
    readonly property alias gradientStop3: gradientStop3
    readonly property alias buttonBackground: buttonBackground
    readonly property alias backgroundImageElement: backgroundImageElement

    hoverEnabled: true

    onClicked: {
        if (main.isTutorialRunning)
            return
        optimizeClicked()
        pagesLoader.navigate("../content/views/GamesLibrary/GamesLibrary.qml", "GamesLibrary")
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        id: gradientBorder
        radius: 6
        border.color: "transparent"

        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { id: gradientStop1; position: -0.5; color: "transparent" }
            GradientStop { id: gradientStop2; position: -0.5; color: "#F52929" }
            GradientStop { id: gradientStop3; position: 0; color: "transparent" }
        }

        Timer {
            id: glowTimer

            readonly property int fps: 60
            readonly property int duration: 3000
            readonly property real step: interval / duration

            interval: Math.floor(1000 / fps + 0.5)
            repeat: true
            running: optimizeGameButton.movingGradientAnimation

            // Each stop restarts exactly at its start value; with these speeds all three wrap on the same tick.
            onTriggered: {
                gradientStop1.position += 1.5 * step
                if (gradientStop1.position >= 1)
                    gradientStop1.position = -0.5
                gradientStop2.position += 2 * step
                if (gradientStop2.position >= 1.5)
                    gradientStop2.position = -0.5
                gradientStop3.position += 2 * step
                if (gradientStop3.position >= 2)
                    gradientStop3.position = 0
            }
        }
    }

    Rectangle {
        id: buttonBackground
        anchors.centerIn: parent
        width: optimizeGameButton.movingGradientAnimation
               ? optimizeGameButton.width - 4 * gradientBorder.border.width : optimizeGameButton.width
        height: optimizeGameButton.movingGradientAnimation
                ? optimizeGameButton.height - 4 * gradientBorder.border.width : optimizeGameButton.height
        radius: 6
        color: optimizeGameButton.hovered ? "#111317" : "#242933"
        border.color: optimizeGameButton.hovered ? "#111317" : "#242933"
        border.width: 1

        Image {
            id: backgroundImageElement
            anchors.fill: parent
            anchors.margins: buttonBackground.border.width
            source: optimizeGameButton.backgroundImage
            fillMode: Image.PreserveAspectCrop
            opacity: optimizeGameButton.hovered ? 0.9 : 1
            layer.enabled: true
            layer.effect: OpacityMaskComponent {
                maskSource: mask
            }
        }

        Rectangle {
            id: mask
            anchors.fill: backgroundImageElement
            radius: 6
            visible: false
            layer.enabled: true
            layer.smooth: enabled
        }

        RowLayout {
            anchors.fill: parent
            spacing: 0

            Text {
                id: rocketIcon
                text: "\ue027"
                font.family: main.fontAwesome
                font.pixelSize: 26
                color: "#555C68"
                Layout.alignment: Qt.AlignVCenter
                Layout.leftMargin: 24
            }

            ColumnLayout {
                spacing: 8
                Layout.leftMargin: 16
                Layout.preferredWidth: parent.width - rocketIcon.width
                Layout.alignment: Qt.AlignVCenter

                Text {
                    text: qsTr("Ready to optimize?")
                    font.pixelSize: 16
                    font.weight: 600
                    color: "#EBECED"
                }

                Text {
                    text: qsTr("Add a game or app and ensure the best connection route.")
                    font.pixelSize: 14
                    color: "#878D97"
                }
            }

            Rectangle {
                id: addButton
                color: "transparent"
                radius: 4
                Layout.preferredWidth: addButtonText.contentWidth + addButtonIcon.contentWidth + 40
                Layout.preferredHeight: 40
                Layout.rightMargin: 24

                RowLayout {
                    id: addButtonRowLayout
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    spacing: 8

                    Text {
                        id: addButtonIcon
                        text: "+"
                        font.family: main.fontAwesome
                        font.weight: 700
                        font.pixelSize: 16
                        color: "#EBECED"
                        Layout.alignment: Qt.AlignCenter
                    }

                    Text {
                        id: addButtonText
                        text: qsTr("Add")
                        font.family: "Ubuntu"
                        font.weight: 700
                        font.pixelSize: 16
                        color: "#EBECED"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        Layout.alignment: Qt.AlignCenter
                    }
                }
            }
        }
    }
}
