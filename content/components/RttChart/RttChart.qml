import QtQuick
import QtQuick.Layouts
import QtCharts
import QtQuick.Controls.Basic
import RttChartController
import tarnova

// The live latency chart of the real-time monitoring tab: a title with a clickable colour legend, and a chart
// view over a moving window that the user pans by dragging. Its own controller fills the series from their
// samples generators and owns the window and the value range; the owner decides which series exist.
ColumnLayout {
    id: root

    property bool autoscroll: true
    property var legendModel: []
    property alias titleText: _header.text
    property string lastValueText: ""
    property real lastValueNum: NaN
    property point hoverMousePos: Qt.point(-1, -1)
    readonly property real _lastPingScreenY: {
        var pa = chartView.plotArea
        var yMin = controller.yAxisMin
        var yMax = controller.yAxisMax
        if (isNaN(lastValueNum) || yMax <= yMin || pa.height <= 0)
            return pa.y + pa.height / 2
        var t = (lastValueNum - yMin) / (yMax - yMin)
        var y = pa.y + (1 - t) * pa.height
        return Math.min(Math.max(y, pa.y), pa.y + pa.height)
    }
    property var tooltipItems: []
    property real tooltipAnchorY: -1
    property string hoverTimeText: ""
    property int selectedLegendIndex: -1
    property string lastMetric: "all"

    spacing: 0

    onLegendModelChanged: selectedLegendIndex = -1

    function createSeries(type, name, data_source, series_type) {
        var series = chartView.createSeries(type, name, xAxis, yAxis)
        if (series_type === undefined)
            controller.addSeries(series, data_source)
        else
            controller.addSeries(series, data_source, series_type)
        return series
    }

    function removeSeries(series) {
        chartView.removeSeries(series)
    }

    function removeAllSeries() {
        chartView.removeAllSeries()
        controller.removeAllSeries()
    }

    function showHideSeries(name, metric) {
        if (metric === undefined)
            metric = "keepLast"
        if (metric !== "keepLast")
            lastMetric = metric
        var i
        for (i = 0; i < chartView.count; ++i)
            chartView.series(i).visible = false
        for (i = 0; i < chartView.count; ++i) {
            var series = chartView.series(i)
            if (series.name === name && (lastMetric === "all" || series.metric === lastMetric))
                series.visible = true
        }
    }

    function applyFilteredSeriesVisibility() {
        if (selectedLegendIndex < 0)
            return
        var wanted = legendModel[selectedLegendIndex].color
        for (var i = 0; i < chartView.count; ++i) {
            var series = chartView.series(i)
            if (series.type === ChartView.SeriesTypeLine)
                series.visible = Qt.colorEqual(series.color, wanted)
        }
    }

    function seriesCount() {
        return chartView.count
    }

    function setTimeframe(timeframe) {
        controller.visibleDatapoints = timeframe
    }

    function scrollToTheNewest() {
        controller.scrollRight(controller.xAxisMax.getTime())
    }

    function ifSeriesExist(name) {
        for (var i = 0; i < chartView.count; ++i)
            if (chartView.series(i).name === name)
                return true
        return false
    }

    function findSeriesByMetric(name, metric) {
        for (var i = 0; i < chartView.count; ++i) {
            var series = chartView.series(i)
            if (series.name === name && series.metric === metric)
                return series
        }
        return null
    }

    // From the end, so that the indices still to be visited stay valid while series go.
    function removeFilteredSeries(name) {
        for (var i = chartView.count - 1; i >= 0; --i) {
            var series = chartView.series(i)
            if (series.name === name && typeof series.metric === "string" && series.metric.indexOf("filtered") === 0)
                chartView.removeSeries(series)
        }
    }

    function nearestPointByX(series, targetX) {
        if (series === null || series === undefined || !series.count)
            return null
        var bestDistance = Number.MAX_VALUE
        var best = null
        for (var i = 0; i < series.count; ++i) {
            var point = series.at(i)
            var distance = Math.abs(point.x - targetX)
            if (distance < bestDistance) {
                bestDistance = distance
                best = point
            }
        }
        return best
    }

    function nearestPoint(series, pixelPos) {
        if (series === null || series === undefined || !series.count)
            return null
        var value = chartView.mapToValue(pixelPos, series)
        var point = nearestPointByX(series, value.x)
        if (point === null)
            return null
        var position = chartView.mapToPosition(point, series)
        var r = series.markerSize / 2
        if (Math.abs(pixelPos.x - position.x) <= r && Math.abs(pixelPos.y - position.y) <= r)
            return { point: point, screenY: position.y }
        return null
    }

    function nearestLineData(pixelPos) {
        var targetMs = chartView.mapToValue(pixelPos).x
        hoverTimeText = Scripts.formatTimestampWithLocale(targetMs / 1000, AppController.applicationLanguage, true)
        var rows = []
        for (var i = 0; i < chartView.count; ++i) {
            var series = chartView.series(i)
            if (!series.visible || series.type !== ChartView.SeriesTypeLine)
                continue
            var p = nearestPointByX(series, targetMs)
            if (p === null || Math.abs(p.x - targetMs) >= 10 * chartView.msecPerPixel)
                continue
            var lost = p.y <= 0
            rows.push({ color: series.color, value: lost ? -1 : Math.round(p.y), unit: lost ? qsTr("Loss") : "ms" })
        }
        return rows
    }

    RttChartController {
        id: controller
        objectName: "controller"
        autoscroll: root.autoscroll && !chartMouseArea.dragging
    }

    RowLayout {
        id: _headerAndCustomLegendRow
        spacing: 8
        Layout.leftMargin: 24
        Layout.topMargin: 24
        Layout.rightMargin: 24
        Layout.bottomMargin: 0
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter

        Text {
            id: _header
            objectName: "header"
            color: "#EBECED"
            font.family: "Ubuntu"
            font.pixelSize: 14
            font.weight: 500
            elide: Text.ElideRight
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
        }

        Repeater {
            objectName: "legendRepeater"
            model: root.legendModel
            visible: root.legendModel.length > 0

            delegate: MouseArea {
                id: legendEntry
                objectName: "legendEntry" + index
                Layout.preferredWidth: _legendRow.implicitWidth + 8
                Layout.preferredHeight: _legendRow.implicitHeight + 8
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                opacity: root.selectedLegendIndex < 0 || root.selectedLegendIndex === index ? 1 : 0.4
                onClicked: {
                    root.selectedLegendIndex = root.selectedLegendIndex === index ? -1 : index
                    root.applyFilteredSeriesVisibility()
                }

                Rectangle {
                    anchors.fill: parent
                    color: legendEntry.containsMouse ? "#191D24" : "transparent"
                }

                Row {
                    id: _legendRow
                    spacing: 8
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left

                    Rectangle {
                        width: 6
                        height: 6
                        radius: width
                        color: modelData.color
                        anchors.verticalCenter: parent.verticalCenter
                    }

                    Text {
                        text: modelData.text
                        color: "#EBECED"
                        font.family: "Ubuntu"
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    ChartView {
        id: chartView
        objectName: "chartView"

        property real numMsecVisible: controller.xAxisMax - controller.xAxisMin
        property real msecPerPixel: width > 0 ? numMsecVisible / width : 0

        Layout.fillWidth: true
        Layout.fillHeight: true
        antialiasing: true
        backgroundColor: "transparent"
        dropShadowEnabled: true
        legend.visible: false
        animationOptions: ChartView.NoAnimation

        DateTimeAxis {
            id: xAxis
            min: controller.xAxisMin
            max: controller.xAxisMax
            format: controller.visibleDatapoints <= 1 ? "hh:mm:ss" : "hh:mm"
            tickCount: Math.max(2, Math.floor(chartView.plotArea.width / 70))
            gridVisible: false
            color: "#242933"
            labelsColor: "#878D97"
            labelsFont.family: "Ubuntu"
            labelsFont.pixelSize: resizeAspectRatio < 1 ? 11 : 12
        }

        ValuesAxis {
            id: yAxis
            min: controller.yAxisMin
            max: controller.yAxisMax
            labelFormat: "%d"
            gridVisible: false
            color: "#242933"
            labelsColor: "#878D97"
            labelsFont.family: "Ubuntu"
            labelsFont.pixelSize: resizeAspectRatio < 1 ? 11 : 12
        }

        MouseArea {
            id: chartMouseArea
            objectName: "chartMouseArea"

            readonly property int mouse_scaling: 1
            readonly property bool canDrag: controller.canScrollLeft || controller.canScrollRight
            property int mouse_start_x: -1
            property bool dragging: mouse_start_x >= 0
            property int hoverX: -1
            property int hoverY: -1

            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            hoverEnabled: true
            preventStealing: true
            cursorShape: mouse_start_x >= 0 ? Qt.ClosedHandCursor
                         : (canDrag && containsMouse) ? Qt.OpenHandCursor : Qt.ArrowCursor

            onPressed: (mouse) => {
                if (canDrag)
                    mouse_start_x = Math.floor(mouse.x)
            }
            onPositionChanged: (mouse) => {
                hoverX = Math.floor(mouse.x)
                hoverY = Math.floor(mouse.y)
                if ((mouse.buttons & Qt.LeftButton) && mouse_start_x >= 0) {
                    var step = (mouse_start_x - Math.floor(mouse.x)) / mouse_scaling
                    controller.scrollRight(Math.trunc(step * chartView.msecPerPixel))
                    mouse_start_x = Math.floor(mouse.x)
                }
                if (!dragging)
                    root.hoverMousePos = Qt.point(hoverX, hoverY)
            }
            onReleased: mouse_start_x = -1
            onExited: {
                hoverX = -1
                hoverY = -1
                root.hoverMousePos = Qt.point(-1, -1)
            }
        }

        Item {
            id: lastPingMarker
            objectName: "lastPingMarker"
            visible: !liveButton.shouldShow && !chartMouseArea.dragging && !isNaN(root.lastValueNum)
            height: 24
            width: Math.max(49, _lastPingText.implicitWidth + 16)
            x: chartView.width - 24 - width
            y: Math.max(Math.min(root._lastPingScreenY - 24 - 8, chartView.plotArea.y + chartView.plotArea.height - 24),
                        chartView.plotArea.y)

            Rectangle {
                width: 8
                height: 8
                color: "#191D24"
                border.width: 1
                border.color: "#242933"
                rotation: 45
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: -4
            }

            Rectangle {
                id: body
                anchors.fill: parent
                color: "#191D24"
                border.width: 1
                border.color: "#242933"
                radius: 4
            }

            Rectangle {
                width: 10
                height: 2
                color: "#191D24"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
            }

            Text {
                id: _lastPingText
                objectName: "lastPingText"
                anchors.centerIn: parent
                text: root.lastValueText === "" ? "" : root.lastValueText + " ms"
                color: "#EBECED"
                font.family: "Ubuntu"
                font.pixelSize: 12
            }
        }

        Rectangle {
            id: _crosshair
            objectName: "crosshair"
            readonly property real topY: _hoverTooltip.visible
                                        ? Math.max(chartView.plotArea.y, _hoverTooltip.y + _hoverTooltip.height)
                                        : chartView.plotArea.y
            visible: chartMouseArea.hoverX >= chartView.plotArea.x
                     && chartMouseArea.hoverX <= chartView.plotArea.x + chartView.plotArea.width
                     && !chartMouseArea.dragging
            x: chartMouseArea.hoverX
            y: topY
            width: 1
            height: chartView.plotArea.y + chartView.plotArea.height - topY
            color: "#313741"
        }

        Item {
            id: _hoverTooltip
            objectName: "hoverTooltip"
            visible: chartMouseArea.hoverX >= 0 && !chartMouseArea.dragging && root.tooltipItems.length > 0
            width: _tipRect.implicitWidth
            height: _tipRect.implicitHeight
            x: Math.max(Math.min(chartMouseArea.hoverX - width / 2, chartView.plotArea.x + chartView.plotArea.width - width),
                        chartView.plotArea.x)
            y: root.tooltipAnchorY >= 0 ? Math.max(0, root.tooltipAnchorY - height - 8)
                                        : Math.max(0, chartView.plotArea.y - height - 4)

            Rectangle {
                id: _tipRect
                anchors.fill: parent
                implicitWidth: _tipColumn.implicitWidth + 16
                implicitHeight: _tipColumn.implicitHeight + 12
                color: "#191D24"
                border.width: 1
                border.color: "#242933"
                radius: 4

                Column {
                    id: _tipColumn
                    anchors.centerIn: parent
                    spacing: 4

                    Text {
                        text: root.hoverTimeText
                        color: "#878D97"
                        font.family: "Ubuntu"
                        font.pixelSize: 11
                    }

                    Repeater {
                        model: root.tooltipItems

                        Row {
                            spacing: 6

                            Rectangle {
                                width: 8
                                height: 8
                                radius: 4
                                color: modelData.color
                                anchors.verticalCenter: parent.verticalCenter
                            }

                            Text {
                                objectName: "tooltipRow"
                                text: modelData.value >= 0 ? modelData.value + " " + modelData.unit : modelData.unit
                                color: "#EBECED"
                                font.family: "Ubuntu"
                                font.pixelSize: 12
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            id: liveButton
            objectName: "liveButton"

            readonly property bool shouldShow: controller.canScrollRight && !chartMouseArea.dragging
            readonly property real _scatterStrip: 27

            width: 28
            height: 28
            radius: 14
            x: chartView.plotArea.x + chartView.plotArea.width - 28
            y: chartView.plotArea.y + (chartView.plotArea.height - 2 * _scatterStrip - 28) / 2
            opacity: shouldShow ? 1 : 0
            visible: opacity > 0
            color: liveButtonMouse.containsMouse ? "#242933" : "#191D24"
            border.width: 1
            border.color: "#2A2F3A"

            Behavior on opacity {
                NumberAnimation { duration: 180; easing.type: Easing.InOutQuad }
            }
            Behavior on color {
                ColorAnimation { duration: 120 }
            }

            Text {
                anchors.centerIn: parent
                text: "\uf054"
                font.family: main.fontAwesome
                font.pixelSize: 14
                color: "#EBECED"
            }

            MouseArea {
                id: liveButtonMouse
                objectName: "liveButtonMouse"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.scrollToTheNewest()
            }
        }
    }
}
