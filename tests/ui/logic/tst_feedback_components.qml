import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtTest
import tarnova
import "../helpers"
import "../helpers/Find.js" as Find

Item {
    id: root
    width: 1280
    height: 800

    property real resizeAspectRatio: main.resizeAspectRatio

    FakeMain { id: main }
    FakePagesLoader { id: pagesLoader }

    // The main window's host of the progress overlay: a loader driven by BlurInterface's signals.
    Loader {
        id: blurLoader
        property string statusText: ""
        property string statusProgress: ""
        property bool isCompleted: false
        active: false
        sourceComponent: BlurComponent {
            statusText: blurLoader.statusText
            statusProgress: blurLoader.statusProgress
            isCompleted: blurLoader.isCompleted
            z: LayersManager.coverZ
            Component.onCompleted: open()
            Component.onDestruction: close()
            onOpenedChanged: main.blur = opened
        }
        Connections {
            target: BlurInterface
            function onDisplayBlur(status, progress) {
                blurLoader.statusText = status
                blurLoader.statusProgress = progress
                blurLoader.isCompleted = false
                blurLoader.active = true
            }
            function onUpdateProgress(progress, finished) {
                if (finished)
                    blurLoader.isCompleted = true
                blurLoader.statusProgress = progress
            }
            function onHideBlur() { blurLoader.active = false }
        }
    }

    Component { id: inlineComponent; InlineMessage { width: 400 } }
    Component {
        id: fixedInline
        ColumnLayout {
            width: 400
            property alias message: message
            InlineMessage {
                id: message
                messageType: InlineMessage.Type.Error
                spacing: 8
                Layout.fillWidth: true
                Layout.preferredHeight: 56
            }
        }
    }
    Component {
        id: emptyComponent
        EmptyStateComponent { noResultText: "No results"; textNotFound: "Nothing matched your search or filters." }
    }
    Component {
        id: loadingComponent
        Rectangle { width: 600; height: 300; radius: 12; property alias state: loading; TNLoadingState { id: loading; titleText: "Running MTR test" } }
    }
    Component { id: healthComponent; TNHealthStatus {} }
    Component { id: helpComponent; TNHelpTooltip { tooltip: "Route"; x: 100; y: 100 } }
    Component { id: listenerComponent; TNRamCleanerListener {} }

    SignalSpy { id: spy }

    TestCase {
        name: "ProgressOverlay"
        when: windowShown

        function test_follows_the_blur_interface_signals() {
            BlurInterface.emitDisplayBlur("Stopping proxy", "1/2")
            verify(blurLoader.item)
            var overlay = blurLoader.item
            tryCompare(overlay, "opened", true)
            verify(main.blur)
            compare(Find.child(overlay.contentItem, "statusLabel").text, "Stopping proxy")
            compare(Find.child(overlay.contentItem, "progressLabel").text, "1/2")
            verify(Find.child(overlay.contentItem, "loadIndicator").visible)
            verify(!Find.child(overlay.contentItem, "recCompleted").visible)
            compare(overlay.width, root.width)

            BlurInterface.emitUpdateProgress("2/2", false)
            compare(Find.child(overlay.contentItem, "progressLabel").text, "2/2")
            verify(!overlay.isCompleted)
            BlurInterface.emitUpdateProgress("Done", true)
            verify(Find.child(overlay.contentItem, "recCompleted").visible)
            verify(!Find.child(overlay.contentItem, "loadIndicator").visible)

            // Neither Escape nor a click closes it.
            keyClick(Qt.Key_Escape)
            mouseClick(root, 10, 10)
            verify(overlay.opened)

            // A new request while shown returns it to the busy state with the new texts.
            BlurInterface.emitDisplayBlur("Signing out")
            compare(blurLoader.item, overlay)
            verify(!overlay.isCompleted)
            compare(Find.child(overlay.contentItem, "statusLabel").text, "Signing out")
            compare(Find.child(overlay.contentItem, "progressLabel").text, "")

            BlurInterface.emitHideBlur()
            verify(!blurLoader.item)
            tryCompare(main, "blur", false)
        }

        function test_check_glyph_scales_alone() {
            main.resizeAspectRatio = 0.75
            BlurInterface.emitDisplayBlur("Updating", "")
            BlurInterface.emitUpdateProgress("", true)
            var overlay = blurLoader.item
            compare(Find.child(overlay.contentItem, "checkGlyph").font.pixelSize, Math.round(22 * 0.75))
            compare(Find.child(overlay.contentItem, "recCompleted").width, 80)
            BlurInterface.emitHideBlur()
            main.resizeAspectRatio = 1
        }
    }

    TestCase {
        name: "InlineMessage"
        when: windowShown

        function test_types_data() {
            return [
                { tag: "default is success", type: undefined, color: "#22EBA3", icon: "circle-check.svg" },
                { tag: "info", type: InlineMessage.Type.Info, color: "#4083FF", icon: "circle-info.svg" },
                { tag: "alert", type: InlineMessage.Type.Alert, color: "#EED80E", icon: "circle-exclamation.svg" },
                { tag: "error", type: InlineMessage.Type.Error, color: "#EB8322", icon: "circle-xmark.svg" },
                { tag: "unknown", type: 7, color: "red", icon: "" }
            ]
        }

        function test_types(data) {
            var props = { text: "Saved" }
            if (data.type !== undefined)
                props.messageType = data.type
            var message = createTemporaryObject(inlineComponent, root, props)
            var text = Find.child(message, "textItem")
            compare(text.color, Qt.color(data.color))
            compare(Find.child(message, "tint").color, Qt.color(data.color))
            var icon = Find.child(message, "icon")
            verify(String(icon.source).endsWith(data.icon))
            tryCompare(icon, "visible", data.icon !== "")
        }

        function test_one_line_size_and_paddings() {
            var message = createTemporaryObject(inlineComponent, root, { text: "Saved" })
            compare(message.implicitHeight, 50)
            message.leftPadding = 8
            compare(message.topPadding, 8)
            compare(message.bottomPadding, 8)
            compare(message.spacing, 8)
            message.spacing = 3
            compare(message.rightPadding, 8)
        }

        function test_line_limit_at_a_fixed_height() {
            var holder = createTemporaryObject(fixedInline, root)
            var message = holder.message
            var text = Find.child(message, "textItem")
            message.text = "The start time must be before the end time.\nThe interval must be at least one second."
            // The height is fixed, so the limit is set when the row's height changes; force a first evaluation.
            var impl = Find.child(message, "impl")
            impl.setDynamicMaxLineCount()
            compare(impl.maxLineCount, 1)
            compare(text.lineCount, 1)
            verify(text.truncated)
            // Once limited, it stays limited even for a shorter text, until the row's height changes.
            message.text = "Short"
            impl.setDynamicMaxLineCount()
            compare(impl.maxLineCount, 1)
            message.Layout.preferredHeight = 16 + 16 + 18 * 3
            tryCompare(impl, "maxLineCount", 3)
        }

        function test_follows_its_text_without_a_limit() {
            var message = createTemporaryObject(inlineComponent, root, { text: "One" })
            message.height = Qt.binding(function () { return message.implicitHeight })
            message.text = "A longer message that wraps over several lines in a message box that is only four hundred pixels wide, so it needs three lines."
            tryVerify(function () { return Find.child(message, "textItem").lineCount >= 2 })
            compare(Find.child(message, "impl").maxLineCount, 0)
            verify(!Find.child(message, "textItem").truncated)
        }
    }

    TestCase {
        name: "EmptyState"
        when: windowShown

        function test_variants_data() {
            return [
                { tag: "glyph", icon: "\uf002", image: "", circle: true, picture: false },
                { tag: "picture", icon: "", image: "qrc:/qt/qml/tarnova/content/assets/images/loading-red-circle.png", circle: false, picture: true },
                { tag: "both", icon: "\uf002", image: "qrc:/qt/qml/tarnova/content/assets/images/loading-red-circle.png", circle: true, picture: true },
                { tag: "neither", icon: "", image: "", circle: false, picture: false }
            ]
        }

        function test_variants(data) {
            var block = createTemporaryObject(emptyComponent, root, { iconSource: data.icon, imageSource: data.image, width: 500 })
            compare(Find.child(block, "iconCircle").visible, data.circle)
            compare(Find.child(block, "picture").visible, data.picture)
            verify(Find.child(block, "auxText").visible)
        }

        function test_links_report_one_signal() {
            var block = createTemporaryObject(emptyComponent, root, {
                auxTextNotFound: "Explore other options. <a href=\"#\">View all games</a>", width: 500
            })
            spy.target = block
            spy.signalName = "linkActivatedAction"
            spy.clear()
            Find.child(block, "auxText").linkActivated("#")
            Find.child(block, "message").linkActivated("#")
            compare(spy.count, 2)
        }

        function test_scaled_sizes_data() {
            return [
                { tag: "full", r: 1, title: 16, message: 14, aux: 12, glyph: 13 },
                { tag: "compact", r: 0.75, title: 14, message: 12, aux: 11, glyph: 10 } // 9.75, rounded by Qt's pixel size
            ]
        }

        function test_scaled_sizes(data) {
            main.resizeAspectRatio = data.r
            var block = createTemporaryObject(emptyComponent, root, { iconSource: "\uf002", width: 500 })
            compare(Find.child(block, "title").font.pixelSize, data.title)
            compare(Find.child(block, "message").font.pixelSize, data.message)
            compare(Find.child(block, "auxText").font.pixelSize, data.aux)
            compare(Find.child(block, "glyph").font.pixelSize, data.glyph)
            main.resizeAspectRatio = 1
        }

        function test_custom_font_switches_only_the_glyph() {
            var block = createTemporaryObject(emptyComponent, root, { iconSource: "\ue00e", isCustomFont: true, width: 500 })
            compare(Find.child(block, "glyph").font.family, main.fontAwesomeCustomTarnova)
            block.isCustomFont = false
            compare(Find.child(block, "glyph").font.family, main.fontAwesome)
        }

        function test_required_texts() {
            var failed = false
            try { Qt.createQmlObject("import tarnova; EmptyStateComponent { noResultText: \"x\" }", root) } catch (e) { failed = true }
            verify(failed)
        }
    }

    TestCase {
        name: "LoadingState"
        when: windowShown

        function test_covers_the_parent_and_hides_an_empty_subtitle() {
            var panel = createTemporaryObject(loadingComponent, root)
            var state = panel.state
            compare(state.width, 600)
            compare(state.height, 300)
            verify(!Find.child(state, "subtitle").visible)
            state.subtitleText = "Analyzing network hops..."
            verify(Find.child(state, "subtitle").visible)
            state.running = false
            var spinner = Find.child(state, "spinner")
            verify(spinner.visible)
            verify(!spinner.running)
        }
    }

    TestCase {
        name: "HealthStatus"
        when: windowShown

        function test_states_data() {
            return [
                { tag: "unset", state: undefined, color: "#878D97", text: "Unknown" },
                { tag: "stable", state: 1, color: "#22EBDF", text: "Stable" },
                { tag: "unstable", state: 2, color: "#EED80E", text: "Unstable" },
                { tag: "critical", state: 3, color: "#EB8322", text: "Critical" },
                { tag: "excellent", state: 4, color: "#22EBA3", text: "Excellent" },
                { tag: "out of range", state: 9, color: "#878D97", text: "" }
            ]
        }

        function test_states(data) {
            var pill = createTemporaryObject(healthComponent, root, data.state === undefined ? {} : { healthState: data.state })
            compare(Find.child(pill, "statusLabel").text, data.text)
            compare(Find.child(pill, "statusLabel").color, Qt.color(data.color))
            compare(Find.child(pill, "heartbeatIcon").color, Qt.color(data.color))
            compare(Find.child(pill, "tint").color, Qt.color(data.color))
            if (data.text === "")
                compare(pill.implicitWidth, Find.child(pill, "heartbeatIcon").width + 24)
        }

        function test_status_from_text_data() {
            return [
                { tag: "excellent", text: "EXCELLENT", value: TNHealthStatus.Status.Excellent },
                { tag: "stable", text: "Stable", value: TNHealthStatus.Status.Stable },
                { tag: "unstable", text: "unstable", value: TNHealthStatus.Status.Unstable },
                { tag: "critical", text: "CrItIcAl", value: TNHealthStatus.Status.Critical },
                { tag: "blank around", text: " stable", value: TNHealthStatus.Status.Unknown },
                { tag: "empty", text: "", value: TNHealthStatus.Status.Unknown },
                { tag: "other", text: "good", value: TNHealthStatus.Status.Unknown }
            ]
        }

        function test_status_from_text(data) {
            var pill = createTemporaryObject(healthComponent, root)
            compare(pill.getStatusValueFromString(data.text), data.value)
        }

        function test_ends_stay_round() {
            var pill = createTemporaryObject(healthComponent, root, { height: 50 })
            compare(pill.radius, 25)
        }
    }

    TestCase {
        name: "HelpTooltip"
        when: windowShown

        function test_hover_shows_the_tool_tip_and_colours_the_glyph() {
            var help = createTemporaryObject(helpComponent, root, { hoverColor: "#555C68" })
            var tip = Find.child(help, "tooltipItem")
            compare(help.color, Qt.color("#313741"))
            verify(!tip.visible)
            mouseMove(help, help.width / 2, help.height / 2)
            tryCompare(help, "color", Qt.color("#555C68"))
            tryCompare(tip, "visible", true)
            compare(tip.title, "Route")
            mouseMove(root, 5, 5)
            tryCompare(tip, "visible", false)
            compare(help.color, Qt.color("#313741"))
        }

        function test_title_is_required() {
            var failed = false
            try { Qt.createQmlObject("import tarnova; TNHelpTooltip {}", root) } catch (e) { failed = true }
            verify(failed)
        }
    }

    TestCase {
        name: "RamCleanerListener"
        when: windowShown

        function init() {
            main.toasts = []
            AppController.reset()
            RamOptimizer.available = true
        }

        function test_reports_by_window_state_data() {
            return [
                { tag: "success on screen", visibility: Window.Windowed, success: true, snack: true, title: "Automatic cleanup completed!", severity: "success", button: "", aux: "512 MB of RAM is now free." },
                { tag: "success maximised", visibility: Window.Maximized, success: true, snack: true, title: "Automatic cleanup completed!", severity: "success", button: "", aux: "512 MB of RAM is now free." },
                { tag: "failure on screen", visibility: Window.FullScreen, success: false, snack: true, title: "Something went wrong!", severity: "error", button: "Run now", aux: "Automatic cleanup couldn\u2019t be completed." },
                { tag: "success minimised", visibility: Window.Minimized, success: true, notification: true },
                { tag: "success hidden", visibility: Window.Hidden, success: true, notification: true },
                { tag: "failure minimised", visibility: Window.Minimized, success: false },
                { tag: "failure hidden", visibility: Window.Hidden, success: false }
            ]
        }

        function test_reports_by_window_state(data) {
            main.visibility = data.visibility
            var listener = createTemporaryObject(listenerComponent, root)
            RamOptimizer.emitRamOptimizationDone(data.success, 512)
            compare(main.toasts.length, data.snack ? 1 : 0)
            compare(AppController.notifications.length, data.notification ? 1 : 0)
            if (data.snack) {
                var toast = main.toasts[0]
                compare(toast.contentString, data.title)
                compare(toast.severity, data.severity)
                compare(toast.autohideTimeoutSec, 5)
                compare(toast.isSnackBar, true)
                compare(toast.buttonMessage, data.button)
                compare(toast.auxMessage, data.aux)
                compare(toast.customIcon, "")
                compare(typeof toast.onButtonClick, data.success ? "object" : "function")
            }
            if (data.notification) {
                compare(AppController.notifications[0].title, "Automatic cleanup just ran!")
                compare(AppController.notifications[0].message, "512 MB of RAM is now free.")
            }
        }

        function test_run_now_asks_for_the_cleaner_tab() {
            main.visibility = Window.Windowed
            var listener = createTemporaryObject(listenerComponent, root)
            spy.target = listener
            spy.signalName = "needNavigateToRamCleanerTab"
            spy.clear()
            RamOptimizer.emitRamOptimizationDone(false, 0)
            main.toasts[0].onButtonClick()
            compare(spy.count, 1)
        }

        function test_zero_megabytes_is_reported() {
            main.visibility = Window.Windowed
            var listener = createTemporaryObject(listenerComponent, root)
            RamOptimizer.emitRamOptimizationDone(true, 0)
            compare(main.toasts[0].auxMessage, "0 MB of RAM is now free.")
        }

        function test_unavailable_cleaner_is_never_reported() {
            RamOptimizer.available = false
            main.visibility = Window.Windowed
            var listener = createTemporaryObject(listenerComponent, root)
            RamOptimizer.emitRamOptimizationDone(true, 100)
            compare(main.toasts.length, 0)
        }
    }
}
