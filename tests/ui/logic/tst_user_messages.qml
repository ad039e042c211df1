import QtQuick
import QtQuick.Controls.Basic
import QtTest
import tarnova
import "../helpers"
import "../helpers/Find.js" as Find

Item {
    id: window
    width: 1280
    height: 800

    property real resizeAspectRatio: main.resizeAspectRatio

    FakeMain { id: main }
    FakePagesLoader { id: pagesLoader }

    QtObject {
        id: tray
        property var messages: []
        function showMessage(title, message) { messages = messages.concat([{ title: title, message: message }]) }
    }

    Component { id: dialogComponent; NotificationsComponent {} }

    readonly property string landscape: Qt.resolvedUrl("../fixtures/landscape.svg")
    readonly property string portrait: Qt.resolvedUrl("../fixtures/portrait.svg")

    function message(id, extra) {
        var msg = { id: id, type: "dialog", content_type: "image_url", content: landscape, timestamp: 1 }
        for (var key in extra)
            msg[key] = extra[key]
        return msg
    }

    TestCase {
        name: "UserMessages"
        when: windowShown

        property var dialog

        function init() {
            ErrorInterface.reset()
            AppController.reset()
            tray.messages = []
            main.visibility = Window.Windowed
            main.resizeAspectRatio = 1
            main.notificationsLength = 0
            dialog = createTemporaryObject(dialogComponent, window)
            dialog.timerLoad.interval = 200
        }

        function picture() { return Find.child(dialog.background, "urlImage") }

        function closeWithMark() {
            mouseClick(Find.child(dialog.header, "closeButton"))
        }

        function test_accepts_only_picture_dialogs_data() {
            return [
                { tag: "picture dialog", type: "dialog", contentType: "image_url", accepted: true },
                { tag: "other type", type: "banner", contentType: "image_url", accepted: false },
                { tag: "other content", type: "dialog", contentType: "html", accepted: false }
            ]
        }

        function test_accepts_only_picture_dialogs(data) {
            ErrorInterface.emitUserMessageAdded(1, message(1, { type: data.type, content_type: data.contentType }))
            compare(dialog.opened || dialog.visible, data.accepted)
            compare(dialog.notifications.length, data.accepted ? 1 : 0)
            compare(main.notificationsLength, data.accepted ? 1 : 0)
            compare(tray.messages.length, data.accepted ? 1 : 0)
        }

        function test_one_message_at_a_time_with_tray_counts() {
            for (var id = 1; id <= 3; ++id)
                ErrorInterface.emitUserMessageAdded(id, message(id))
            compare(tray.messages.map(function (m) { return m.message }),
                    ["1 new message", "2 new messages", "3 new messages"])
            compare(tray.messages[0].title, "There is a new message for you")
            compare(main.notificationsLength, 3)
            tryCompare(dialog, "opened", true)
            compare(dialog.currentNotification.id, 1)
            tryCompare(ErrorInterface, "shownIds", [1])
            verify(main.overlay)
            closeWithMark()
            tryCompare(dialog, "opened", true)
            compare(dialog.currentNotification.id, 2)
            compare(dialog.notifications.length, 2)
            closeWithMark()
            tryCompare(dialog, "opened", true)
            compare(dialog.currentNotification.id, 3)
            closeWithMark()
            tryCompare(dialog, "opened", false)
            compare(dialog.currentNotification, null)
            compare(ErrorInterface.dismissedIds, [1, 2, 3])
            verify(!main.overlay)
        }

        function test_no_balloon_while_maximised() {
            main.visibility = Window.Maximized
            ErrorInterface.emitUserMessageAdded(1, message(1))
            compare(tray.messages.length, 0)
        }

        function test_size_follows_the_picture_and_the_scale_data() {
            return [
                { tag: "landscape", portrait: false, r: 1, w: 820, h: 400 },
                { tag: "landscape compact", portrait: false, r: 0.75, w: 615, h: 300 },
                { tag: "portrait", portrait: true, r: 1, w: 600, h: 600 },
                { tag: "portrait compact", portrait: true, r: 0.75, w: 450, h: 450 }
            ]
        }

        function test_size_follows_the_picture_and_the_scale(data) {
            main.resizeAspectRatio = data.r
            ErrorInterface.emitUserMessageAdded(1, message(1, { content: data.portrait ? window.portrait : window.landscape }))
            tryCompare(dialog, "isLoading", false)
            compare(dialog.width, data.w)
            compare(dialog.height, data.h)
        }

        function test_click_runs_the_action_and_skips_the_dismiss_action() {
            ErrorInterface.emitUserMessageAdded(1, message(1, {
                content_action: { type: "open_url", url: "http://127.0.0.1:9/offer", event: "banner_click" },
                dismiss_action: { type: "open_url", url: "http://127.0.0.1:9/dismissed" }
            }))
            tryCompare(dialog, "isLoading", false)
            verify(dialog.isClickable)
            mouseClick(Find.child(dialog.contentItem, "pictureArea"))
            tryCompare(dialog, "opened", false)
            compare(AppController.openedUrls, ["http://127.0.0.1:9/offer"])
            compare(AppController.trackedEvents[0].event, "banner_click")
            compare(ErrorInterface.dismissedIds, [1])
        }

        function test_closing_runs_the_dismiss_action() {
            ErrorInterface.emitUserMessageAdded(1, message(1, {
                content_action: "no_action",
                dismiss_action: { type: "open_url", url: "http://127.0.0.1:9/dismissed" }
            }))
            tryCompare(dialog, "isLoading", false)
            verify(!dialog.isClickable)
            closeWithMark()
            tryCompare(dialog, "opened", false)
            compare(AppController.openedUrls, ["http://127.0.0.1:9/dismissed"])
        }

        function test_update_of_the_shown_message_reloads_it() {
            ErrorInterface.emitUserMessageAdded(1, message(1))
            ErrorInterface.emitUserMessageAdded(2, message(2))
            tryCompare(dialog, "isLoading", false)
            ErrorInterface.emitUserMessageUpdated(2, message(2, { content: window.portrait }))
            verify(!dialog.isLoading)
            compare(dialog.notifications[1].content, window.portrait)
            ErrorInterface.emitUserMessageUpdated(1, message(1, { content: window.portrait }))
            verify(dialog.isLoading)
            verify(Find.child(dialog.background, "loadIndicator").visible)
            compare(picture().opacity, 0.3)
            tryCompare(dialog, "content", window.portrait)
            tryCompare(dialog, "isLoading", false)
            verify(dialog.opened)
            // Unknown ids are ignored.
            ErrorInterface.emitUserMessageUpdated(9, message(9))
            ErrorInterface.emitUserMessageRemoved(9)
            compare(dialog.notifications.length, 2)
        }

        function test_withdrawal_closes_without_the_dismiss_action() {
            ErrorInterface.emitUserMessageAdded(1, message(1, { dismiss_action: { type: "open_url", url: "http://127.0.0.1:9/d" } }))
            ErrorInterface.emitUserMessageAdded(2, message(2))
            ErrorInterface.emitUserMessageAdded(3, message(3))
            tryCompare(dialog, "isLoading", false)
            ErrorInterface.emitUserMessageRemoved(3)
            compare(dialog.notifications.map(function (m) { return m.id }), [1, 2])
            ErrorInterface.emitUserMessageRemoved(1)
            verify(dialog.isLoading)
            tryCompare(dialog, "currentNotification", dialog.notifications[0])
            tryVerify(function () { return dialog.currentNotification && dialog.currentNotification.id === 2 })
            compare(AppController.openedUrls, [])
            compare(ErrorInterface.dismissedIds, [1])
        }

        function test_broken_picture_counts_as_closed() {
            ErrorInterface.emitUserMessageAdded(1, message(1, { content: String(Qt.resolvedUrl("../fixtures/missing.png")) }))
            ErrorInterface.emitUserMessageAdded(2, message(2))
            tryVerify(function () { return dialog.currentNotification && dialog.currentNotification.id === 2 })
            compare(ErrorInterface.dismissedIds, [1])
            tryCompare(ErrorInterface, "shownIds", [2])
        }

        function test_escape_does_not_close() {
            ErrorInterface.emitUserMessageAdded(1, message(1))
            tryCompare(dialog, "opened", true)
            keyClick(Qt.Key_Escape)
            mouseClick(window, 5, 5)
            verify(dialog.opened)
        }

        function test_switch_page_to_a_game_uses_the_app_info() {
            ErrorInterface.emitUserMessageAdded(1, message(1, {
                content_action: { type: "switch_page", page: "GamePage", page_params: { appId: 2 } }
            }))
            tryCompare(dialog, "isLoading", false)
            compare(dialog.getPageParameters(2).gameName, "Game 2")
            compare(Object.keys(dialog.getPageParameters(77)).length, 0)
        }
    }
}
