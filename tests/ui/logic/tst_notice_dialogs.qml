import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 1440
    height: 810

    property real resizeAspectRatio: 1

    FakeMain { id: main }
    FakePagesLoader { id: pagesLoader }

    Component {
        id: general
        GeneralModalComponent {
            parent: Overlay.overlay
            image: "default-game-icon.png"
            mainText: "Tutorial finished"
            secondaryText: "You are ready to go"
            secondaryColor: "#80FF0000"
            buttonText: "Finish"
            property int actions: 0
            property int closes: 0
            onButtonAction: actions++
            onCloseAction: closes++
        }
    }

    Component {
        id: regionRemoved
        ModalRegionRemovedComponent {
            appId: 42
            appName: "Space Racers"
            category: "Racing"
            server: "Frankfurt 3"
            countryCode: "DE"
        }
    }

    Component {
        id: support
        ModalSupportCenter { modal: true }
    }

    Component {
        id: nps
        NPSRating {
            y: 600
            property var scores: []
            onScoreSelected: function (score) { scores = scores.concat([score]) }
        }
    }

    TestCase {
        name: "NoticeDialogs"
        when: windowShown

        function init() {
            root.resizeAspectRatio = 1
            main.isAnyServerUnavailable = true
            pagesLoader.navigations = []
            GamePageController.appId = 0
            AppIconsController.reset()
            mouseMove(root, 1430, 800)
        }

        function openDialog(component, properties) {
            var d = createTemporaryObject(component, root, properties || {})
            d.open()
            tryCompare(d, "opened", true)
            return d
        }

        function test_general_modal_emits_and_stays_open() {
            var d = openDialog(general)
            mouseClick(d.actionButton)
            mouseClick(d.closeGlyph)
            compare(d.actions, 1)
            compare(d.closes, 1)
            verify(d.opened)
            compare(d.secondaryLabel.color, Qt.rgba(1, 0, 0, 0x80 / 255))
            verify(!d.modal)
            // A press outside closes it through the default policy, with neither signal.
            mouseClick(root, 10, 10)
            tryCompare(d, "opened", false)
            compare(d.actions, 1)
            compare(d.closes, 1)
        }

        function test_general_modal_sizes_data() {
            return [ { tag: "large", r: 1, w: 371, h: 450, image: 250 },
                     { tag: "small", r: 0.75, w: 278.25, h: 337.5, image: 187.5 } ]
        }

        function test_general_modal_sizes(data) {
            root.resizeAspectRatio = data.r
            var d = openDialog(general)
            compare(d.width, data.w)
            compare(d.height, data.h)
            tryCompare(d.illustration, "height", data.image)
            compare(d.closeGlyph.width, 40)
            fuzzyCompare(d.secondaryLabel.font.pixelSize, 14 * data.r, 0.5)
        }

        function test_region_removed_change_server() {
            var d = openDialog(regionRemoved)
            compare(d.width, 500)
            compare(d.height, 278)
            verify(d.appIconLoader.active)
            verify(d.flagLoader.active)
            compare(Array.prototype.slice.call(AppIconsController.loads).sort(),
                    ["image://appicon/42", "qrc:/qt/qml/tarnova/content/assets/images/flags/DE.png"])
            mouseClick(d.changeServerButton)
            tryCompare(d, "opened", false)
            compare(GamePageController.appId, 42)
            compare(pagesLoader.navigations.length, 1)
            var n = pagesLoader.navigations[0]
            compare(n.pageSource, "views/GamePage/RegionSelection")
            compare(n.pageName, "RegionSelection")
            compare(n.data, { appId: 42, gameName: "Space Racers", category: "Racing" })
            compare(n.popLast, undefined)
            verify(main.isAnyServerUnavailable)
        }

        function test_region_removed_later_and_nothing_else_closes() {
            var d = openDialog(regionRemoved, { appId: 0, countryCode: "" })
            verify(!d.appIconLoader.active)
            verify(!d.flagLoader.active)
            compare(AppIconsController.loads, [])
            d.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            mouseClick(root, 10, 10)
            mouseClick(d.serverLabel)
            wait(30)
            verify(d.opened)
            mouseClick(d.doItLaterButton)
            tryCompare(d, "opened", false)
            compare(main.isAnyServerUnavailable, false)
            compare(pagesLoader.navigations, [])
            compare(GamePageController.appId, 0)
        }

        function test_support_centre_long_message_and_close() {
            var message = "Internal error 500 while signing in: the service answered with an unexpected body that "
                    + "goes on for a long while so that it cannot fit into three lines of two hundred and fifty "
                    + "pixels, not even close, and keeps going with more words and more words and more words."
            var d = openDialog(support, { errorDetailsText: message })
            compare(d.width, 760)
            compare(d.height, 440)
            verify(d.errorText.truncated)
            compare(d.errorText.lineCount, 3)
            compare(d.hiddenCopy.text, message)
            mouseMove(d.errorText, 20, 5)
            tryVerify(function () { return d.errorToolTip.visible })
            compare(d.errorToolTip.title, message)
            // The site line is a link; the e-mail line is plain text.
            compare(d.linkEmail.textFormat, Text.PlainText)
            verify(d.linkSite.text.indexOf("href=") > 0)
            // A click outside neither closes it nor reaches what is below.
            mouseClick(root, 10, 10)
            verify(d.opened)
            mouseMove(d.closeButton, 5, 5)
            tryCompare(d.errorToolTip, "visible", false)
            mouseClick(d.closeButton)
            tryCompare(d, "opened", false)
        }

        function test_support_centre_escape_and_short_message() {
            var d = openDialog(support, { errorDetailsText: "Bad gateway" })
            verify(!d.errorText.truncated)
            mouseMove(d.errorText, 5, 5)
            wait(30)
            verify(!d.errorToolTip.visible)
            d.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            tryCompare(d, "opened", false)
        }

        function test_nps_row() {
            var row = createTemporaryObject(nps, root)
            compare(row.selectedScore, -1)
            tryCompare(row, "width", 572)
            compare(row.height, 44)
            var seven = row.buttons.itemAt(6)
            mouseClick(seven)
            compare(row.selectedScore, 7)
            compare(row.scores, [7])
            verify(seven.checked)
            tryVerify(function () { return Qt.colorEqual(seven.background.color, Qt.rgba(0xA3 / 255, 0xE6 / 255, 0x35 / 255, 0.18)) })
            // The same score again is reported again; another one moves the choice.
            mouseClick(seven)
            compare(row.scores, [7, 7])
            verify(seven.checked)
            var ten = row.buttons.itemAt(9)
            mouseClick(ten)
            compare(row.scores, [7, 7, 10])
            verify(!seven.checked)
            // Cleared by the owner; set from outside without a signal.
            row.selectedScore = -1
            verify(!ten.checked)
            row.selectedScore = 3
            compare(row.scores, [7, 7, 10])
            tryVerify(function () { return Qt.colorEqual(row.buttons.itemAt(2).background.color, Qt.rgba(1, 0x7A / 255, 0x33 / 255, 0.18)) })
        }
    }
}
