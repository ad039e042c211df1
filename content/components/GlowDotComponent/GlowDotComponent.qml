import QtQuick

// A status dot with a soft glow: concentric circles of one colour, outermost first, each 4 pixels smaller.
Item {
    id: glowDot

    property var dotColor: "#EB8322"
    property var modelOpacity: [0.12, 0.2, 0.3, 1]

    width: 22
    height: 22

    Repeater {
        model: glowDot.modelOpacity

        delegate: Rectangle {
            anchors.centerIn: glowDot
            width: glowDot.width - 4 * index
            height: width
            radius: width / 2
            color: glowDot.dotColor
            opacity: modelData
            visible: width > 0
        }
    }
}
