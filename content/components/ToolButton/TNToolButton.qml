import QtQuick
import QtQuick.Controls.Basic

// A square icon-only button. The glyph belongs to the background so that it stays centred in the whole
// control whatever the paddings are; the paddings only size it.
ToolButton {
    id: root

    property string iconButton: ""
    property int iconSize: 16
    property int radius: 4

    property alias hoverHandler: hh

    leftPadding: 14
    rightPadding: 14
    topPadding: 10
    bottomPadding: 10
    implicitWidth: iconSize + leftPadding + rightPadding
    implicitHeight: 44

    background: Rectangle {
        anchors.fill: parent
        radius: root.radius
        border.color: "#313741"
        border.width: 1
        color: !root.enabled ? "transparent" : (root.pressed || hh.hovered) ? "#191D24" : "transparent"

        Behavior on color {
            ColorAnimation { duration: 120; easing.type: Easing.Linear }
        }

        Text {
            anchors.centerIn: parent
            text: root.iconButton
            font.family: main.fontAwesome
            font.pixelSize: root.iconSize
            color: root.enabled ? "#EBECED" : "#313741"
        }
    }

    HoverHandler {
        id: hh
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
