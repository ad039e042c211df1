import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Dialogs
import QtQuick.Controls.Basic.impl
import tarnova

// The toast that removes itself: it counts its time-out down on a thin bar, then tells the main window it is
// gone and fades out over a second. The close cross hides it at once; the button only reports the click.
Rectangle {
    id: rectangleMessage

    property string message: toastMessageAutoHide.message
    property string auxMessage: toastMessageAutoHide.auxMessage
    property string severity: toastMessageAutoHide.severity
    property string iconSource: toastMessageAutoHide.iconSource
    property string buttonMessage: toastMessageAutoHide.buttonMessage
    property int autohideTimeoutSec: toastMessageAutoHide.autohideTimeoutSec
    property string borderColor: "transparent"
    property string iconColor: "#EBECED"

    signal buttonAction()
    signal buttonClose()

    function startStopTimer() {
        if (visible && autohideTimeoutSec !== 0) {
            timerToast.start()
            timerProgressbar.start()
        } else {
            timerToast.stop()
            timerProgressbar.stop()
            progressBar.value = 0
        }
    }

    color: "#621010"
    radius: 4
    border.width: 1
    border.color: borderColor
    width: (parent ? parent.width - 70 : 0) * resizeAspectRatio
    height: 84 * resizeAspectRatio
    visible: !isTutorialRunning

    Component.onCompleted: startStopTimer()
    onAutohideTimeoutSecChanged: startStopTimer()

    // Takes the presses that nothing on the toast takes, so they do not fall through to what lies beneath.
    MouseArea {
        anchors.fill: parent
    }

    NumberAnimation {
        id: fadeOutAnimation
        target: rectangleMessage
        property: "opacity"
        to: 0
        duration: 1000
        easing.type: Easing.InOutQuad
        onFinished: rectangleMessage.visible = false
    }

    Timer {
        id: timerToast
        objectName: "timerToast"
        interval: rectangleMessage.autohideTimeoutSec * 1000
        repeat: false
        triggeredOnStart: false
        onTriggered: {
            main.isToastAutoHideVisible = false
            timerToast.stop()
            fadeOutAnimation.start()
        }
    }

    Timer {
        id: timerProgressbar
        objectName: "timerProgressbar"
        interval: 20
        repeat: true
        // The bar compares values fuzzily: the sum of steps stops a hair below the end, which counts as full.
        onTriggered: {
            if (progressBar.value >= progressBar.to - 1e-6)
                progressBar.value = 1
            else
                progressBar.value += 0.18
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 10 * resizeAspectRatio

        Text {
            id: glyph
            objectName: "glyph"
            text: rectangleMessage.iconSource
            visible: rectangleMessage.iconSource !== ""
            color: rectangleMessage.iconColor
            font.family: main.fontAwesome
            font.pixelSize: Math.max(18 * resizeAspectRatio, 15)
            Layout.bottomMargin: 5
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 15 * resizeAspectRatio
            Layout.alignment: Qt.AlignLeft
            Layout.bottomMargin: 5 * resizeAspectRatio

            Label {
                id: messageLabel
                objectName: "messageLabel"
                text: rectangleMessage.message
                color: "#FFFFFF"
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                font.family: "Ubuntu"
                font.styleName: "Bold"
                font.weight: 500
                font.pixelSize: Math.max(18 * resizeAspectRatio, 15)
                linkColor: color
                onHoveredLinkChanged: linkColor = hoveredLink !== "" ? "#808d82" : color
                onLinkActivated: (link) => AppController.openUrl(link)

                MouseArea {
                    id: mouseAreaCreateAccount
                    objectName: "mouseAreaCreateAccount"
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
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                font.family: "Ubuntu"
                font.pixelSize: Math.max(14 * resizeAspectRatio, 12)
            }
        }

        Button {
            id: actionButton
            objectName: "actionButton"
            text: rectangleMessage.buttonMessage
            visible: rectangleMessage.buttonMessage !== ""
            padding: 10
            font.family: "Ubuntu"
            font.bold: true
            font.pointSize: Math.max(10 * resizeAspectRatio, 9)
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

        Text {
            id: closeCross
            objectName: "closeCross"
            text: "\uf00d"
            color: "#EBECED"
            font.family: main.fontAwesome
            font.pixelSize: Math.max(22 * resizeAspectRatio, 18)
            Layout.rightMargin: 15
            Layout.bottomMargin: 5

            MouseArea {
                anchors.fill: parent
                enabled: !main.isTutorialRunning
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    rectangleMessage.buttonClose()
                    rectangleMessage.visible = false
                    timerToast.stop()
                    timerProgressbar.stop()
                    progressBar.value = 0
                }
            }
        }
    }

    ProgressBar {
        id: progressBar
        objectName: "progressBar"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        height: 4
        width: rectangleMessage.width
        from: 0
        to: rectangleMessage.autohideTimeoutSec * 9
        value: 0
        visible: rectangleMessage.autohideTimeoutSec !== 0

        background: Rectangle {
            color: "transparent"
            radius: 6
            implicitWidth: progressBar.width
            implicitHeight: progressBar.height
        }
        contentItem: Item {
            Rectangle {
                radius: 6
                implicitHeight: progressBar.height
                height: progressBar.height
                width: progressBar.visualPosition * progressBar.width
                color: rectangleMessage.severity === "success" ? "#22EBA3"
                     : rectangleMessage.severity === "info" ? "#E0E1E2" : "#FF243D"
            }
        }
    }
}
