import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls.Basic
import tarnova

// The legend of the ping details chart: one clickable entry per series (name and a marker in its colour),
// checked while the series is shown. A click flips the entry and reports it; the owner shows or hides the series.
Rectangle {
    id: legend

    property int seriesCount: 0
    property var seriesNames: []
    property var seriesStates: []
    property var seriesColors: []

    signal toggled(int seriesIndex, string seriesName, bool checked)

    function addSeries(seriesName) {
        var names = seriesNames
        names[seriesCount] = seriesName
        seriesNames = names
        var states = seriesStates
        states[seriesCount] = seriesName === qsTr("Actual ping")
        seriesStates = states
        seriesCount += 1
    }

    function removeAllSeries() {
        seriesNames = []
        seriesStates = []
        seriesCount = 0
    }

    color: "transparent"

    Flickable {
        id: horizontalScroll
        objectName: "horizontalScroll"

        property bool needsHorizontalScroll: contentWidth > width

        anchors.fill: parent
        clip: true
        flickableDirection: Flickable.HorizontalFlick
        contentWidth: Math.max(legendRow.implicitWidth, width)

        ScrollBar.horizontal: CustomScrollBar {
            objectName: "scrollBar"
            policy: ScrollBar.AsNeeded
            visible: horizontalScroll.needsHorizontalScroll
        }

        Item {
            id: contentItem
            width: horizontalScroll.contentWidth
            height: parent.height

            Row {
                id: legendRow
                objectName: "legendRow"
                spacing: 10
                height: parent.height
                anchors.horizontalCenter: parent.horizontalCenter

                Repeater {
                    id: legendRepeater
                    model: legend.seriesCount

                    delegate: Rectangle {
                        id: rect

                        readonly property int entryIndex: index
                        property string name: legend.seriesNames[entryIndex] || ""
                        property bool checked: legend.seriesStates[entryIndex] || false
                        property color markerColor: legend.seriesColors[entryIndex] || "#000000"

                        objectName: "legendEntry" + entryIndex
                        radius: 4
                        border.width: 1
                        color: checked ? "#191D24" : rectMousearea.containsMouse ? "#101215" : "transparent"
                        border.color: checked ? "#191D24" : rectMousearea.containsMouse ? "#3A3F46" : "transparent"
                        implicitWidth: label.implicitWidth + marker.implicitWidth + 34
                        implicitHeight: label.implicitHeight + marker.implicitHeight + 10

                        Text {
                            id: label
                            objectName: "label"
                            text: rect.name
                            color: rect.checked ? "#EBECED" : "#878D97"
                            font.pixelSize: 14
                            font.weight: 600
                            anchors.left: parent.left
                            anchors.leftMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                        }

                        Rectangle {
                            id: marker
                            objectName: "marker"
                            width: 8
                            height: 8
                            radius: 50
                            color: rect.markerColor
                            anchors.left: label.right
                            anchors.leftMargin: 10
                            anchors.verticalCenter: label.verticalCenter
                        }

                        MouseArea {
                            id: rectMousearea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                rect.checked = !rect.checked
                                // Kept in the array too, so an entry made again for this index keeps the state.
                                legend.seriesStates[rect.entryIndex] = rect.checked
                                legend.toggled(rect.entryIndex, label.text, rect.checked)
                            }
                        }
                    }
                }
            }
        }
    }
}
