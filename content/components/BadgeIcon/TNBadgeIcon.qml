import QtQuick

// A glyph of the icon font over a faint disc of the same colour.
Item {
    id: root

    property string color: "#878D97"
    property string icon: ""
    property alias fontFamily: _icon.font.family

    readonly property alias disc: disc
    readonly property alias glyph: _icon

    implicitWidth: 24
    implicitHeight: 24

    Rectangle {
        id: disc
        anchors.fill: parent
        anchors.margins: 2
        radius: width / 2
        color: root.color
        opacity: 0.1
    }

    Text {
        id: _icon
        anchors.centerIn: parent
        text: root.icon
        font.family: main.fontAwesome
        font.pixelSize: 13
        color: root.color
    }
}
