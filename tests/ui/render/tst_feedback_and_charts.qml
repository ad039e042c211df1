import QtQuick
import QtCharts
import QtTest
import tarnova
import tarnova.test
import "../helpers"
import "../helpers/Find.js" as Find
import "../../../content/components/SnackBarComponent/SnackBarSeverity.js" as SnackBarSeverity

Item {
    id: root
    width: 1600
    height: 900

    property real resizeAspectRatio: main.resizeAspectRatio
    property real resizeAspectRatioDiagram: main.resizeAspectRatioDiagram

    FakeMain { id: main; isSnackBarComponentVisible: true }
    FakePagesLoader { id: pagesLoader }

    QtObject {
        id: snackBarComponent
        property string message: ""
        property string iconSource: ""
        property string iconColor: ""
        property string bgColor: ""
        property string severity: ""
        property string buttonMessage: ""
        property string auxMessage: ""
        property int autohideTimeoutSec: 0
        property bool isMultiInternetContext: false
    }

    Rectangle {
        id: stage
        anchors.fill: parent
        color: "#0B0C0F"
    }

    Component { id: snackBar; SnackBarComponent {} }
    Component { id: rttChart; RttChart { x: 40; y: 40; width: 1200; height: 600 } }
    Component { id: generator; FakeSamplesGenerator {} }

    function channels(c) { return [c.r * 255, c.g * 255, c.b * 255] }
    function near(actual, expected, tolerance) {
        var a = channels(actual), e = channels(Qt.color(expected))
        for (var i = 0; i < 3; ++i)
            if (Math.abs(a[i] - e[i]) > tolerance)
                return false
        return true
    }
    // Whether some pixel of the rectangle is close to the colour.
    function anyNear(image, x0, y0, w, h, expected, tolerance) {
        for (var y = Math.floor(y0); y < y0 + h; ++y)
            for (var x = Math.floor(x0); x < x0 + w; ++x)
                if (near(image.pixel(x, y), expected, tolerance))
                    return true
        return false
    }

    TestCase {
        name: "FeedbackRender"
        when: windowShown

        function test_four_snack_bars() {
            var severities = ["success", "warning", "error", "info"]
            var texts = {
                success: ["Automatic cleanup completed!", "512 MB of RAM is now free.", ""],
                warning: ["Interface disconnected", "Multi internet continues over the remaining interface.", ""],
                error: ["Something went wrong!", "Automatic cleanup couldn\u2019t be completed.", "Run now"],
                info: ["Opening the page", "<a href='#'>Open without signing in</a>", ""]
            }
            var bars = []
            for (var i = 0; i < severities.length; ++i) {
                var style = SnackBarSeverity.styleOf(severities[i])
                var t = texts[severities[i]]
                var bar = createTemporaryObject(snackBar, stage, {
                    x: 40 + i * 360, y: 60, message: t[0], auxMessage: t[1], buttonMessage: t[2],
                    iconSource: style.iconSource, iconColor: style.iconColor, bgColor: style.bgColor,
                    severity: severities[i], autohideTimeoutSec: 100, rightContentMargin: t[2] !== "" ? 28 : 8
                })
                bars.push(bar)
            }
            // Stop the countdowns half way so that the picture is stable.
            for (i = 0; i < bars.length; ++i) {
                bars[i].autohideTimeoutSec = 0
                bars[i].autohideTimeoutSec = 100
                Find.child(bars[i], "timerProgressbar").stop()
                Find.child(bars[i], "progressBar").value = 450
            }
            waitForRendering(stage)
            verify(UiTest.saveWindowScreenshot(stage, "snack_bars"))
            var image = grabImage(stage)
            for (i = 0; i < bars.length; ++i) {
                var b = bars[i]
                var color = SnackBarSeverity.styleOf(severities[i]).iconColor
                // The bar's own fill, whatever the severity.
                verify(near(image.pixel(b.x + 150, b.y + 3), "#191D24", 3), severities[i] + " fill")
                // The countdown, half full in the severity's colour; empty on the right.
                verify(near(image.pixel(b.x + 60, b.y + b.height - 2), color, 40), severities[i] + " countdown")
                verify(!near(image.pixel(b.x + b.width - 40, b.y + b.height - 2), color, 40), severities[i] + " countdown end")
                // The severity's glyph in its colour.
                var icon = Find.child(b, "snackBarIcon")
                var p = icon.mapToItem(stage, 0, 0)
                verify(anyNear(image, p.x, p.y, icon.width, icon.height, color, 40), severities[i] + " icon")
            }
        }

        function test_live_chart_with_two_series() {
            var chart = createTemporaryObject(rttChart, stage)
            chart.titleText = "Real-time latency"
            chart.legendModel = [{ color: "#22EBA3", text: "1.1.1.1" }, { color: "#EB8322", text: "8.8.8.8" }]
            var now = Date.now()
            var fast = generator.createObject(chart)
            var slow = generator.createObject(chart)
            var a = chart.createSeries(ChartView.SeriesTypeLine, "1.1.1.1", fast)
            a.metric = "latency"
            a.color = "#22EBA3"
            a.width = 3
            var b = chart.createSeries(ChartView.SeriesTypeLine, "8.8.8.8", slow)
            b.metric = "latency"
            b.color = "#EB8322"
            b.width = 3
            for (var s = 90; s >= 0; --s) {
                fast.addSample(now - s * 1000, 20 + (s % 5))
                slow.addSample(now - s * 1000, 60 + (s % 9))
            }
            chart.lastValueText = "60"
            chart.lastValueNum = 60
            var view = Find.child(chart, "chartView")
            var controller = Find.child(chart, "controller")
            compare(controller.xAxisMax.getTime(), now)
            compare(controller.yAxisMax, 69)
            waitForRendering(stage)
            verify(UiTest.saveWindowScreenshot(stage, "live_chart_two_series"))
            var image = grabImage(stage)
            // Both lines run through a column in the middle of the plot, each near its own value.
            var mid = now - 30000
            var pa = view.plotArea
            var origin = view.mapToItem(stage, 0, 0)
            var fastY = view.mapToPosition(Qt.point(mid, 22), a).y + origin.y
            var slowY = view.mapToPosition(Qt.point(mid, 64), b).y + origin.y
            var x = view.mapToPosition(Qt.point(mid, 0), a).x + origin.x
            verify(anyNear(image, x - 2, fastY - 12, 5, 24, "#22EBA3", 40), "first line")
            verify(anyNear(image, x - 2, slowY - 20, 5, 40, "#EB8322", 40), "second line")
            // The transparent plot shows the stage behind it, away from the lines.
            verify(near(image.pixel(x, origin.y + pa.y + pa.height - 3), "#0B0C0F", 12), "plot background")
            // The newest-ping marker shows its text on its dark bubble.
            var marker = Find.child(chart, "lastPingMarker")
            verify(marker.visible)
            var mp = marker.mapToItem(stage, 2, marker.height / 2)
            verify(near(image.pixel(mp.x, mp.y), "#191D24", 6), "marker bubble")
        }
    }
}
