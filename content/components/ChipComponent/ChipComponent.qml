import QtQuick

// A selectable pill label used as a filter. In multi-select mode a click flips `isSelected` itself; otherwise
// the screen owns the selection and reacts to `clicked`.
Rectangle {
    id: chipContainer

    property string text: "Default"
    property bool isSelected: false
    property bool multiSelect: false

    readonly property alias textItem: textItem
    readonly property alias chipMouseArea: chipMouseArea

    signal clicked(string text)

    width: textItem.contentWidth + 32
    height: 36
    radius: height / 2
    border.width: 1
    color: isSelected ? "#191D24" : chipMouseArea.containsMouse ? "#242933" : "transparent"
    border.color: isSelected ? "#22EBA3" : chipMouseArea.containsMouse ? "#242933" : "#313741"

    Text {
        id: textItem
        anchors.centerIn: parent
        text: chipContainer.text
        font.family: "Ubuntu"
        font.pixelSize: 14
        font.weight: Font.Bold
        color: (chipContainer.isSelected || chipMouseArea.containsMouse) ? "#FFFFFF" : "#878D97"
    }

    MouseArea {
        id: chipMouseArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (chipContainer.multiSelect)
                chipContainer.isSelected = !chipContainer.isSelected
            chipContainer.clicked(chipContainer.text)
        }
    }
}
