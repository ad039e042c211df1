import QtQuick
import QtQuick.Layouts
import tarnova

// A connection-health rating as a rounded pill: heartbeat glyph and one word in the rating's colour on a tint of
// it. The rating scale itself, Status, is shared with other screens' badges.
Rectangle {
    id: root

    enum Status {
        Unknown = 0,
        Stable = 1,
        Unstable = 2,
        Critical = 3,
        Excellent = 4
    }

    property int healthState: TNHealthStatus.Status.Unknown

    function getStatusValueFromString(str) {
        switch (str.toLowerCase()) {
        case "excellent":
            return TNHealthStatus.Status.Excellent
        case "stable":
            return TNHealthStatus.Status.Stable
        case "unstable":
            return TNHealthStatus.Status.Unstable
        case "critical":
            return TNHealthStatus.Status.Critical
        default:
            return TNHealthStatus.Status.Unknown
        }
    }

    color: "transparent"
    implicitHeight: 36
    implicitWidth: _statusLabel.width + _heartbeatIcon.width + 24
    radius: height / 2

    QtObject {
        id: impl
        objectName: "impl"
        property color excellentColor: "#22EBA3"
        property color stableColor: "#22EBDF"
        property color unstableColor: "#EED80E"
        property color criticalColor: "#EB8322"
        property color unknownColor: "#878D97"
        property color baseColor: unknownColor
    }

    Rectangle {
        objectName: "tint"
        anchors.fill: parent
        radius: root.radius
        color: impl.baseColor
        opacity: 0.1
    }

    RowLayout {
        anchors.centerIn: parent
        spacing: 8

        Text {
            id: _heartbeatIcon
            objectName: "heartbeatIcon"
            text: "\uf21e"
            font.family: main.fontAwesome
            font.pixelSize: 14
            color: impl.baseColor
        }

        Text {
            id: _statusLabel
            objectName: "statusLabel"
            font.family: "Ubuntu"
            font.bold: true
            font.pixelSize: 14
            color: impl.baseColor
        }
    }

    states: [
        State {
            name: "unknown"
            when: root.healthState === TNHealthStatus.Status.Unknown
            PropertyChanges { target: impl; baseColor: impl.unknownColor }
            PropertyChanges { target: _statusLabel; text: qsTr("Unknown") }
        },
        State {
            name: "excellent"
            when: root.healthState === TNHealthStatus.Status.Excellent
            PropertyChanges { target: impl; baseColor: impl.excellentColor }
            PropertyChanges { target: _statusLabel; text: qsTr("Excellent") }
        },
        State {
            name: "stable"
            when: root.healthState === TNHealthStatus.Status.Stable
            PropertyChanges { target: impl; baseColor: impl.stableColor }
            PropertyChanges { target: _statusLabel; text: qsTr("Stable") }
        },
        State {
            name: "unstable"
            when: root.healthState === TNHealthStatus.Status.Unstable
            PropertyChanges { target: impl; baseColor: impl.unstableColor }
            PropertyChanges { target: _statusLabel; text: qsTr("Unstable") }
        },
        State {
            name: "critical"
            when: root.healthState === TNHealthStatus.Status.Critical
            PropertyChanges { target: impl; baseColor: impl.criticalColor }
            PropertyChanges { target: _statusLabel; text: qsTr("Critical") }
        }
    ]
}
