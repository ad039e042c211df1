import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// A titled panel of key/value rows (or, as a log card, of wrapped lines showing only the value), with a status
// dot. The rows follow `cardData` when it is assigned; edits in place show at the next assignment.
Rectangle {
    id: cardComponent

    property string headerText: ""
    property string dotColor: ""
    property string colorRectangle: ""
    property var cardData: []
    property bool isLogCard: false

    readonly property alias statisticsListView: statisticsListView
    readonly property alias dot: dot
    readonly property alias headerLabel: headerLabel

    radius: 4
    color: colorRectangle

    ColumnLayout {
        anchors.fill: parent

        RowLayout {
            Layout.fillWidth: true

            Text {
                id: headerLabel
                text: cardComponent.headerText
                color: "#F5F5F6"
                font.pixelSize: Math.max(14 * resizeAspectRatio, 12)
                font.weight: 600
                Layout.preferredHeight: 40 * resizeAspectRatio
                Layout.margins: 15 * resizeAspectRatio
            }

            Item { Layout.fillWidth: true }

            Rectangle {
                id: dot
                Layout.preferredWidth: 10 * resizeAspectRatio
                Layout.preferredHeight: 10 * resizeAspectRatio
                radius: 50 * resizeAspectRatio
                color: cardComponent.dotColor
                Layout.alignment: Qt.AlignRight
                Layout.rightMargin: 18 * resizeAspectRatio
            }
        }

        MenuSeparatorCustom {
            Layout.fillWidth: true
        }

        ListView {
            id: statisticsListView
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: cardComponent.cardData
            ScrollBar.vertical: CustomScrollBar {
                policy: ScrollBar.AsNeeded
            }

            delegate: RowLayout {
                id: row
                required property var modelData
                width: statisticsListView.width
                spacing: 0

                Text {
                    objectName: "keyCell"
                    text: row.modelData && row.modelData.key ? String(row.modelData.key) : ""
                    visible: !cardComponent.isLogCard
                    padding: 5
                    color: "#6F7C8A"
                    font.pixelSize: Math.max(14 * resizeAspectRatio, 12)
                    horizontalAlignment: Text.AlignLeft
                    Layout.preferredWidth: row.width / 2
                    Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
                }

                Text {
                    objectName: "valueCell"
                    text: row.modelData && row.modelData.value !== undefined && row.modelData.value !== null
                          ? String(row.modelData.value) : ""
                    padding: 5
                    color: "#DADBDD"
                    font.pixelSize: Math.max(14 * resizeAspectRatio, 12)
                    horizontalAlignment: cardComponent.isLogCard ? Text.AlignLeft : Text.AlignRight
                    wrapMode: cardComponent.isLogCard ? Text.WordWrap : Text.NoWrap
                    Layout.preferredWidth: cardComponent.isLogCard ? row.width : row.width / 2
                    Layout.maximumWidth: cardComponent.isLogCard ? row.width : Number.POSITIVE_INFINITY
                    Layout.alignment: (cardComponent.isLogCard ? Qt.AlignLeft : Qt.AlignRight) | Qt.AlignVCenter
                }
            }
        }
    }
}
