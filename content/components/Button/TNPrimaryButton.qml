import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The red call-to-action button. While `loading` it greys out, takes no clicks (through the default binding
// of `enabled`) and shows a turning ring with "Processing" in place of its label.
Button {
    id: root

    property bool loading: false
    // One glyph of the icon font, drawn after the label; not an image address.
    property string iconSource: ""

    property alias hoverHandler: hoverHandler
    property alias textRow: textRow
    property alias loadingRow: loadingRow
    property alias loadingIcon: loadingIcon

    implicitWidth: (loading ? loadingRow.implicitWidth : textRow.implicitWidth) + 38
    implicitHeight: 44
    enabled: !loading

    background: Rectangle {
        anchors.fill: parent
        radius: 6
        // Processing first, so a processing button that a user keeps enabled still looks disabled.
        color: root.loading ? "#242933" : !root.enabled ? "#242933" : hoverHandler.hovered ? "#EC4046" : "#F52929"
        opacity: root.pressed ? 0.7 : 1

        Behavior on color {
            ColorAnimation { duration: 120; easing.type: Easing.Linear }
        }
        Behavior on opacity {
            NumberAnimation { duration: 100; easing.type: Easing.Linear }
        }
    }

    contentItem: Item {
        anchors.fill: parent

        RowLayout {
            id: textRow
            anchors.centerIn: parent
            spacing: 8
            visible: !root.loading

            Text {
                id: btnText
                text: root.text
                color: "#EBECED"
                opacity: root.enabled ? 1 : 0.4
                font.family: "Ubuntu"
                font.pixelSize: 16
                font.weight: 600
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            Text {
                text: root.iconSource
                visible: root.iconSource !== ""
                font.family: main.fontAwesome
                font.pixelSize: 16
                color: "#EBECED"
            }
        }

        RowLayout {
            id: loadingRow
            anchors.centerIn: parent
            spacing: 8
            visible: root.loading

            Image {
                id: loadingIcon
                source: "qrc:/qt/qml/tarnova/content/assets/images/loading-white-circle.svg"
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                sourceSize: Qt.size(32, 32)
                smooth: true
                transformOrigin: Item.Center

                RotationAnimation on rotation {
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                    easing.type: Easing.Linear
                    direction: RotationAnimation.Numerical
                    running: root.loading
                }
            }

            Text {
                text: qsTr("Processing")
                color: "#555C68"
                font.family: "Ubuntu"
                font.pixelSize: 16
                font.weight: 600
            }
        }
    }

    HoverHandler {
        id: hoverHandler
        cursorShape: Qt.PointingHandCursor
    }
}
