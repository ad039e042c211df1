import QtQuick
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 400
    height: 400

    property string boundSource: ""

    FakeMain { id: main }

    Component {
        id: icon
        AppIcon { iconSource: root.boundSource }
    }

    TestCase {
        name: "AppIcon"
        when: windowShown

        readonly property string defaultIcon: "qrc:/qt/qml/tarnova/content/assets/images/default-game-icon.png"

        function init() {
            AppIconsController.reset()
            root.boundSource = ""
        }

        function test_empty_source_asks_for_nothing_and_shows_the_default() {
            var i = createTemporaryObject(icon, root)
            compare(String(i.source), defaultIcon)
            tryCompare(i, "status", Image.Ready)
            compare(i.width, 92)
            compare(AppIconsController.loads, [])
        }

        function test_one_load_at_completion_then_one_per_change() {
            root.boundSource = "image://appicon/12"
            var i = createTemporaryObject(icon, root)
            compare(AppIconsController.loads, ["image://appicon/12"])
            root.boundSource = "image://appicon/12"
            compare(AppIconsController.loads.length, 1)
            // A resource address is written as it is.
            root.boundSource = "qrc:/qt/qml/tarnova/content/assets/images/flags/FR.png"
            compare(AppIconsController.loads.length, 2)
            compare(String(i.source), root.boundSource)
            tryCompare(i, "status", Image.Ready)
        }

        function test_unreadable_source_falls_back_to_the_default() {
            ignoreWarning(new RegExp(".*Cannot open.*QQ.png"))
            root.boundSource = "qrc:/qt/qml/tarnova/content/assets/images/flags/QQ.png"
            var i = createTemporaryObject(icon, root)
            tryCompare(i, "source", Qt.url(defaultIcon))
            tryCompare(i, "status", Image.Ready)
        }

        function test_empty_after_an_icon_stays_empty() {
            root.boundSource = "qrc:/qt/qml/tarnova/content/assets/images/flags/DE.png"
            var i = createTemporaryObject(icon, root)
            root.boundSource = ""
            compare(String(i.source), "")
            compare(i.status, Image.Null)
        }
    }
}
