import QtQuick

// The dimming layer a panel of its own making puts under itself: it covers its parent and swallows every mouse
// button and wheel event, so nothing beneath reacts. Keys pass untouched.
Rectangle {
    property real overlayOpacity: 0.7

    anchors.fill: parent
    color: Qt.rgba(0, 0, 0, overlayOpacity)
    antialiasing: false

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: function (wheel) { wheel.accepted = true }
    }
}
