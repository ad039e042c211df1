import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// The busy ring: turns clockwise, one turn every 4.5 s, only while visible (restarting at 0 degrees), with an
// optional caption under it.
ColumnLayout {
    id: root

    property string auxText: ""
    property int imageWidth: 50
    property int imageHeight: 50

    Item {
        Layout.fillHeight: true
    }

    Rectangle {
        color: "transparent"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.alignment: Qt.AlignCenter

        Item {
            width: parent.width
            height: parent.height

            Image {
                id: loadingLogo
                source: "../../assets/images/loading-red-circle.png"
                width: root.imageWidth
                height: root.imageHeight
                smooth: true
                transformOrigin: Item.Center
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: parent.verticalCenter
                z: LayersManager.coverZ

                RotationAnimation {
                    id: rotationAnimation
                    target: loadingLogo
                    property: "rotation"
                    from: 0
                    to: 360
                    duration: 4500
                    loops: Animation.Infinite
                    running: root.visible
                }
            }

            Label {
                id: textLoading
                text: root.auxText
                color: "#F5F5F6"
                font.pixelSize: 18
                font.weight: 600
                anchors.top: loadingLogo.bottom
                anchors.topMargin: 15
                anchors.horizontalCenter: loadingLogo.horizontalCenter
            }
        }
    }

    // No top margin here: Qt Quick Layouts would give this spacer a larger share of the height and push the
    // ring above the centre.
    Item {
        Layout.fillHeight: true
    }
}
