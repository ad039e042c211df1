import QtQuick
import tarnova

// The large round power button of feature pages; while `loading` the glyph gives way to the dot spinner and
// clicks are ignored.
Rectangle {
    id: root

    property bool loading: false

    readonly property alias glyph: glyph
    readonly property alias spinner: spinner
    readonly property alias mouseArea: mouseArea
    readonly property alias topStop: topStop
    readonly property alias bottomStop: bottomStop

    signal clicked()

    implicitWidth: 104
    implicitHeight: 104
    width: implicitWidth
    height: implicitHeight
    radius: width / 2
    border.color: enabled ? "#3B3B3B" : "#191D24"

    gradient: Gradient {
        GradientStop {
            id: topStop
            position: 0
            color: !root.enabled ? "#191D24" : mouseArea.containsMouse ? "#393939" : "#2d2d2d"
        }
        GradientStop {
            id: bottomStop
            position: 1
            color: !root.enabled ? "#191D24" : mouseArea.containsMouse ? "#292929" : "#242424"
        }
    }

    Text {
        id: glyph
        anchors.centerIn: parent
        visible: !spinner.visible
        text: "\uf011"
        font.family: main.fontAwesome
        font.pixelSize: 28
        color: root.enabled ? "#EBECED" : "#313741"
    }

    TNSpinner {
        id: spinner
        width: 50
        height: 50
        anchors.centerIn: parent
        visible: root.loading
        running: visible
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        enabled: root.enabled && !root.loading
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }
}
