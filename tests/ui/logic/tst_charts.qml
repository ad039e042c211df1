import QtQuick
import QtQuick.Layouts
import QtCharts
import QtTest
import tarnova
import tarnova.test
import "../helpers"
import "../helpers/Find.js" as Find

Item {
    id: root
    width: 1400
    height: 900

    property real resizeAspectRatio: main.resizeAspectRatio
    property real resizeAspectRatioDiagram: main.resizeAspectRatioDiagram

    FakeMain { id: main }

    // The connection details object of the connections page, with its route model.
    QtObject {
        id: detailsModel
        property bool usesMultiInternet: false
        property int numActiveNetworkInterfaces: 2
        property QtObject routes: QtObject {
            property var networkInterfaces: ["All"]
            property int networkInterfaceListIndex: 0
        }
    }

    Component { id: rttChart; RttChart { width: 1000; height: 500 } }
    Component {
        id: pingChart
        PingDetailsRttChart {
            property var chartPalette: ["#89832E", "#1F35A2", "#892F2F"]
            width: 1000
            y: 100
        }
    }
    Component { id: generator; FakeSamplesGenerator {} }
    Component { id: legendComponent; CustomLegend { width: 400; height: 40 } }
    Component { id: gaugeComponent; GaugeChart {} }
    Component { id: glowComponent; GlowDotComponent {} }
    SignalSpy { id: spy }

    // A generator holding one sample a second over the last `seconds` seconds, ending at `endMs`.
    function samples(endMs, seconds, valueOf) {
        var g = createTemporaryGenerator()
        for (var s = seconds; s >= 0; --s)
            g.addSample(endMs - s * 1000, valueOf ? valueOf(s) : 20 + (s % 7))
        return g
    }
    property var generators: []
    function createTemporaryGenerator() {
        var g = generator.createObject(root)
        generators.push(g)
        return g
    }

    function controllerOf(chart) { return Find.child(chart, "controller") }
    function viewOf(chart) { return Find.child(chart, "chartView") }
    function sum(list) { return list.reduce(function (a, b) { return a + b }, 0) }

    TestCase {
        name: "RttChart"
        when: windowShown

        property var chart

        function init() {
            chart = createTemporaryObject(rttChart, root)
            verify(chart)
        }

        function addLine(name, metric, g) {
            var series = chart.createSeries(ChartView.SeriesTypeLine, name, g || createTemporaryGenerator())
            series.metric = metric
            return series
        }

        function test_series_register_with_the_controller() {
            var line = addLine("1.1.1.1", "latency")
            var loss = chart.createSeries(ChartView.SeriesTypeScatter, "1.1.1.1", createTemporaryGenerator(), 2)
            var added = controllerOf(chart).addedSeries
            compare(added.length, 2)
            compare(added[0].name, "1.1.1.1")
            compare(added[0].type, 0)
            compare(added[1].type, 2)
            compare(chart.seriesCount(), 2)
            verify(chart.ifSeriesExist("1.1.1.1"))
            verify(!chart.ifSeriesExist("8.8.8.8"))
            chart.removeSeries(loss)
            compare(chart.seriesCount(), 1)
            chart.removeAllSeries()
            compare(chart.seriesCount(), 0)
            compare(controllerOf(chart).removeAllCalls, 1)
        }

        function test_show_hide_by_host_and_metric() {
            var aLat = addLine("A", "latency")
            var aLoss = addLine("A", "packetLoss")
            var bLat = addLine("B", "latency")
            var bLoss = addLine("B", "packetLoss")
            function shown() { return [aLat.visible, aLoss.visible, bLat.visible, bLoss.visible] }
            chart.showHideSeries("A")
            compare(shown(), [true, true, false, false])
            chart.showHideSeries("A", "packetLoss")
            chart.showHideSeries("B")
            compare(shown(), [false, false, false, true])
            chart.showHideSeries("B", "keepLast")
            compare(shown(), [false, false, false, true])
            compare(chart.lastMetric, "packetLoss")
            chart.showHideSeries("nobody")
            compare(shown(), [false, false, false, false])
            chart.showHideSeries("B", "all")
            compare(shown(), [false, false, true, true])
        }

        function test_find_and_remove_filtered_series() {
            var first = addLine("A", "packetLoss")
            addLine("A", "filtered0")
            addLine("A", "filtered1")
            var second = addLine("A", "packetLoss")
            addLine("B", "filtered0")
            compare(chart.findSeriesByMetric("A", "packetLoss"), first)
            compare(chart.findSeriesByMetric("A", "uptime"), null)
            chart.removeFilteredSeries("A")
            compare(chart.seriesCount(), 3)
            compare(chart.findSeriesByMetric("A", "filtered0"), null)
            verify(chart.findSeriesByMetric("B", "filtered0") !== null)
            verify(second !== null)
        }

        function test_nearest_point_by_time() {
            var series = addLine("A", "latency")
            compare(chart.nearestPointByX(null, 5), null)
            compare(chart.nearestPointByX(series, 5), null)
            series.append(10, 1)
            series.append(20, 2)
            series.append(30, 3)
            compare(chart.nearestPointByX(series, 15).x, 10)
            compare(chart.nearestPointByX(series, 99).x, 30)
            compare(chart.nearestPointByX(series, 24).x, 20)
        }

        function test_tooltip_rows() {
            var now = Date.now()
            var lost = addLine("A", "latency", samples(now, 0, function () { return 0 }))
            var high = addLine("B", "latency", createTemporaryGenerator())
            var hidden = addLine("C", "latency", samples(now, 0))
            hidden.visible = false
            high.append(now, 12.6)
            var view = viewOf(chart)
            var pixel = view.mapToPosition(Qt.point(now, 5), lost)
            var rows = chart.nearestLineData(pixel)
            compare(rows.length, 2)
            compare(rows[0].value, -1)
            compare(rows[0].unit, "Loss")
            compare(rows[1].value, 13)
            compare(rows[1].unit, "ms")
            verify(chart.hoverTimeText !== "")
            // Ten pixels' worth of time away is too far.
            var far = view.mapToPosition(Qt.point(now - 10 * view.msecPerPixel, 5), lost)
            chart.hoverTimeText = ""
            var none = chart.nearestLineData(Qt.point(far.x - 0.5, far.y))
            compare(none.length, 0)
            verify(chart.hoverTimeText !== "")
        }

        function test_marker_hit_box() {
            var now = Date.now()
            var markers = chart.createSeries(ChartView.SeriesTypeScatter, "A", samples(now, 0))
            markers.markerSize = 27
            var centre = viewOf(chart).mapToPosition(markers.at(0), markers)
            verify(chart.nearestPoint(markers, Qt.point(centre.x + 13.5, centre.y - 13.5)) !== null)
            compare(chart.nearestPoint(markers, Qt.point(centre.x + 14.5, centre.y)), null)
            compare(chart.nearestPoint(null, centre), null)
        }

        function test_drag_scrolls_by_pixels_times_window_over_width() {
            var now = Date.now()
            addLine("A", "latency", samples(now, 300))
            var controller = controllerOf(chart)
            var view = viewOf(chart)
            var area = Find.child(chart, "chartMouseArea")
            compare(view.width, 1000)
            compare(view.msecPerPixel, 60)
            var startMax = controller.xAxisMax.getTime()
            // 100 px to the right in several moves: 6000 ms towards older samples.
            mousePress(area, 500, 200)
            verify(area.dragging)
            verify(!controller.autoscroll)
            mouseMove(area, 530, 200, -1, Qt.LeftButton)
            mouseMove(area, 575, 200, -1, Qt.LeftButton)
            mouseMove(area, 600, 200, -1, Qt.LeftButton)
            mouseRelease(area, 600, 200)
            verify(controller.autoscroll)
            compare(sum(controller.scrollCalls), -6000)
            compare(controller.xAxisMax.getTime(), startMax - 6000)
            // Now newer samples lie outside: the live button shows and the marker hides.
            verify(controller.canScrollRight)
            chart.lastValueText = "35"
            chart.lastValueNum = 35
            verify(!Find.child(chart, "lastPingMarker").visible)
            tryCompare(Find.child(chart, "liveButton"), "visible", true)
            // Back 100 px to the left: the window reaches the newest sample again.
            mousePress(area, 600, 200)
            mouseMove(area, 550, 200, -1, Qt.LeftButton)
            mouseMove(area, 500, 200, -1, Qt.LeftButton)
            mouseRelease(area, 500, 200)
            compare(controller.xAxisMax.getTime(), startMax)
            verify(Find.child(chart, "lastPingMarker").visible)
            compare(Find.child(chart, "lastPingText").text, "35 ms")
        }

        function test_no_drag_before_any_sample() {
            addLine("A", "latency")
            var controller = controllerOf(chart)
            var area = Find.child(chart, "chartMouseArea")
            var before = controller.xAxisMax.getTime()
            mousePress(area, 500, 200)
            verify(!area.dragging)
            mouseMove(area, 400, 200, -1, Qt.LeftButton)
            mouseRelease(area, 400, 200)
            compare(controller.scrollCalls.length, 0)
            compare(controller.xAxisMax.getTime(), before)
            verify(!Find.child(chart, "liveButton").visible)
        }

        function test_live_button_returns_to_the_newest() {
            var now = Date.now()
            addLine("A", "latency", samples(now, 300))
            var controller = controllerOf(chart)
            controller.scrollRight(-120000)
            verify(controller.canScrollRight)
            var button = Find.child(chart, "liveButton")
            tryCompare(button, "opacity", 1)
            mouseClick(Find.child(chart, "liveButtonMouse"))
            compare(controller.xAxisMax.getTime(), now)
            verify(!controller.canScrollRight)
        }

        function test_legend_selection() {
            var red = addLine("A", "latency")
            red.color = "#ff0000"
            var blue = addLine("B", "latency")
            blue.color = "#0000ff"
            chart.legendModel = [{ color: "#ff0000", text: "A" }, { color: "#0000ff", text: "B" }]
            var second = Find.child(chart, "legendEntry1")
            var first = Find.child(chart, "legendEntry0")
            tryVerify(function () { return second.width > 0 && second.x > first.x })
            mouseClick(second)
            compare(chart.selectedLegendIndex, 1)
            verify(!red.visible)
            verify(blue.visible)
            compare(first.opacity, 0.4)
            compare(second.opacity, 1)
            mouseClick(second)
            compare(chart.selectedLegendIndex, -1)
            compare(first.opacity, 1)
            mouseClick(first)
            chart.legendModel = [{ color: "#ff0000", text: "A" }]
            compare(chart.selectedLegendIndex, -1)
        }

        function test_last_ping_position() {
            var view = viewOf(chart)
            var pa = view.plotArea
            compare(chart._lastPingScreenY, pa.y + pa.height / 2)
            var now = Date.now()
            addLine("A", "latency", samples(now, 10, function () { return 99 }))
            chart.lastValueNum = 1000
            compare(chart._lastPingScreenY, view.plotArea.y)
            chart.lastValueNum = -5
            compare(chart._lastPingScreenY, view.plotArea.y + view.plotArea.height)
        }

        function test_set_timeframe_and_scroll_without_samples() {
            var controller = controllerOf(chart)
            chart.setTimeframe(5)
            compare(controller.visibleDatapoints, 5)
            compare(controller.xAxisMax - controller.xAxisMin, 5 * 60000)
            var before = controller.xAxisMax.getTime()
            chart.scrollToTheNewest()
            compare(controller.xAxisMax.getTime(), before)
        }
    }

    TestCase {
        name: "PingDetailsChart"
        when: windowShown

        property var chart

        function init() {
            detailsModel.usesMultiInternet = false
            detailsModel.numActiveNetworkInterfaces = 2
            detailsModel.routes.networkInterfaces = ["All"]
            detailsModel.routes.networkInterfaceListIndex = 0
            chart = createTemporaryObject(pingChart, root)
        }

        function build() {
            var now = Date.now()
            var lines = [
                chart.createSeries(ChartView.SeriesTypeLine, "Actual ping", samples(now, 200)),
                chart.createSeries(ChartView.SeriesTypeLine, "Average ping", samples(now, 200)),
                chart.createSeries(ChartView.SeriesTypeLine, "Route 1", samples(now, 200)),
                chart.createSeries(ChartView.SeriesTypeLine, "actual ping", samples(now, 200))
            ]
            return lines
        }

        function test_lines_and_legend_stay_aligned() {
            chart.removeAllSeries()
            var lines = build()
            compare(lines.map(function (s) { return s.visible }), [true, false, false, false])
            var legend = Find.child(chart, "legend")
            compare(legend.seriesCount, 4)
            compare(legend.seriesStates, [true, false, false, false])
            var third = Find.child(legend, "legendEntry2")
            tryVerify(function () { return Find.child(legend, "legendEntry3").x > third.x && third.x > 0 })
            compare(Find.child(third, "marker").color, Qt.color("#89832E"))
            mouseClick(third)
            verify(lines[2].visible)
            mouseClick(third)
            verify(!lines[2].visible)
            chart.removeAllSeries()
            compare(legend.seriesCount, 0)
            compare(chart.seriesCount(), 0)
            compare(controllerOf(chart).removeAllCalls, 2)
        }

        function test_drag_pans_on_every_left_press() {
            build()
            var controller = controllerOf(chart)
            var area = Find.child(chart, "chartMouseArea")
            var view = viewOf(chart)
            var msecPerPixel = view.msecPerPixel
            mousePress(area, 500, 100)
            verify(area.dragging)
            verify(!controller.autoscroll)
            mouseMove(area, 540, 100, -1, Qt.LeftButton)
            mouseMove(area, 580, 100, -1, Qt.LeftButton)
            mouseRelease(area, 580, 100)
            verify(!area.dragging)
            verify(controller.autoscroll)
            compare(sum(controller.scrollCalls), Math.trunc(-40 * msecPerPixel) * 2)
            mousePress(area, 500, 100, Qt.RightButton)
            verify(!area.dragging)
            mouseRelease(area, 500, 100, Qt.RightButton)
        }

        function test_time_window_box_writes_the_controller() {
            var controller = controllerOf(chart)
            compare(controller.visibleDatapointsWrites, [1])
            var box = Find.child(chart, "customCombobox")
            compare(box.displayText, "1 min")
            box.currentIndex = 2
            compare(controller.visibleDatapoints, 15)
            compare(box.displayText, "15 min")
            box.currentIndex = 2
            compare(controller.visibleDatapointsWrites, [1, 15])
            box.popup.open()
            tryCompare(Find.child(box, "indicator"), "rotation", 180)
            tryCompare(box.popup.contentItem, "contentHeight", 192)
            box.popup.close()
            tryCompare(Find.child(box, "indicator"), "rotation", 0)
            compare(box.popup.contentItem.model, null)
        }

        function test_selector_row_without_multi_internet() {
            verify(!Find.child(chart, "multiInternetStatusIcon").visible)
            verify(!Find.child(chart, "comboBoxNetworkInterface").visible)
            verify(!Find.child(chart, "separator").visible)
            var box = Find.child(chart, "customCombobox")
            verify(box.visible)
            var view = viewOf(chart)
            var boxRight = box.mapToItem(view, box.width, 0).x
            var boxBottom = box.mapToItem(view, 0, box.height).y
            compare(view.width - boxRight, 30)
            verify(boxBottom <= -24 + 0.5)
        }

        function test_interface_box_enabling_data() {
            return [
                { tag: "all only", list: ["All"], enabled: false, text: "" },
                { tag: "one interface", list: ["All", "Ethernet"], enabled: false, text: "Ethernet" },
                { tag: "two interfaces", list: ["All", "Ethernet", "Wi-Fi"], enabled: true, text: "All" }
            ]
        }

        function test_interface_box_enabling(data) {
            detailsModel.usesMultiInternet = true
            detailsModel.routes.networkInterfaces = data.list
            var combo = Find.child(chart, "comboBoxNetworkInterface")
            verify(combo.visible)
            compare(combo.enabled, data.enabled)
            compare(Find.child(combo, "currentSelectionText").text, data.text)
            tryCompare(combo, "width", 154)
        }

        function test_choosing_an_interface_writes_the_route_model() {
            detailsModel.usesMultiInternet = true
            detailsModel.routes.networkInterfaces = ["All", "Ethernet", "Wi-Fi"]
            var combo = Find.child(chart, "comboBoxNetworkInterface")
            combo.currentIndex = 1
            compare(detailsModel.routes.networkInterfaceListIndex, 0)
            combo.activated(2)
            compare(detailsModel.routes.networkInterfaceListIndex, 2)
            // A chart made again starts on the chosen entry.
            var again = createTemporaryObject(pingChart, root)
            compare(Find.child(again, "comboBoxNetworkInterface").currentIndex, 2)
        }

        function test_status_icon_by_active_interfaces() {
            detailsModel.usesMultiInternet = true
            detailsModel.numActiveNetworkInterfaces = 1
            var icon = Find.child(chart, "multiInternetStatusIcon")
            verify(String(icon.source).endsWith("solid-globe-circle-inactive.svg"))
            compare(Find.child(icon, "multiInternetToolTip").title, "Multi internet inactive")
            detailsModel.numActiveNetworkInterfaces = 0
            verify(String(icon.source).endsWith("solid-globe-circle-active.svg"))
            compare(Find.child(icon, "multiInternetToolTip").title, "Multi internet enabled")
        }
    }

    TestCase {
        name: "Legend"
        when: windowShown

        function test_entries_states_and_colours() {
            var legend = createTemporaryObject(legendComponent, root, { seriesColors: ["#111111", "#222222", "#333333"] })
            verify(!Find.child(legend, "scrollBar").visible)
            var names = ["Actual ping", "actual ping", "Route", "Route", "Other"]
            for (var i = 0; i < names.length; ++i)
                legend.addSeries(names[i])
            compare(legend.seriesCount, 5)
            compare(legend.seriesStates, [true, false, false, false, false])
            tryVerify(function () { return Find.child(legend, "legendEntry4").x > Find.child(legend, "legendEntry3").x })
            compare(Find.child(legend, "legendEntry3").children[1].color, Qt.color("#000000"))
            compare(Find.child(Find.child(legend, "legendEntry2"), "marker").color, Qt.color("#333333"))
            spy.target = legend
            spy.signalName = "toggled"
            spy.clear()
            mouseClick(Find.child(legend, "legendEntry0"))
            compare([spy.signalArguments[0][0], spy.signalArguments[0][1], spy.signalArguments[0][2]], [0, "Actual ping", false])
            mouseClick(Find.child(legend, "legendEntry2"))
            compare([spy.signalArguments[1][0], spy.signalArguments[1][1], spy.signalArguments[1][2]], [2, "Route", true])
            legend.addSeries("Late")
            compare(legend.seriesStates.slice(0, 3), [false, false, true])
            legend.removeAllSeries()
            legend.addSeries("Route")
            compare(legend.seriesStates, [false])
            compare(Find.child(Find.child(legend, "legendEntry0"), "marker").color, Qt.color("#111111"))
        }

        function test_hover_colours_of_unchecked_entries() {
            var legend = createTemporaryObject(legendComponent, root)
            legend.addSeries("Actual ping")
            legend.addSeries("Route")
            var checked = Find.child(legend, "legendEntry0")
            var unchecked = Find.child(legend, "legendEntry1")
            mouseMove(unchecked, 5, 5)
            tryCompare(unchecked, "color", Qt.color("#101215"))
            compare(unchecked.border.color, Qt.color("#3A3F46"))
            mouseMove(root, 1, 1)
            tryCompare(unchecked, "color", Qt.color("transparent"))
            mouseMove(checked, 5, 5)
            compare(checked.color, Qt.color("#191D24"))
        }

        function test_scroll_bar_only_when_wider() {
            var legend = createTemporaryObject(legendComponent, root)
            for (var i = 0; i < 3; ++i)
                legend.addSeries("Route " + i)
            var row = Find.child(legend, "legendRow")
            var scroller = Find.child(legend, "horizontalScroll")
            legend.width = row.implicitWidth
            verify(!scroller.needsHorizontalScroll)
            legend.width = row.implicitWidth - 1
            verify(scroller.needsHorizontalScroll)
            verify(Find.child(legend, "scrollBar").visible)
            compare(row.x, 0)
        }
    }

    TestCase {
        name: "Gauge"
        when: windowShown

        function test_value_angle_and_text_data() {
            return [
                { tag: "0 %", value: 0, finished: false, angle: 150, text: "- Mbps" },
                { tag: "0 % finished", value: 0, finished: true, angle: 150, text: "0 Mbps" },
                { tag: "50 %", value: 400, finished: false, angle: 270, text: "400 Mbps" },
                { tag: "100 %", value: 800, finished: false, angle: 390, text: "800 Mbps" },
                { tag: "beyond", value: 1000, finished: true, angle: 390, text: "1000 Mbps" }
            ]
        }

        function test_value_angle_and_text(data) {
            var gauge = createTemporaryObject(gaugeComponent, root, { currentValue: data.value, isTestFinished: data.finished })
            // At creation the needle stands at its angle without turning.
            compare(Find.child(gauge, "needle").transform[0].angle, data.angle)
            compare(Find.child(gauge, "valueText").text, data.text)
        }

        function test_needle_turns_over_time() {
            var gauge = createTemporaryObject(gaugeComponent, root)
            var rotation = Find.child(gauge, "needle").transform[0]
            gauge.currentValue = 400
            verify(rotation.angle < 200)
            tryCompare(rotation, "angle", 270, 2000)
        }
    }

    TestCase {
        name: "GlowDot"
        when: windowShown

        function circles(dot) {
            var list = []
            for (var i = 0; i < dot.children.length; ++i)
                if (dot.children[i].radius !== undefined)
                    list.push(dot.children[i])
            return list
        }

        function test_circles() {
            var dot = createTemporaryObject(glowComponent, root, { dotColor: "#FFA63A" })
            var list = circles(dot)
            compare(list.map(function (c) { return c.width }), [22, 18, 14, 10])
            compare(list.map(function (c) { return c.opacity }), [0.12, 0.2, 0.3, 1])
            compare(list[3].color, Qt.color("#FFA63A"))
            dot.width = 30
            compare(circles(dot)[3].width, 18)
            compare(circles(dot)[0].x, 0)
            dot.modelOpacity = []
            compare(circles(dot).length, 0)
            dot.width = 10
            dot.modelOpacity = [1, 1, 1, 1]
            verify(!circles(dot)[3].visible)
        }
    }
}
