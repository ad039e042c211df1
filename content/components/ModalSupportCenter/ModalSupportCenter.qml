import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// After a sign-in failure the form cannot explain: the raw error text, a Copy button that puts all of it on the
// clipboard, and the support channels. Closes on its button or Escape; its user sets `modal` and opens it.
Dialog {
    id: dialog

    property string errorDetailsText: ""

    readonly property alias errorText: errorText
    readonly property alias copyButton: copyButton
    readonly property alias closeButton: closeButton
    readonly property alias hiddenCopy: hiddenCopy
    readonly property alias errorToolTip: errorToolTip
    readonly property alias linkSite: linkSite
    readonly property alias linkEmail: linkEmail
    readonly property alias linkDiscord: linkDiscord

    implicitWidth: 760
    height: 440
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape

    Overlay.modal: Rectangle {
        color: "#99000000"
        radius: 20
    }

    component FlatButton: Button {
        id: flat
        property alias label: flatLabel.text
        property alias labelItem: flatLabel
        property string glyph: ""
        leftPadding: 14
        rightPadding: 14
        background: Rectangle {
            radius: 6
            color: flat.hovered ? "#191D24" : "transparent"
        }
        contentItem: Row {
            spacing: 8
            Text {
                visible: flat.glyph !== ""
                text: flat.glyph
                font.family: main.fontAwesome
                font.pixelSize: 18
                color: "#EBECED"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: flatLabel
                font.family: "Ubuntu"
                font.weight: 600
                font.pixelSize: 16
                color: "#EBECED"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: flat.enabled ? 1 : 0.4
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    // The whole layout spans the surface edge to edge, so the dialog has no padding of its own.
    padding: 0

    background: Rectangle {
        radius: 6
        color: "#111317"
    }

    contentItem: Item {
        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Label {
                text: qsTr("You can copy error message below and contact our support team")
                font.family: "Ubuntu"
                font.weight: 600
                font.pixelSize: 18
                color: "#EBECED"
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.topMargin: 14
                Layout.rightMargin: 14
                Layout.bottomMargin: 14
            }

            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: "#242933" }

            Rectangle {
                color: "#242933"
                radius: 10
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                Layout.preferredHeight: 142

                RowLayout {
                    id: errorRow
                    anchors.fill: parent
                    anchors.topMargin: 2

                    ColumnLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.margins: 16

                        Label {
                            text: qsTr("Error message:")
                            font.weight: 600
                            font.pixelSize: 16
                            color: "#EBECED"
                            Layout.fillWidth: true
                        }

                        TextEdit {
                            id: hiddenCopy
                            text: dialog.errorDetailsText
                            visible: false
                            Layout.preferredHeight: 0
                            Layout.preferredWidth: 0
                        }

                        Text {
                            id: errorText
                            text: dialog.errorDetailsText
                            font.pixelSize: 14
                            color: "#878D97"
                            wrapMode: Text.WordWrap
                            maximumLineCount: 3
                            elide: Text.ElideRight
                            Layout.preferredWidth: 250

                            HoverHandler {
                                id: errorTextHover
                                cursorShape: Qt.PointingHandCursor
                            }

                            TarnovaToolTip {
                                id: errorToolTip
                                title: dialog.errorDetailsText
                                visible: errorTextHover.hovered && errorText.truncated
                                delay: 0
                            }
                        }
                    }

                    FlatButton {
                        id: copyButton
                        label: qsTr("Copy")
                        glyph: "\uf0c5"
                        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                        Layout.leftMargin: 24
                        Layout.rightMargin: 28
                        Layout.preferredHeight: 44
                        onClicked: {
                            hiddenCopy.forceActiveFocus()
                            hiddenCopy.selectAll()
                            hiddenCopy.copy()
                        }
                    }
                }
            }

            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.preferredHeight: 94

                Label {
                    text: qsTr("Our support channels")
                    font.weight: 600
                    font.pixelSize: 16
                    color: "#EBECED"
                }

                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true

                    Text {
                        id: linkDiscord
                        text: qsTr("Discord : <a style=\"color:#878D97;\" href=\"https://discord.gg/tarnova\">https://discord.gg/tarnova</a>")
                        textFormat: Text.RichText
                        wrapMode: Text.WrapAnywhere
                        font.pixelSize: 16
                        color: "#878D97"
                        Layout.fillWidth: true
                        onLinkActivated: function (link) { Qt.openUrlExternally(link) }
                        HoverHandler {
                            acceptedButtons: Qt.NoButton
                            cursorShape: linkDiscord.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                        }
                    }

                    Label {
                        id: linkSite
                        text: qsTr("Site : <a style=\"color:#878D97;\" href=\"https://www.tarnova.gg/\">https://www.tarnova.gg/</a>")
                        textFormat: Text.RichText
                        wrapMode: Text.NoWrap
                        font.pixelSize: 16
                        color: "#878D97"
                        onLinkActivated: function (link) { Qt.openUrlExternally(link) }
                        HoverHandler {
                            acceptedButtons: Qt.NoButton
                            cursorShape: linkSite.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                        }
                    }

                    Label {
                        id: linkEmail
                        text: qsTr("Email : support@tarnova.gg")
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        color: "#878D97"
                    }
                }
            }

            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; Layout.topMargin: 20; color: "#242933" }

            RowLayout {
                id: footer
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.preferredHeight: 76

                Item { Layout.fillWidth: true }

                FlatButton {
                    id: closeButton
                    label: qsTr("Ok, close")
                    Layout.alignment: Qt.AlignVCenter
                    Layout.leftMargin: 24
                    Layout.preferredHeight: 44
                    onClicked: dialog.close()
                }
            }
        }
    }
}
