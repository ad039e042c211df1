import QtQuick
import QtTest
import tarnova
import "../helpers"
import "../helpers/Find.js" as Find
import "../../../content/components/SnackBarComponent/SnackBarSeverity.js" as SnackBarSeverity

Item {
    id: root
    width: 1280
    height: 800

    property real resizeAspectRatio: main.resizeAspectRatio
    property bool isTutorialRunning: main.isTutorialRunning

    FakeMain { id: main }
    FakePagesLoader { id: pagesLoader }

    // The main window's data records of the snack bar and of the two toasts.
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
    QtObject {
        id: toastMessageAutoHide
        property string message: ""
        property string auxMessage: ""
        property string severity: ""
        property string iconSource: ""
        property string buttonMessage: ""
        property int autohideTimeoutSec: 0
    }
    QtObject {
        id: toastMessage
        property string message: ""
        property string auxMessage: ""
        property string buttonMessage: ""
        property string iconSource: ""
    }

    Component { id: snackBar; SnackBarComponent {} }
    Component { id: autoHideToast; ToastMessageAutoHideComponent {} }
    Component { id: persistentToast; ToastMessageComponent { width: 900 } }

    SignalSpy { id: closeSpy; signalName: "buttonClose" }
    SignalSpy { id: actionSpy; signalName: "buttonAction" }

    function part(item, name) { return Find.child(item, name) }

    TestCase {
        name: "SnackBar"
        when: windowShown

        function init() {
            main.isSnackBarComponentVisible = true
            main.isTutorialRunning = false
            snackBarComponent.message = "Saved"
            snackBarComponent.iconSource = "\uf00c"
            snackBarComponent.iconColor = "#22EBA3"
            snackBarComponent.auxMessage = ""
            snackBarComponent.buttonMessage = ""
            snackBarComponent.autohideTimeoutSec = 0
            snackBarComponent.isMultiInternetContext = false
            closeSpy.clear()
            actionSpy.clear()
        }

        function test_severity_look_data() {
            return [
                { tag: "success", severity: "success", color: "#22EBA3", bg: "#0C211D", glyph: "\uf00c" },
                { tag: "warning", severity: "warning", color: "#EB8322", bg: "#22180F", glyph: "\uf06a" },
                { tag: "error", severity: "error", color: "#EB8322", bg: "#211810", glyph: "\uf057" },
                { tag: "info", severity: "info", color: "#4083FF", bg: "#101826", glyph: "\uf05a" },
                { tag: "unknown counts as info", severity: "fatal", color: "#4083FF", bg: "#101826", glyph: "\uf05a" },
                { tag: "case matters", severity: "Success", color: "#4083FF", bg: "#101826", glyph: "\uf05a" },
                { tag: "empty", severity: "", color: "#4083FF", bg: "#101826", glyph: "\uf05a" },
                { tag: "custom icon", severity: "error", custom: "\uf8da", color: "#EB8322", bg: "#211810", glyph: "\uf8da" }
            ]
        }

        function test_severity_look(data) {
            var style = SnackBarSeverity.styleOf(data.severity, data.custom)
            compare(style.iconColor, data.color)
            compare(style.bgColor, data.bg)
            compare(style.iconSource, data.glyph)
        }

        function test_hides_itself_after_its_time() {
            snackBarComponent.autohideTimeoutSec = 1
            var bar = createTemporaryObject(snackBar, root)
            var progress = part(bar, "progressBar")
            verify(progress.visible)
            compare(progress.to, 9)
            verify(part(bar, "timerProgressbar").running)
            wait(400)
            verify(main.isSnackBarComponentVisible)
            verify(progress.value > 0 && progress.value < 9)
            // 9 / 0.13 rounds up to 70 ticks of 10 ms.
            tryCompare(main, "isSnackBarComponentVisible", false, 3000)
            compare(progress.value, 9)
        }

        function test_a_step_count_that_lands_on_the_end_still_hides() {
            // 13 s: 117 / 0.13 is a whole number of steps, whose sum stops a hair below the end.
            snackBarComponent.autohideTimeoutSec = 13
            var bar = createTemporaryObject(snackBar, root)
            var progress = part(bar, "progressBar")
            var sum = 0
            for (var i = 0; i < 899; ++i)
                sum += 0.13
            progress.value = sum
            tryCompare(main, "isSnackBarComponentVisible", false, 1000)
        }

        function test_without_time_it_stays_until_closed() {
            var bar = createTemporaryObject(snackBar, root)
            verify(!part(bar, "progressBar").visible)
            verify(!part(bar, "timerProgressbar").running)
            wait(300)
            verify(main.isSnackBarComponentVisible)
            mouseClick(part(bar, "closeMark"))
            compare(closeSpy.count, 0) // the spy was not attached; the flag tells
            verify(!main.isSnackBarComponentVisible)
        }

        function test_close_mark_emits_first_and_ignores_the_tutorial() {
            snackBarComponent.autohideTimeoutSec = 5
            var bar = createTemporaryObject(snackBar, root)
            closeSpy.target = bar
            main.isTutorialRunning = true
            mouseClick(part(bar, "closeMark"))
            compare(closeSpy.count, 0)
            verify(main.isSnackBarComponentVisible)
            main.isTutorialRunning = false
            var flagWhenEmitted
            bar.buttonClose.connect(function () { flagWhenEmitted = main.isSnackBarComponentVisible })
            mouseClick(part(bar, "closeMark"))
            compare(closeSpy.count, 1)
            compare(flagWhenEmitted, true)
            verify(!main.isSnackBarComponentVisible)
            verify(!part(bar, "timerProgressbar").running)
            compare(part(bar, "progressBar").value, 0)
        }

        function test_new_message_restarts_the_countdown() {
            snackBarComponent.autohideTimeoutSec = 5
            var bar = createTemporaryObject(snackBar, root)
            var progress = part(bar, "progressBar")
            tryVerify(function () { return progress.value > 3 }, 2000)
            snackBarComponent.message = "Saved"
            verify(progress.value > 3)
            snackBarComponent.message = "Saved again"
            verify(progress.value < 1)
            verify(part(bar, "timerProgressbar").running)
        }

        function test_replacing_a_counting_bar_with_a_lasting_one() {
            snackBarComponent.autohideTimeoutSec = 5
            var bar = createTemporaryObject(snackBar, root)
            var progress = part(bar, "progressBar")
            tryVerify(function () { return progress.value > 2 }, 2000)
            snackBarComponent.message = "Stays"
            snackBarComponent.autohideTimeoutSec = 0
            verify(!progress.visible)
            verify(!part(bar, "timerProgressbar").running)
            // Emptying the bar of a lasting request must not count as reaching its end.
            verify(main.isSnackBarComponentVisible)
            snackBarComponent.autohideTimeoutSec = 2
            verify(part(bar, "timerProgressbar").running)
            compare(progress.value, 0)
        }

        function test_icon_rules() {
            snackBarComponent.iconColor = ""
            var bar = createTemporaryObject(snackBar, root)
            var icon = part(bar, "snackBarIcon")
            verify(icon.visible)
            compare(icon.color, Qt.color("#E0E1E2"))
            snackBarComponent.isMultiInternetContext = true
            compare(icon.text, "\uf057")
            snackBarComponent.iconSource = ""
            verify(!icon.visible)
        }

        function test_height_and_optional_parts() {
            var bar = createTemporaryObject(snackBar, root)
            compare(bar.height, 65)
            verify(!part(bar, "labelAuxMessage").visible)
            verify(!part(bar, "actionButton").visible)
            snackBarComponent.auxMessage = "A longer explanation that wraps over several lines of the narrow bar, "
                    + "so that the content column grows beyond the minimum height of the bar."
            snackBarComponent.buttonMessage = "Run now"
            verify(part(bar, "labelAuxMessage").visible)
            tryVerify(function () { return bar.height > 65 })
            actionSpy.target = bar
            mouseClick(part(bar, "actionButton"))
            compare(actionSpy.count, 1)
        }

        function test_aux_link_of_the_sign_in_bar_aborts_the_request() {
            snackBarComponent.auxMessage = "<a href='https://example.invalid/page'>Open without signing in</a>"
            AppController.reset()
            var request = main.makeXMLHttpRequest()
            var aborted = false
            request.onreadystatechange = function () { aborted = true }
            main.timeoutTimer.start()
            var bar = createTemporaryObject(snackBar, root)
            part(bar, "labelAuxMessage").linkActivated("https://example.invalid/page")
            verify(aborted)
            verify(!main.timeoutTimer.running)
            compare(AppController.openedUrls.length, 0)
            verify(main.isSnackBarComponentVisible)
        }

        function test_aux_link_of_the_multi_internet_bar_opens_its_page() {
            snackBarComponent.isMultiInternetContext = true
            snackBarComponent.auxMessage = "<a href='#'>Settings</a>"
            var bar = createTemporaryObject(snackBar, root)
            part(bar, "labelAuxMessage").linkActivated("#")
            compare(pagesLoader.navigations[pagesLoader.navigations.length - 1].pageSource,
                    "views/MultiInternet/MultiInternet")
            compare(pagesLoader.currentPage, "MultiInternet")
            verify(!main.isSnackBarComponentVisible)
        }

        function test_message_links_open_through_the_controller() {
            snackBarComponent.message = "See <a href='https://example.invalid/a'>this</a>"
            var bar = createTemporaryObject(snackBar, root)
            AppController.reset()
            part(bar, "messageLabel").linkActivated("https://example.invalid/a")
            compare(AppController.openedUrls, ["https://example.invalid/a"])
        }
    }

    TestCase {
        name: "AutoHideToast"
        when: windowShown

        function init() {
            main.isToastAutoHideVisible = true
            main.isTutorialRunning = false
            main.resizeAspectRatio = 1
            toastMessageAutoHide.message = "Copied"
            toastMessageAutoHide.severity = "success"
            toastMessageAutoHide.iconSource = "\uf00c"
            toastMessageAutoHide.buttonMessage = "Undo"
            toastMessageAutoHide.autohideTimeoutSec = 0
            closeSpy.clear()
            actionSpy.clear()
        }

        function test_times_out_then_fades() {
            toastMessageAutoHide.autohideTimeoutSec = 1
            var toast = createTemporaryObject(autoHideToast, root)
            var fired = 0
            toast.buttonClose.connect(function () { fired++ })
            toast.buttonAction.connect(function () { fired++ })
            wait(700)
            verify(main.isToastAutoHideVisible)
            tryCompare(main, "isToastAutoHideVisible", false, 2000)
            verify(toast.visible)
            tryCompare(toast, "visible", false, 2500)
            compare(toast.opacity, 0)
            compare(fired, 0)
        }

        function test_bar_wraps_to_one_unit_once_full() {
            toastMessageAutoHide.autohideTimeoutSec = 1
            var toast = createTemporaryObject(autoHideToast, root)
            var progress = part(toast, "progressBar")
            var sawFull = false
            var afterFull = -1
            progress.valueChanged.connect(function () {
                if (sawFull && afterFull < 0) afterFull = progress.value
                if (progress.value >= progress.to - 1e-6) sawFull = true
            })
            tryVerify(function () { return afterFull >= 0 }, 3000)
            compare(afterFull, 1)
        }

        function test_without_time_out_nothing_counts() {
            var toast = createTemporaryObject(autoHideToast, root)
            verify(!part(toast, "progressBar").visible)
            verify(!part(toast, "timerToast").running)
            verify(!part(toast, "timerProgressbar").running)
            toastMessageAutoHide.autohideTimeoutSec = 3
            verify(part(toast, "timerToast").running)
            compare(part(toast, "timerToast").interval, 3000)
            toastMessageAutoHide.autohideTimeoutSec = 0
            verify(!part(toast, "timerProgressbar").running)
            compare(part(toast, "progressBar").value, 0)
        }

        function test_button_and_close_cross() {
            toastMessageAutoHide.autohideTimeoutSec = 5
            var toast = createTemporaryObject(autoHideToast, root)
            actionSpy.target = toast
            closeSpy.target = toast
            mouseClick(part(toast, "actionButton"))
            compare(actionSpy.count, 1)
            verify(toast.visible)
            verify(part(toast, "timerToast").running)
            main.isTutorialRunning = true
            // While the tutorial runs the toast is hidden and its cross disabled.
            verify(!toast.visible)
            main.isTutorialRunning = false
            var visibleWhenEmitted
            toast.buttonClose.connect(function () { visibleWhenEmitted = toast.visible })
            mouseClick(part(toast, "closeCross"))
            compare(closeSpy.count, 1)
            compare(visibleWhenEmitted, true)
            verify(!toast.visible)
            verify(!part(toast, "timerToast").running)
            verify(!part(toast, "timerProgressbar").running)
            compare(part(toast, "progressBar").value, 0)
        }

        function test_progress_colour_by_severity_data() {
            return [
                { tag: "success", severity: "success", color: "#22EBA3" },
                { tag: "info", severity: "info", color: "#E0E1E2" },
                { tag: "warning", severity: "warning", color: "#FF243D" },
                { tag: "error", severity: "error", color: "#FF243D" },
                { tag: "Info", severity: "Info", color: "#FF243D" }
            ]
        }

        function test_progress_colour_by_severity(data) {
            toastMessageAutoHide.severity = data.severity
            toastMessageAutoHide.autohideTimeoutSec = 5
            var toast = createTemporaryObject(autoHideToast, root)
            var fill = part(toast, "progressBar").contentItem.children[0]
            compare(fill.color, Qt.color(data.color))
        }

        function test_scaled_fonts_data() {
            return [
                { tag: "full size", r: 1, message: 18, cross: 22, aux: 14 },
                { tag: "compact", r: 0.75, message: 15, cross: 18, aux: 12 }
            ]
        }

        function test_scaled_fonts(data) {
            main.resizeAspectRatio = data.r
            var toast = createTemporaryObject(autoHideToast, root)
            compare(part(toast, "messageLabel").font.pixelSize, data.message)
            compare(part(toast, "closeCross").font.pixelSize, data.cross)
            compare(part(toast, "auxMessageLabel").font.pixelSize, data.aux)
            compare(toast.height, 84 * data.r)
            compare(toast.width, (root.width - 70) * data.r)
        }

        function test_link_cursor_area_only_for_addresses() {
            var toast = createTemporaryObject(autoHideToast, root)
            verify(!part(toast, "mouseAreaCreateAccount").visible)
            toastMessageAutoHide.message = "Read <a href='http://127.0.0.1/x'>more</a>"
            verify(part(toast, "mouseAreaCreateAccount").visible)
            AppController.reset()
            part(toast, "messageLabel").linkActivated("http://127.0.0.1/x")
            compare(AppController.openedUrls, ["http://127.0.0.1/x"])
        }
    }

    TestCase {
        name: "PersistentToast"
        when: windowShown

        function init() {
            main.isTutorialRunning = false
            main.resizeAspectRatio = 1
            pagesLoader.currentPage = "Home"
            toastMessage.message = "Restart your computer to apply the changes."
            toastMessage.auxMessage = "Some system tweaks require a restart to take effect."
            toastMessage.buttonMessage = "Restart"
            toastMessage.iconSource = "\uf06a"
            closeSpy.clear()
            actionSpy.clear()
        }

        function test_stays_until_the_owner_removes_it() {
            var toast = createTemporaryObject(persistentToast, root)
            actionSpy.target = toast
            closeSpy.target = toast
            wait(300)
            verify(toast.visible)
            mouseClick(part(toast, "buttonAction"))
            compare(actionSpy.count, 1)
            mouseClick(part(toast, "closeCross"))
            compare(closeSpy.count, 1)
            verify(toast.visible)
            main.isTutorialRunning = true
            mouseClick(part(toast, "closeCross"))
            compare(closeSpy.count, 1)
        }

        function test_parts_by_variant_data() {
            return [
                { tag: "plain", noInternet: false, page: "Home", button: "Restart", showButton: true, separator: true, cross: true },
                { tag: "no button", noInternet: false, page: "Home", button: "", showButton: false, separator: false, cross: true },
                { tag: "no internet", noInternet: true, page: "Home", button: "Help center", showButton: true, separator: false, cross: false },
                { tag: "no internet on help", noInternet: true, page: "Help", button: "Help center", showButton: false, separator: false, cross: false },
                { tag: "plain on help", noInternet: false, page: "Help", button: "Restart", showButton: true, separator: true, cross: true }
            ]
        }

        function test_parts_by_variant(data) {
            pagesLoader.currentPage = data.page
            toastMessage.buttonMessage = data.button
            var toast = createTemporaryObject(persistentToast, root, { isNoInternetToast: data.noInternet })
            compare(part(toast, "buttonAction").visible, data.showButton)
            compare(part(toast, "separator").visible, data.separator)
            compare(part(toast, "closeCross").visible, data.cross)
        }

        function test_height_follows_scale() {
            var toast = createTemporaryObject(persistentToast, root)
            compare(toast.implicitHeight, 108)
            main.resizeAspectRatio = 0.99
            compare(toast.implicitHeight, 92)
        }

        function test_glyph_hangs_left_of_the_message() {
            var toast = createTemporaryObject(persistentToast, root)
            var icon = part(toast, "icon")
            var label = part(toast, "messageLabel")
            verify(icon.visible)
            var iconRight = icon.mapToItem(toast, icon.width, 0).x
            var labelLeft = label.mapToItem(toast, 0, 0).x
            compare(labelLeft - iconRight, 16)
            toastMessage.iconSource = ""
            verify(!icon.visible)
            tryVerify(function () { return label.mapToItem(toast, 0, 0).x === 16 + 22 })
        }
    }
}
