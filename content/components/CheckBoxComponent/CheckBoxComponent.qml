import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The check box. A click reports the requested state through clickedImpl; with autoToggle (the default) the
// box also takes that state itself, otherwise the owner writes `checked`.
CheckBox {
    id: checkbox

    property bool autoToggle: true
    // Dash instead of check mark.
    property bool sectionType: false
    property string textColor: ""
    property real rectHeight: 16
    // Kept for owners that set it beside rectHeight; the box is square, rectHeight on each side.
    property real rectWidth: 16
    property alias indicatorText: indicatorText
    property alias clickArea: clickArea

    signal change(string action, bool value, string key)
    signal clickedImpl(bool value)

    implicitWidth: rectHeight
    implicitHeight: rectHeight

    onCheckStateChanged: change("", false, "")

    indicator: Rectangle {
        id: bgCheck
        implicitWidth: checkbox.rectHeight
        implicitHeight: checkbox.rectHeight
        radius: 3
        color: checkbox.checked ? "#4EEFB5" : "transparent"
        border.width: 1
        border.color: checkbox.checked ? "#000000" : "#555c68"

        Text {
            id: indicatorText
            anchors.centerIn: parent
            visible: checkbox.checked
            font.family: main.fontAwesome
            font.pixelSize: 15 * resizeAspectRatio
            text: checkbox.sectionType ? "\uf068" : "\uf00c"
            color: "#000000"
        }
    }

    contentItem: Label {
        text: checkbox.text
        font: checkbox.font
        color: checkbox.textColor
        rightPadding: 12
    }

    // Takes every pointer press, so the base control never toggles itself by pointer.
    MouseArea {
        id: clickArea
        width: checkbox.width
        height: checkbox.height
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            var requested = !checkbox.checked
            if (checkbox.autoToggle)
                checkbox.checked = requested
            checkbox.clickedImpl(requested)
        }
    }
}
