import QtQuick

// The offline notice: an animated picture, a title overlapping its lower part, and a wrapped subtitle, centred
// as one block in the parent.
Item {
    id: root

    property string titleText: qsTr("Oops! You're offline")
    property string subtitleText: qsTr("We’ll reconnect automatically as soon as your internet is back.")
    property real imageWidth: 180
    property real imageHeight: 170
    property real textWidth: 260
    property real subtitleSpacing: 4

    readonly property alias centerBlock: centerBlock
    readonly property alias imageContainer: imageContainer
    readonly property alias title: title
    readonly property alias subtitle: subtitle
    readonly property alias animation: animation

    anchors.fill: parent

    Item {
        id: centerBlock
        anchors.centerIn: parent
        width: root.textWidth
        height: root.imageHeight + title.implicitHeight + subtitle.implicitHeight + root.subtitleSpacing

        Item {
            id: imageContainer
            width: root.imageWidth
            height: root.imageHeight
            anchors.top: parent.top
            anchors.horizontalCenter: parent.horizontalCenter

            Image {
                anchors.fill: parent
                source: "qrc:/qt/qml/tarnova/content/assets/images/offline-bg-animation.png"
                fillMode: Image.PreserveAspectFit
                smooth: true
            }

            AnimatedImage {
                id: animation
                anchors.fill: parent
                source: "qrc:/qt/qml/tarnova/content/assets/images/animations/offline.gif"
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
        }

        Text {
            id: title
            text: root.titleText
            width: parent.width
            color: "#EBECED"
            font.pixelSize: 16
            font.weight: 600
            horizontalAlignment: Text.AlignHCenter
            anchors.top: imageContainer.bottom
            anchors.topMargin: -40
        }

        Text {
            id: subtitle
            text: root.subtitleText
            width: parent.width
            color: "#878D97"
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            anchors.top: title.bottom
            anchors.topMargin: root.subtitleSpacing
        }
    }
}
