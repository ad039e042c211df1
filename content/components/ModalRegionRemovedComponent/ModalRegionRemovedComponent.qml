import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// Tells the user that the server chosen for an app can no longer be used; "Change server" opens that app's
// region selection, "Do it later" only closes. Nothing else closes it.
Dialog {
    id: dialog

    property int appId: 0
    property string appName: ""
    property string category: ""
    property string server: ""
    property string countryCode: ""

    readonly property alias doItLaterButton: doItLaterButton
    readonly property alias changeServerButton: changeServerButton
    readonly property alias appIconLoader: appIconLoader
    readonly property alias flagLoader: flagLoader
    readonly property alias serverLabel: serverLabel
    readonly property alias appNameLabel: appNameLabel

    implicitWidth: 500
    implicitHeight: 278
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.NoAutoClose

    background: Rectangle {
        color: "#111317"
        radius: 8
    }

    header: Item {
        height: 56
        width: dialog.width

        Label {
            text: qsTr("Server unavailable at the moment")
            color: "#EBECED"
            font.family: "Ubuntu"
            font.pixelSize: 18
            font.weight: 700
            anchors.left: parent.left
            anchors.leftMargin: 24
            anchors.verticalCenter: parent.verticalCenter
        }

        Rectangle {
            width: parent.width
            height: 1
            color: "#242933"
            anchors.bottom: parent.bottom
        }
    }

    contentItem: ColumnLayout {
        spacing: 24

        Label {
            text: qsTr("Select a different one to keep your connection running.")
            color: "#EBECED"
            font.family: "Ubuntu"
            font.pixelSize: 16
            font.weight: 900
            wrapMode: Text.NoWrap
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            Layout.margins: 16
            Layout.bottomMargin: 0
        }

        Rectangle {
            color: "transparent"
            border.width: 1
            border.color: "#242933"
            radius: 4
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16

            RowLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 8

                Loader {
                    id: appIconLoader
                    visible: dialog.appId !== 0
                    active: visible
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    sourceComponent: AppIcon {
                        width: 24
                        height: 24
                        iconSource: "image://appicon/" + dialog.appId
                    }
                }

                Label {
                    id: appNameLabel
                    text: dialog.appName
                    color: "#EBECED"
                    font.family: "Ubuntu"
                    font.pixelSize: 14
                    font.weight: 500
                    elide: Text.ElideRight
                    Layout.preferredWidth: implicitWidth
                }

                Loader {
                    id: flagLoader
                    visible: dialog.countryCode !== ""
                    active: visible
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 24
                    Layout.leftMargin: 8
                    sourceComponent: AppIcon {
                        width: 24
                        height: 24
                        iconSource: "qrc:/qt/qml/tarnova/content/assets/images/flags/" + dialog.countryCode + ".png"
                    }
                }

                Label {
                    id: serverLabel
                    text: dialog.server
                    color: "#EBECED"
                    font.family: "Ubuntu"
                    font.pixelSize: 14
                    font.weight: 500
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }
    }

    footer: Item {
        id: footerRectangle
        width: dialog.width
        height: 76

        Rectangle {
            width: parent.width
            height: 1
            color: "#242933"
            anchors.top: parent.top
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.topMargin: 16
            anchors.bottomMargin: 16
            spacing: 16

            Item { Layout.fillWidth: true }

            Rectangle {
                id: doItLaterButton
                color: "transparent"
                Layout.preferredWidth: doItLaterLabel.implicitWidth + 28
                Layout.fillHeight: true

                Label {
                    id: doItLaterLabel
                    anchors.centerIn: parent
                    text: qsTr("Do it later")
                    color: "#EBECED"
                    font.family: "Ubuntu"
                    font.pixelSize: 16
                    font.weight: 500
                }

                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        main.isAnyServerUnavailable = false
                        dialog.close()
                    }
                }
            }

            Rectangle {
                id: changeServerButton
                color: "#F52929"
                radius: 4
                Layout.preferredWidth: changeServerLabel.implicitWidth + 28
                Layout.fillHeight: true

                Label {
                    id: changeServerLabel
                    anchors.centerIn: parent
                    text: qsTr("Change server")
                    color: "#EBECED"
                    font.family: "Ubuntu"
                    font.pixelSize: 16
                    font.weight: 500
                }

                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        GamePageController.appId = dialog.appId
                        pagesLoader.navigate("views/GamePage/RegionSelection", "RegionSelection",
                                             { appId: dialog.appId, gameName: dialog.appName,
                                               category: dialog.category })
                        dialog.close()
                    }
                }
            }
        }
    }
}
