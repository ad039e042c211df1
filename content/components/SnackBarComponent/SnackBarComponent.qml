import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// The transient message bar of the main window's bottom-right corner. Its data lives on the main window's
// loader `snackBarComponent`; the bar counts down `autohideTimeoutSec` on a thin bar and then asks the window
// to slide it away.
Rectangle {
    id: rectangleMessage

    property string message: snackBarComponent.message
    property string severity: snackBarComponent.severity
    property string iconSource: snackBarComponent.iconSource
    property string iconColor: snackBarComponent.iconColor
    property string bgColor: snackBarComponent.bgColor
    property string buttonMessage: snackBarComponent.buttonMessage
    property string auxMessage: snackBarComponent.auxMessage
    property int autohideTimeoutSec: snackBarComponent.autohideTimeoutSec
    property bool isMultiInternetContext: snackBarComponent.isMultiInternetContext
    property int rightContentMargin: impl.defaultRightMargin

    signal buttonAction()
    signal buttonClose()

    function startStopTimer() {
        if (visible && autohideTimeoutSec !== 0) {
            timerProgressbar.start()
        } else {
            timerProgressbar.stop()
            progressBar.value = 0
        }
    }

    width: 313
    height: implicitHeight
    implicitHeight: Math.max(contentLayout.implicitHeight + 32, 65)
    radius: 4
    color: "#191D24"
    border.width: 1
    border.color: "transparent"

    Component.onCompleted: startStopTimer()
    onAutohideTimeoutSecChanged: startStopTimer()
    // A new message starts the countdown again; the timer itself keeps running.
    onMessageChanged: progressBar.value = 0

    QtObject {
        id: impl
        readonly property int defaultRightMargin: 8
        readonly property real tolerance: 1e-6
        readonly property color fallbackColor: "#E0E1E2"
        readonly property color mainColor: rectangleMessage.iconColor !== "" ? rectangleMessage.iconColor : fallbackColor
    }

    Timer {
        id: timerProgressbar
        objectName: "timerProgressbar"
        interval: 10
        repeat: true
        running: false
        // The bar compares values fuzzily, so a sum of steps that lands a hair below the end would never be
        // taken as the end (a 13-second bar would stay for ever): the end is checked here with a tolerance.
        onTriggered: {
            if (progressBar.value >= progressBar.to - impl.tolerance)
                return
            progressBar.value += 0.13
            if (progressBar.to > 0 && progressBar.value >= progressBar.to - impl.tolerance)
                main.isSnackBarComponentVisible = false
        }
    }

    Text {
        id: closeMark
        objectName: "closeMark"
        text: "\uf00d"
        color: "#EBECED"
        font.family: main.fontAwesome
        font.pixelSize: 14 * resizeAspectRatio
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            enabled: !main.isTutorialRunning
            onClicked: {
                rectangleMessage.buttonClose()
                rectangleMessage.startStopTimer()
                main.isSnackBarComponentVisible = false
                timerProgressbar.stop()
                progressBar.value = 0
            }
        }
    }

    ColumnLayout {
        id: contentLayout
        anchors.fill: parent
        anchors.leftMargin: 5
        anchors.rightMargin: rectangleMessage.rightContentMargin
        anchors.topMargin: 8
        anchors.bottomMargin: 8

        RowLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                id: snackBarIcon
                objectName: "snackBarIcon"
                visible: rectangleMessage.iconSource !== ""
                text: rectangleMessage.isMultiInternetContext ? "\uf057" : rectangleMessage.iconSource
                color: impl.mainColor
                font.family: main.fontAwesome
                font.pixelSize: 18 * resizeAspectRatio
                font.weight: Font.Black
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                Layout.alignment: rectangleMessage.isMultiInternetContext ? Qt.AlignTop : Qt.AlignVCenter
            }

            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                Layout.fillHeight: true

                Label {
                    id: messageLabel
                    objectName: "messageLabel"
                    text: rectangleMessage.message
                    color: "#E0E1E2"
                    linkColor: color
                    wrapMode: Text.WordWrap
                    font.family: "Ubuntu"
                    font.styleName: "Bold"
                    font.weight: 700
                    font.pixelSize: 14
                    Layout.fillWidth: true
                    Layout.leftMargin: 5
                    Layout.alignment: Qt.AlignLeft
                    onHoveredLinkChanged: linkColor = hoveredLink !== "" ? "#808d82" : color
                    onLinkActivated: (link) => AppController.openUrl(link)

                    MouseArea {
                        id: mouseAreaCreateAccount
                        anchors.fill: parent
                        acceptedButtons: Qt.NoButton
                        hoverEnabled: true
                        visible: rectangleMessage.message.indexOf("http") !== -1
                        cursorShape: messageLabel.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }
                }

                Label {
                    id: labelAuxMessage
                    objectName: "labelAuxMessage"
                    visible: rectangleMessage.auxMessage !== ""
                    text: rectangleMessage.auxMessage
                    color: "#878D97"
                    linkColor: rectangleMessage.isMultiInternetContext ? "#FFFFFF" : color
                    wrapMode: Text.WordWrap
                    font.family: "Ubuntu"
                    font.weight: 400
                    font.pixelSize: 12
                    Layout.fillWidth: true
                    Layout.leftMargin: 5
                    Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                    // The link's own address is never opened here: the multi-internet bar leads to its page, the
                    // sign-in bar lets the pending authenticated-page request go on without signing in.
                    onLinkActivated: {
                        if (rectangleMessage.isMultiInternetContext) {
                            pagesLoader.navigate("views/MultiInternet/MultiInternet", "MultiInternet")
                            main.isSnackBarComponentVisible = false
                        } else {
                            main.timeoutTimer.stop()
                            if (main.xmlHttpRequest)
                                main.xmlHttpRequest.abort()
                        }
                    }

                    HoverHandler {
                        cursorShape: labelAuxMessage.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }
                }
            }

            Button {
                id: actionButton
                objectName: "actionButton"
                visible: rectangleMessage.buttonMessage !== ""
                text: rectangleMessage.buttonMessage
                padding: 10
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
        }
    }

    ProgressBar {
        id: progressBar
        objectName: "progressBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 4
        from: 0
        to: 9 * rectangleMessage.autohideTimeoutSec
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
                color: impl.mainColor
            }
        }
    }
}
