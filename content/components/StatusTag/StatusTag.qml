import QtQuick
import QtQuick.Layouts

// A server's availability: "Optimized" green, "Available" blue, anything else "Unavailable" grey, each as
// coloured text on the same colour at a tenth of its strength.
Rectangle {
    id: statusTag

    required property string status

    readonly property color textColor: status === "optimized" ? "#22EBA3"
                                     : status === "available" ? "#4083FF" : "#878D97"
    readonly property alias textItem: textItem

    width: textItem.contentWidth + 24
    height: 22
    radius: 4
    color: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.1)

    RowLayout {
        anchors.centerIn: parent
        spacing: 6

        Text {
            id: textItem
            text: statusTag.status === "optimized" ? qsTr("Optimized")
                : statusTag.status === "available" ? qsTr("Available") : qsTr("Unavailable")
            color: statusTag.textColor
            font.family: "Ubuntu"
            font.pixelSize: 12
            font.weight: Font.Normal
        }
    }
}
