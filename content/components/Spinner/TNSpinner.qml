import QtQuick

// The busy indicator: a ring of dots with a bright head running clockwise and a trail fading over four
// steps. One animated number (phase) drives every dot.
Item {
    id: root

    property bool running: true
    property int dotCount: 8
    property real dotSize: 8
    property real orbitRadius: 20
    property color dotColor: "#EC4046"
    property color highlightColor: dotColor
    property real minOpacity: 0.32
    property real maxOpacity: 1
    property int stepMs: 120
    property real phase: 0

    readonly property alias impl: impl
    readonly property alias dots: dots

    implicitWidth: (orbitRadius + dotSize / 2) * 2
    implicitHeight: (orbitRadius + dotSize / 2) * 2

    QtObject {
        id: impl

        readonly property var opacityStops: [root.maxOpacity, 0.8, 0.6, 0.4, root.minOpacity]
        readonly property var colorStops: [root.highlightColor, root.dotColor, root.dotColor, root.dotColor,
            root.dotColor]

        // A dot count below one is taken as one, so the ring never divides by zero.
        function count() {
            return Math.max(1, root.dotCount)
        }

        function wrapDistance(value) {
            var n = count()
            return ((value % n) + n) % n
        }

        function trailDistance(index) {
            return wrapDistance(root.phase - index)
        }

        function interpolate(stops, distance) {
            var last = stops.length - 1
            if (distance >= last)
                return stops[last]
            var i0 = Math.floor(distance)
            var i1 = Math.min(i0 + 1, last)
            var t = distance - i0
            return stops[i0] + (stops[i1] - stops[i0]) * t
        }

        function mixChannel(fromValue, toValue, progress) {
            return fromValue + (toValue - fromValue) * progress
        }

        function mixColor(fromColor, toColor, progress) {
            return Qt.rgba(mixChannel(fromColor.r, toColor.r, progress), mixChannel(fromColor.g, toColor.g, progress),
                           mixChannel(fromColor.b, toColor.b, progress), 1)
        }

        function dotOpacity(index) {
            return interpolate(opacityStops, trailDistance(index))
        }

        function dotColorFor(index) {
            var last = colorStops.length - 1
            var t = Math.min(trailDistance(index), last)
            var i0 = Math.floor(t)
            var i1 = Math.min(i0 + 1, last)
            return mixColor(colorStops[i0], colorStops[i1], t - i0)
        }
    }

    NumberAnimation on phase {
        id: phaseAnimation
        from: 0
        to: impl.count()
        duration: impl.count() * root.stepMs
        easing.type: Easing.Linear
        loops: Animation.Infinite
        running: root.running
    }

    Repeater {
        id: dots
        model: impl.count()

        Rectangle {
            required property int index
            width: root.dotSize
            height: root.dotSize
            radius: width / 2
            antialiasing: true
            color: impl.dotColorFor(index)
            opacity: impl.dotOpacity(index)
            x: root.width / 2 + root.orbitRadius * Math.cos(2 * Math.PI * index / impl.count()) - width / 2
            y: root.height / 2 + root.orbitRadius * Math.sin(2 * Math.PI * index / impl.count()) - height / 2
        }
    }
}
