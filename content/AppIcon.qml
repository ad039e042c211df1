import QtQuick
import tarnova

// An app's icon: the default game icon until AppIconsController writes the real source (at once for
// resources and flags, after a download for app icons), and again whenever a source fails to load.
Image {
    id: icon

    required property string iconSource
    readonly property string defaulAppIcon: "qrc:/qt/qml/tarnova/content/assets/images/default-game-icon.png"
    property bool componentLoaded: false
    property bool loadIconAfterComponentLoad: false

    source: defaulAppIcon
    width: 92
    fillMode: Image.PreserveAspectFit

    // The first value of the user's binding arrives before completion; it is asked for once, at completion.
    onIconSourceChanged: {
        if (componentLoaded)
            AppIconsController.load(iconSource, icon)
        else
            loadIconAfterComponentLoad = true
    }

    Component.onCompleted: {
        componentLoaded = true
        if (loadIconAfterComponentLoad)
            AppIconsController.load(iconSource, icon)
    }

    onStatusChanged: {
        if (status === Image.Error)
            source = defaulAppIcon
    }
}
