import QtQuick
import tarnova

// Stands for the main window `main` in tests: its shared state and service functions, each call recorded.
// Give it the id `main` in a test document so that components and Scripts find it by name.
Item {
    id: fakeMain

    property real resizeAspectRatio: 1
    property real resizeAspectRatioDiagram: 1
    property int radiusWindow: 20
    property string fontAwesome: Fonts.iconsSolid
    property string fontAwesomeClassicRegular: Fonts.iconsRegular
    property string fontAwesomeBrandsRegular: Fonts.iconsBrands
    property string fontAwesomeCustomTarnova: Fonts.iconsCustom
    property bool overlay: false
    property bool blur: false
    property bool hasInternet: true
    property bool isTutorialStarted: false
    property bool isTutorialRunning: false
    property bool hideAuthSnackBar: false
    property bool resetRouteSettings: false
    property bool isToastVisible: false
    property bool isToastAutoHideVisible: false
    property bool isAnyServerUnavailable: false
    property bool isSnackBarComponentVisible: false
    property int notificationsLength: 0
    property int visibility: Window.Windowed
    property string fallbackUrl: ""
    property var xmlHttpRequest
    property alias timeoutTimer: timeoutTimer

    // Records of the calls.
    property var toasts: []
    property var tutorialStarts: []
    property var requests: []

    function showToast(contentString, severity, autohideTimeoutSec, isSnackBar, buttonMessage, auxMessage,
                       customIcon, onButtonClick) {
        toasts = toasts.concat([{
            contentString: contentString, severity: severity, autohideTimeoutSec: autohideTimeoutSec,
            isSnackBar: isSnackBar, buttonMessage: buttonMessage, auxMessage: auxMessage, customIcon: customIcon,
            onButtonClick: onButtonClick
        }])
    }

    property int closeToastsCalls: 0
    function closeToasts() {
        closeToastsCalls++
        isSnackBarComponentVisible = false
    }

    function startTutorial(origin) {
        tutorialStarts = tutorialStarts.concat([origin])
    }

    // A request that sends nothing: the test answers it with respond(), fail() or the time-out's abort().
    function makeXMLHttpRequest() {
        var request = {
            method: "", url: "", headers: {}, sent: false, readyState: 0, status: 0, responseText: "",
            onreadystatechange: null, onerror: null,
            open: function (method, url) { this.method = method; this.url = url; this.readyState = 1 },
            setRequestHeader: function (name, value) { this.headers[name] = value },
            send: function () { this.sent = true },
            respond: function (status, text) {
                this.status = status; this.responseText = text; this.readyState = 4
                if (this.onreadystatechange) this.onreadystatechange()
            },
            fail: function () {
                this.status = 0; this.readyState = 4
                if (this.onreadystatechange) this.onreadystatechange()
                if (this.onerror) this.onerror()
            },
            abort: function () {
                this.status = 0; this.readyState = 4
                if (this.onreadystatechange) this.onreadystatechange()
            }
        }
        xmlHttpRequest = request
        requests = requests.concat([request])
        return request
    }

    Timer {
        id: timeoutTimer
        interval: 10000
        onTriggered: if (fakeMain.xmlHttpRequest) fakeMain.xmlHttpRequest.abort()
    }
}
