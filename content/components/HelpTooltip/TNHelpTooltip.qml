import QtQuick
import tarnova

// The question-mark glyph beside a caption; resting on it shows the styled tool tip at once.
Text {
    id: root

    property color hoverColor: "#EBECED"
    property alias tooltip: tooltipItem.title
    property alias description: tooltipItem.description
    property alias extraInfo: tooltipItem.extraInfo
    property alias customSpacingLines: tooltipItem.customSpacingLines

    text: "\uf059"
    font.family: main.fontAwesome
    font.pixelSize: 18
    color: hoverHandler.hovered ? hoverColor : "#313741"

    TarnovaToolTip {
        id: tooltipItem
        objectName: "tooltipItem"
        visible: hoverHandler.hovered
    }

    HoverHandler {
        id: hoverHandler
        objectName: "hoverHandler"
        cursorShape: Qt.PointingHandCursor
    }
}
