import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 1200
    height: 800

    property real resizeAspectRatio: 1

    FakeMain { id: main }

    Component {
        id: modal
        ModalComponent {
            property var events: []
            onLeftButtonClicked: events = events.concat(["left"])
            onRightButtonClicked: events = events.concat(["right"])
            onCloseButtonClicked: events = events.concat(["close:" + opened])
            onRejected: events = events.concat(["rejected"])
            onClosed: events = events.concat(["closed"])
        }
    }

    // An owner as the program's owners are: hosted in a loader, opened on completion, the window's cover
    // raised from `opened`, the loader deactivated when it has closed.
    Loader {
        id: ownerLoader
        active: false
        sourceComponent: ModalComponent {
            headerText: "Log out"
            bodyText: "Do you want to log out?"
            buttonLeftText: "Cancel"
            buttonRightText: "Log out"
            onOpenedChanged: main.overlay = opened
            onLeftButtonClicked: close()
            onClosed: ownerLoader.active = false
            Component.onCompleted: open()
        }
    }

    TestCase {
        name: "ModalComponent"
        when: windowShown

        function init() {
            main.overlay = false
            root.resizeAspectRatio = 1
            FpsBoostController.writeDelayMs = 0
        }

        function openModal(properties) {
            var m = createTemporaryObject(modal, root, properties)
            m.open()
            tryCompare(m, "opened", true)
            return m
        }

        function test_lives_in_the_overlay_layer_centred() {
            var m = openModal({ headerText: "Title", bodyText: "Body", buttonRightText: "OK" })
            verify(m.parent === m.Overlay.overlay)
            compare(m.modal, false)
            compare(m.dim, false)
            compare(m.x, (m.parent.width - m.width) / 2)
            compare(m.y, (m.parent.height - m.height) / 2)
            compare(m.height, m.headerRectangle.height + m.columnDialogBody.implicitHeight + m.footerRectangle.height)
            compare(m.headerRectangle.height, m.dialogHeaderText.contentHeight + 48)
        }

        function test_buttons_emit_without_closing() {
            var m = openModal({ headerText: "Q", buttonLeftText: "Cancel", buttonRightText: "Yes" })
            mouseClick(m.leftButton)
            mouseClick(m.rightButton)
            compare(m.events, ["left", "right"])
            verify(m.opened)
            verify(m.visible)
        }

        function test_close_glyph_emits_while_open_then_closes() {
            var m = openModal({ headerText: "Note", bodyText: "Tweak not recommended", isCloseButtonVisible: true })
            verify(m.closeButton.visible)
            compare(m.footerRectangle.height, 0)
            mouseClick(m.closeButton)
            tryCompare(m, "opened", false)
            compare(m.events, ["close:true", "closed"])
        }

        function test_escape_closes_as_rejection_unless_forbidden() {
            var m = openModal({ headerText: "Q", buttonLeftText: "No", buttonRightText: "Yes" })
            m.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            tryCompare(m, "opened", false)
            compare(m.events, ["rejected", "closed"])

            var kept = openModal({ headerText: "Q", buttonRightText: "Yes", shouldCloseOnEscape: false })
            compare(kept.closePolicy, Popup.NoAutoClose)
            kept.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            wait(50)
            verify(kept.opened)
            compare(kept.events, [])
            // A click outside never closes it either.
            mouseClick(root, 5, 5)
            verify(kept.opened)
        }

        function test_owner_sets_the_cover_from_opened_and_gets_a_fresh_instance() {
            ownerLoader.active = true
            tryCompare(main, "overlay", true)
            var first = ownerLoader.item
            mouseClick(first.leftButton)
            tryCompare(ownerLoader, "active", false)
            compare(main.overlay, false)
            ownerLoader.active = true
            tryCompare(main, "overlay", true)
            verify(ownerLoader.item !== first)
            ownerLoader.item.close()
            tryCompare(ownerLoader, "active", false)
            compare(main.overlay, false)
        }

        function test_width_rule_data() {
            return [
                { tag: "automatic, short captions", dialogWidth: 0, left: "No", right: "Yes", expected: 500 },
                { tag: "fixed width", dialogWidth: 672, left: "No", right: "Yes", expected: 672 },
                { tag: "automatic, long captions", dialogWidth: 0, left: "A rather long left caption here",
                  right: "An even longer caption on the right button", expected: -1 },
                { tag: "right only counts the hidden left", dialogWidth: 0, left: "",
                  right: "An even longer caption on the right button, longer", expected: -1 }
            ]
        }

        function test_width_rule(data) {
            var m = openModal({ dialogWidth: data.dialogWidth, buttonLeftText: data.left, buttonRightText: data.right })
            var expected = data.expected >= 0 ? data.expected
                                              : Math.max(500, m.leftButton.implicitWidth + m.rightButton.implicitWidth + 50)
            compare(m.width, expected)
            compare(m.leftButton.visible, data.left !== "")
            if (data.expected < 0)
                verify(m.width > 500)
        }

        function test_text_blocks_and_their_margins_data() {
            return [
                { tag: "body and sub-body", body: "B", sub: "S", bodyBottom: 0, subTop: 0, subBottom: 31 },
                { tag: "body alone", body: "B", sub: "", bodyBottom: 33, subTop: 0, subBottom: 31 },
                { tag: "sub-body alone", body: "", sub: "S", bodyBottom: 0, subTop: 4, subBottom: 13 }
            ]
        }

        function test_text_blocks_and_their_margins(data) {
            var m = openModal({ bodyText: data.body, subBodyText: data.sub, buttonRightText: "OK" })
            compare(m.dialogBodyText.visible, data.body !== "")
            compare(m.dialogSubBodyText.visible, data.sub !== "")
            compare(m.dialogMiddleText.visible, false)
            // The column's height is the visible blocks with their margins and the spacing between them.
            var expected = 0
            if (data.body !== "")
                expected += 6 + m.dialogBodyText.implicitHeight + data.bodyBottom
            if (data.sub !== "")
                expected += data.subTop + m.dialogSubBodyText.implicitHeight + data.subBottom
            if (data.body !== "" && data.sub !== "")
                expected += 16
            tryCompare(m.columnDialogBody, "implicitHeight", expected)
        }

        function test_no_captions_no_footer() {
            var m = openModal({ headerText: "Only a title", bodyText: "Text" })
            verify(!m.footerRectangle.visible)
            compare(m.footerRectangle.height, 0)
            // The body ends in a 4-px spacer instead.
            tryCompare(m.columnDialogBody, "implicitHeight", 6 + m.dialogBodyText.implicitHeight + 33 + 16 + 4)
            m.buttonRightText = "OK"
            compare(m.footerRectangle.height, 76)
            tryCompare(m.columnDialogBody, "implicitHeight", 6 + m.dialogBodyText.implicitHeight + 33)
        }

        function test_right_button_loading_ignores_clicks() {
            var m = openModal({ buttonLeftText: "Cancel", buttonRightText: "Reset", isRightButtonLoading: true })
            verify(!m.rightButton.enabled)
            verify(m.rightButtonLoadingIcon.visible)
            compare(m.rightButton.background.color, Qt.color("#242933"))
            compare(m.rightButtonCaption.color, Qt.color("#555C68"))
            mouseMove(m.rightButton, 5, 5)
            mouseClick(m.rightButton)
            compare(m.events, [])
            var before = m.rightButtonLoadingIcon.rotation
            wait(100)
            verify(m.rightButtonLoadingIcon.rotation !== before, "the spinner turns")
            m.isRightButtonLoading = false
            verify(!m.rightButtonLoadingIcon.visible)
            compare(m.rightButton.background.color, Qt.color("#EC4046"))
            compare(m.rightButtonCaption.color, Qt.color("#EBECED"))
            mouseClick(m.rightButton)
            compare(m.events, ["right"])
        }

        function test_load_indicator_replaces_both_buttons() {
            var m = openModal({ buttonLeftText: "Cancel", buttonRightText: "Restore" })
            var handler = m.footerRectangle.asyncChangeHandler
            compare(handler.objectName, "AsyncChangeHandler")
            compare(handler.controller, FpsBoostController)
            compare(m.asyncChangeHandler.length, handler.children.length)
            handler.loadIndicator.visible = true
            verify(!m.leftButton.visible)
            verify(!m.rightButton.visible)
            compare(m.footerRectangle.height, 76)
            // An owner's settings reset: the controller hides the indicator when its last write is done.
            handler.propertyVar = "someSetting"
            FpsBoostController.asyncSetProperty("someSetting", undefined, m.footerRectangle)
            tryCompare(handler.loadIndicator, "visible", false)
            verify(m.leftButton.visible)
            verify(m.rightButton.visible)
        }

        function test_focus_and_keypad_enter_data() {
            return [
                { tag: "right by default", left: false, right: false, focused: "right" },
                { tag: "right flag alone changes nothing", left: false, right: true, focused: "right" },
                { tag: "left wins", left: true, right: true, focused: "left" }
            ]
        }

        function test_focus_and_keypad_enter(data) {
            var m = openModal({ buttonLeftText: "No", buttonRightText: "Yes", isLeftButtonFocused: data.left,
                                isRightButtonFocused: data.right })
            m.forceActiveFocus()
            var focused = data.focused === "left" ? m.leftButton : m.rightButton
            var other = data.focused === "left" ? m.rightButton : m.leftButton
            tryVerify(function () { return focused.activeFocus })
            keyClick(Qt.Key_Enter)
            compare(m.events, [data.focused])
            keyClick(Qt.Key_Tab)
            verify(other.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(focused.activeFocus)
            // The main Return key is not bound.
            keyClick(Qt.Key_Return)
            compare(m.events, [data.focused])
        }

        function test_long_title_is_elided_with_tool_tip() {
            var m = openModal({ headerText: "A title far too long for the title bar of a dialog of five hundred pixels wide, really", buttonRightText: "OK" })
            verify(m.dialogHeaderText.truncated)
            mouseMove(m.dialogHeaderText, 20, 5)
            tryVerify(function () {
                for (var i = 0; i < m.dialogHeaderText.data.length; ++i)
                    if (m.dialogHeaderText.data[i].title !== undefined)
                        return m.dialogHeaderText.data[i].visible
                return false
            })
            var fitting = openModal({ headerText: "Short", buttonRightText: "OK" })
            verify(!fitting.dialogHeaderText.truncated)
        }

        function test_close_glyph_follows_scale() {
            var m = openModal({ isCloseButtonVisible: true, headerText: "T" })
            compare(m.closeButton.font.pixelSize, 20)
            root.resizeAspectRatio = 0.75
            compare(m.closeButton.font.pixelSize, 15)
            compare(m.dialogHeaderText.font.pixelSize, 18)
        }
    }
}
