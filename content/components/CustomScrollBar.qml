import QtQuick
import QtQuick.Controls.Basic

// The scroll bar of the scrollable views: 10 px thick, transparent track, a round-ended handle that lightens
// while the pointer is anywhere over the bar.
ScrollBar {
    id: scroll

    property color mainColor: "#191D24"
    property color hoverColor: "#242933"

    // The handle's hover look needs hover tracking on every platform, not only where the style hints ask for it.
    hoverEnabled: true
    implicitWidth: orientation === Qt.Vertical ? 10 : 0
    implicitHeight: orientation === Qt.Horizontal ? 10 : 0

    contentItem: Rectangle {
        radius: scroll.orientation === Qt.Vertical ? width / 2 : height / 2
        color: scroll.hovered ? scroll.hoverColor : scroll.mainColor

        Behavior on color {
            ColorAnimation { duration: 150; easing.type: Easing.OutQuad }
        }
    }

    background: Rectangle {
        color: "transparent"
    }
}
