import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// Waits while the user signs in with an outside identity provider in the browser. Only "Cancel" (which stops
// the browser flow first) or the sign-in screen closes it; Escape and clicks outside do not.
Dialog {
    id: loadingDialog

    property string serviceName: ""

    readonly property alias labelCancel: labelCancel
    readonly property alias mouseAreaCancel: mouseAreaCancel
    readonly property alias spinner: spinner
    readonly property alias titleLabel: titleLabel

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 511
    height: 248
    closePolicy: Popup.NoAutoClose
    focus: true

    background: Rectangle {
        radius: 6
        color: "#111317"
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8

        TNSpinner {
            id: spinner
            running: visible
            Layout.topMargin: 10
            Layout.bottomMargin: 20
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
        }

        Label {
            id: titleLabel
            text: qsTr("Connecting your %1 account...").arg(loadingDialog.serviceName)
            color: "#EBECED"
            font.weight: 600
            font.pixelSize: 18
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        Label {
            text: qsTr("Please continue on your browser to login.")
            color: "#878D97"
            font.pixelSize: 16
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        RowLayout {
            Layout.topMargin: 16
            Layout.alignment: Qt.AlignHCenter

            Label {
                text: qsTr("Didn’t open?")
                color: "#878D97"
                Layout.alignment: Qt.AlignHCenter
            }

            Label {
                id: labelCancel
                text: qsTr("Cancel")
                color: mouseAreaCancel.containsMouse ? "#EC4046" : "#EBECED"
                font.family: "Ubuntu"
                font.weight: 600
                font.pixelSize: 12
                font.underline: true

                MouseArea {
                    id: mouseAreaCancel
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        LoginController.stopOAuth2Flow()
                        loadingDialog.close()
                    }
                }
            }
        }
    }
}
