import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The styled tool tip: a title row (title, optional "New" badge, grey suffix), description lines and a rich
// text block. It only lays out and sizes its content; its user decides when it shows.
ToolTip {
    id: root

    required property string title
    property string description: ""
    property bool isNewFeature: false
    property string extraInfo: ""
    property string titleSuffix: ""
    property int customSpacingLines: 0

    readonly property alias rowTitle: rowTitle
    readonly property alias contentColumn: contentColumn
    // The description split into its non-blank lines, each kept as written.
    readonly property var descriptionLines: description.split("\n").filter(function (line) {
        return line.trim() !== ""
    })

    topPadding: 0
    bottomPadding: 0
    leftPadding: 0
    rightPadding: 0
    implicitWidth: Math.max(description !== "" ? 260 : 0, rowTitle.implicitWidth + 24)
    implicitHeight: contentColumn.implicitHeight
    width: implicitWidth

    background: Rectangle {
        color: "#242933"
        radius: 8
    }

    contentItem: ColumnLayout {
        id: contentColumn
        spacing: 12

        RowLayout {
            id: rowTitle
            spacing: 12
            Layout.topMargin: 12
            Layout.leftMargin: 12
            Layout.rightMargin: 12

            Text {
                text: root.title
                visible: root.title !== ""
                font.family: "Ubuntu"
                font.pixelSize: 12
                font.weight: 600
                color: "#EBECED"
                Layout.preferredWidth: implicitWidth
            }

            Loader {
                id: badgeLoader
                active: root.isNewFeature
                visible: active
                Layout.preferredWidth: active ? 48 : 0
                Layout.preferredHeight: 18
                sourceComponent: Rectangle {
                    height: 18
                    radius: 8
                    color: "#243c3e"

                    Text {
                        anchors.centerIn: parent
                        text: qsTr("New")
                        font.pixelSize: 14
                        font.bold: true
                        color: "#22EBA3"
                    }
                }
            }

            Text {
                text: root.titleSuffix
                visible: root.titleSuffix !== ""
                font.family: "Ubuntu"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: "#878D97"
                Layout.preferredWidth: implicitWidth
            }
        }

        ColumnLayout {
            visible: root.description !== ""
            spacing: root.customSpacingLines
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12

            Repeater {
                model: root.descriptionLines

                Text {
                    required property string modelData
                    text: modelData
                    font.family: "Ubuntu"
                    font.pixelSize: 12
                    font.weight: 400
                    color: "#878D97"
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }
        }

        Text {
            text: root.extraInfo
            visible: root.extraInfo !== ""
            font.family: "Ubuntu"
            font.pixelSize: 12
            font.weight: 400
            color: "#878D97"
            wrapMode: Text.WordWrap
            textFormat: Text.RichText
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
        }

        Item {
            implicitHeight: 0
            Layout.fillWidth: true
        }
    }
}
