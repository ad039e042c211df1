import QtQuick
import QtQuick.Layouts
import tarnova

// The connection bar as it places the optimise button: shown exactly while there are no recent apps; the
// button emits this bar's optimizeClicked by name, as the real bar's document provides it.
ColumnLayout {
    id: bar

    property bool isHomePage: false
    property int optimizeClicks: 0
    property alias optmizeButton: optmizeButton
    property alias recentCards: recentCards

    signal optimizeClicked()

    onOptimizeClicked: {
        optimizeClicks++
        if (isHomePage)
            AppController.track("home_recentapp_optimize", {})
    }

    OptimizeButtonComponent {
        id: optmizeButton
        isHomePage: bar.isHomePage
        visible: RecentAppsController.recentApps.length === 0
        Layout.preferredHeight: 80
        Layout.fillWidth: true
    }

    Flow {
        id: recentCards
        visible: !optmizeButton.visible
        Layout.fillWidth: true
    }
}
