import QtQuick

// A speed gauge in megabits per second: a 240-degree track open at the bottom, a progress arc up to a full
// scale of 800, a needle at the same angle, and the value and a caption under the hub.
Canvas {
    id: root

    property int currentValue: 0
    property string gaugeText: ""
    property color gradStartColor: "gray"
    property color gradEndColor: "white"
    property bool isTestFinished: false

    width: 230
    height: 230

    QtObject {
        id: _internal
        objectName: "internal"
        property int gaugeMax: 800
        property real factor: Math.min(root.currentValue / gaugeMax, 1)
        property real needleAngle: 150 + factor * 240
    }

    onCurrentValueChanged: root.requestPaint()

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        var cx = width / 2
        var cy = height / 2
        var radius = Math.min(cx, cy) - 20
        var start = 5 * Math.PI / 6
        var sweep = 4 * Math.PI / 3
        var end = start + _internal.factor * sweep

        ctx.beginPath()
        ctx.arc(cx, cy, radius, start, start + sweep, false)
        ctx.lineWidth = 20
        ctx.strokeStyle = "#191D24"
        ctx.lineCap = "round"
        ctx.stroke()

        var gradient = ctx.createLinearGradient(0, 0, width, 0)
        gradient.addColorStop(0, gradStartColor)
        gradient.addColorStop(1, gradEndColor)

        ctx.beginPath()
        ctx.arc(cx, cy, radius, start, end, false)
        ctx.lineWidth = 20
        ctx.strokeStyle = gradient
        ctx.lineCap = "round"
        ctx.stroke()
    }

    Rectangle {
        id: centerPivot
        width: 18
        height: 18
        radius: width / 2
        color: "#191D24"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 5

        Item {
            id: needlePivot
            width: 1
            height: 1
            anchors.centerIn: parent

            Image {
                id: needle
                objectName: "needle"
                source: "qrc:/qt/qml/tarnova/content/assets/images/gauge_needle.png"
                smooth: true
                anchors.left: parent.right
                anchors.verticalCenter: parent.verticalCenter
                transform: Rotation {
                    id: needleRotation
                    objectName: "needleRotation"
                    origin.x: 0
                    origin.y: needle.height / 2
                    angle: _internal.needleAngle

                    // Only changes after creation turn the needle; it starts at the initial value's angle.
                    Behavior on angle {
                        enabled: needleBehaviourReady.ready
                        NumberAnimation { duration: 600; easing.type: Easing.InOutQuad }
                    }
                }
            }

            Rectangle {
                width: 4
                height: 4
                radius: width / 2
                color: "#878D97"
                anchors.centerIn: parent
            }
        }
    }

    QtObject {
        id: needleBehaviourReady
        property bool ready: false
        Component.onCompleted: ready = true
    }

    Column {
        spacing: 4
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 35

        Text {
            objectName: "valueText"
            anchors.horizontalCenter: parent.horizontalCenter
            color: "#EBECED"
            font.family: "Ubuntu"
            font.pixelSize: 18
            font.weight: 500
            text: root.currentValue > 0 || root.isTestFinished ? qsTr("%1 Mbps").arg(Math.round(root.currentValue))
                                                               : qsTr("- Mbps")
        }

        Text {
            objectName: "captionText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.gaugeText
            color: "#878D97"
            font.family: "Ubuntu"
            font.pixelSize: 14
            font.weight: 500
        }
    }
}
