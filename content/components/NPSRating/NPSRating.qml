import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The survey's score row, 1 to 10. A click chooses and reports the score; the owner clears it with -1.
RowLayout {
    id: root

    property int selectedScore: -1

    readonly property alias buttons: repeater

    signal scoreSelected(int score)

    spacing: 8

    QtObject {
        id: impl
        readonly property var colors: ["#FF4D4D", "#FF5A4D", "#FF7A33", "#FF8C1A", "#FFC107", "#FFD54F", "#A3E635",
                                       "#6EE7B7", "#22D3EE", "#2DD4BF"]

        function withAlpha(colorString, alpha) {
            var c = Qt.color(colorString)
            return Qt.rgba(c.r, c.g, c.b, alpha)
        }
    }

    ButtonGroup {
        id: ratingGroup
        exclusive: true
    }

    onSelectedScoreChanged: {
        if (selectedScore === -1 && ratingGroup.checkedButton)
            ratingGroup.checkedButton.checked = false
    }

    Repeater {
        id: repeater
        model: 10

        ToolButton {
            id: ratingButton
            required property int index
            readonly property int score: index + 1
            readonly property string scoreColor: impl.colors[index]

            checkable: true
            ButtonGroup.group: ratingGroup
            hoverEnabled: true
            Layout.preferredWidth: 50
            Layout.preferredHeight: 44

            onClicked: {
                root.selectedScore = score
                root.scoreSelected(root.selectedScore)
            }

            HoverHandler { cursorShape: Qt.PointingHandCursor }

            background: Rectangle {
                radius: 4
                color: root.selectedScore === ratingButton.score ? impl.withAlpha(ratingButton.scoreColor, 0.18)
                       : ratingButton.hovered ? impl.withAlpha(ratingButton.scoreColor, 0.1) : "transparent"
                Behavior on color {
                    ColorAnimation { duration: 120 }
                }

                Text {
                    anchors.centerIn: parent
                    text: ratingButton.score
                    color: "#EBECED"
                    font.family: "Ubuntu"
                    font.weight: 600
                    font.pixelSize: 16
                }

                Rectangle {
                    width: parent.width
                    height: 3
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    color: ratingButton.scoreColor
                }
            }
            contentItem: Item {}
        }
    }
}
