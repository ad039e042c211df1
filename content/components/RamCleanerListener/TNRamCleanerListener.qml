import QtQuick
import tarnova

// Tells the user how a RAM cleaning ended: a snack bar while the main window is on screen, a system
// notification while it is hidden or minimised; a failure seen on screen offers to run the cleaner again.
QtObject {
    id: root

    signal needNavigateToRamCleanerTab()

    readonly property var __conn: Connections {
        target: RamOptimizer
        enabled: RamOptimizer.isAvailable()
        function onRamOptimizationDone(success, mbSaved) {
            root.handleRamOpitimizationDone(success, mbSaved)
        }
    }

    function handleRamOpitimizationDone(success, mbSaved) {
        var visibility = (typeof main !== "undefined" && main !== null && main.visibility !== undefined
                          && main.visibility !== null) ? main.visibility : Window.Hidden
        var title = ""
        var message = qsTr("%1 MB of RAM is now free.").arg(mbSaved)
        var severity = "success"
        var buttonText = ""
        var timeoutSec = 5
        var customIcon = ""
        var onButtonClick = null
        var asSnackBar = false

        if (visibility === Window.Hidden || visibility === Window.Minimized) {
            if (!success)
                return
            title = qsTr("Automatic cleanup just ran!")
        } else {
            asSnackBar = true
            if (success) {
                title = qsTr("Automatic cleanup completed!")
            } else {
                title = qsTr("Something went wrong!")
                message = qsTr("Automatic cleanup couldn\u2019t be completed.")
                buttonText = qsTr("Run now")
                severity = "error"
                onButtonClick = function () { root.needNavigateToRamCleanerTab() }
            }
        }

        if (asSnackBar)
            main.showToast(title, severity, timeoutSec, true, buttonText, message, customIcon, onButtonClick)
        else
            AppController.showNotification(title, message)
    }
}
