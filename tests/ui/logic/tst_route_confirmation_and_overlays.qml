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
    property string currentSSOService: ""

    FakeMain { id: main }
    FakePagesLoader { id: pagesLoader }

    // The game page's back step as the page does it: it asks first while route settings are unapplied.
    Item {
        id: gamePage
        anchors.fill: parent

        function back() {
            if (main.resetRouteSettings)
                confirmation.open()
            else
                pagesLoader.goBack()
        }

        ModalComponentSetRoutesConfirmation {
            id: confirmation
            property int leftRelays: 0
            onLeftButtonSetRouteClicked: leftRelays++
            onLeftButtonClicked: close()
            onRightButtonSetRoutesClicked: {
                main.resetRouteSettings = false
                GamePageController.continentSet = false
                close()
                pagesLoader.goBack()
            }
        }
    }

    // A list under a panel of its own making with the overlay in between.
    ListView {
        id: list
        width: 300
        height: 300
        model: 100
        delegate: Rectangle { width: 300; height: 40; color: "#191D24" }
        property int clicks: 0
        MouseArea { anchors.fill: parent; onPressed: list.clicks++; propagateComposedEvents: true }
    }

    Item {
        id: panelHolder
        anchors.fill: parent
        visible: false
        ModalOverlay { id: overlay }
        Rectangle {
            id: panel
            width: 200; height: 100
            anchors.centerIn: parent
            property int clicks: 0
            MouseArea { anchors.fill: parent; onClicked: panel.clicks++ }
        }
    }

    // The sign-in screen's holder of the wait modal.
    Loader {
        id: ssoLoader
        active: false
        sourceComponent: LoadingSSOModal {
            serviceName: root.currentSSOService
            onOpenedChanged: main.overlay = opened
            onClosed: ssoLoader.active = false
            Component.onCompleted: open()
        }
    }

    Connections {
        target: ssoLoader.active ? LoginController : null
        function onLoginStarted() { ssoLoader.item.close() }
        function onLoginFailed(reason, message) { ssoLoader.item.close() }
    }

    function socialSignIn(provider) {
        root.currentSSOService = provider
        ssoLoader.active = true
        if (provider === "Google")
            LoginController.startGoogleAuth()
        else
            LoginController.startDiscordAuth()
    }

    TestCase {
        name: "RouteConfirmationAndOverlays"
        when: windowShown

        function init() {
            main.overlay = false
            main.blur = false
            main.isToastAutoHideVisible = false
            main.resetRouteSettings = false
            GamePageController.continentSet = true
            pagesLoader.goBacks = 0
            confirmation.leftRelays = 0
            panelHolder.visible = false
            LoginController.reset()
        }

        function cleanup() {
            if (confirmation.opened) {
                confirmation.close()
                tryCompare(confirmation, "opened", false)
            }
            if (ssoLoader.item)
                ssoLoader.item.close()
            tryCompare(ssoLoader, "active", false)
        }

        function test_fixed_texts_and_defaults() {
            compare(confirmation.headerText, "Unsaved Changes")
            compare(confirmation.bodyText, "Settings were not saved. Do you really want to leave?")
            compare(confirmation.buttonLeftText, "Cancel")
            compare(confirmation.buttonRightText, "Yes, I want to leave")
            verify(!confirmation.isCloseButtonVisible)
            verify(confirmation.shouldCloseOnEscape)
            compare(confirmation.width, 500)
        }

        function test_back_goes_at_once_without_unapplied_settings() {
            gamePage.back()
            compare(pagesLoader.goBacks, 1)
            verify(!confirmation.visible)
        }

        function test_back_is_held_until_the_user_confirms() {
            main.resetRouteSettings = true
            main.isToastAutoHideVisible = true
            gamePage.back()
            tryCompare(confirmation, "opened", true)
            compare(pagesLoader.goBacks, 0)
            verify(main.overlay)
            compare(main.isToastAutoHideVisible, false)

            // Cancel only closes; the next attempt asks again.
            mouseClick(confirmation.leftButton)
            tryCompare(confirmation, "opened", false)
            compare(confirmation.leftRelays, 1)
            compare(main.overlay, false)
            compare(pagesLoader.goBacks, 0)
            verify(main.resetRouteSettings)

            gamePage.back()
            tryCompare(confirmation, "opened", true)
            mouseClick(confirmation.rightButton)
            tryCompare(confirmation, "opened", false)
            compare(pagesLoader.goBacks, 1)
            compare(main.resetRouteSettings, false)
            compare(GamePageController.continentSet, false)
            compare(main.overlay, false)
        }

        function test_escape_closes_without_leaving() {
            main.resetRouteSettings = true
            gamePage.back()
            tryCompare(confirmation, "opened", true)
            confirmation.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            tryCompare(confirmation, "opened", false)
            compare(main.overlay, false)
            compare(pagesLoader.goBacks, 0)
            verify(main.resetRouteSettings)
            compare(confirmation.leftRelays, 0)
        }

        function test_blurred_window_keeps_the_toast_flag() {
            main.blur = true
            main.isToastAutoHideVisible = true
            main.resetRouteSettings = true
            gamePage.back()
            tryCompare(confirmation, "opened", true)
            verify(main.overlay)
            verify(main.isToastAutoHideVisible)
            confirmation.close()
            tryCompare(main, "overlay", false)
            verify(main.isToastAutoHideVisible)
        }

        function test_overlay_swallows_pointer_but_not_the_panel() {
            panelHolder.visible = true
            compare(overlay.color, Qt.rgba(0, 0, 0, 0.7))
            compare(overlay.width, root.width)
            mousePress(root, 50, 50)
            mouseRelease(root, 50, 50)
            compare(list.clicks, 0)
            mouseWheel(root, 50, 50, 0, -240)
            wait(50)
            compare(list.contentY, 0)
            mouseClick(panel)
            compare(panel.clicks, 1)
            // Invisible still blocks; follows the parent's size.
            overlay.overlayOpacity = 0
            mouseClick(root, 50, 50)
            compare(list.clicks, 0)
            root.width = 1000
            compare(overlay.width, 1000)
            root.width = 1440
            // Hidden with its owner, it blocks nothing.
            panelHolder.visible = false
            mouseClick(root, 50, 50)
            compare(list.clicks, 1)
            mouseWheel(root, 50, 50, 0, -240)
            tryVerify(function () { return list.contentY > 0 })
            list.contentY = 0
            list.clicks = 0
        }

        function test_sso_modal_cancel_stops_the_flow_and_uncovers() {
            socialSignIn("Discord")
            tryVerify(function () { return ssoLoader.item && ssoLoader.item.opened })
            var modal = ssoLoader.item
            compare(modal.titleLabel.text, "Connecting your Discord account...")
            compare(modal.width, 511)
            compare(modal.height, 248)
            verify(main.overlay)
            verify(modal.spinner.running)
            compare(LoginController.startedFlows, ["Discord"])

            // Escape and clicks outside leave it open.
            keyClick(Qt.Key_Escape)
            mouseClick(root, 5, 5)
            wait(50)
            verify(modal.opened)

            compare(modal.labelCancel.color, Qt.color("#EBECED"))
            mouseMove(modal.labelCancel, 2, 2)
            tryCompare(modal.labelCancel, "color", Qt.color("#EC4046"))
            mouseClick(modal.labelCancel)
            compare(LoginController.stopOAuth2FlowCalls, 1)
            tryCompare(ssoLoader, "active", false)
            compare(main.overlay, false)

            // Another button press gets a fresh modal with the new name.
            socialSignIn("Google")
            tryVerify(function () { return ssoLoader.item && ssoLoader.item.opened })
            verify(ssoLoader.item !== modal)
            compare(ssoLoader.item.titleLabel.text, "Connecting your Google account...")
        }

        function test_sso_modal_closes_on_login_outcome_data() {
            return [ { tag: "started", started: true }, { tag: "failed", started: false } ]
        }

        function test_sso_modal_closes_on_login_outcome(data) {
            socialSignIn("Google")
            tryVerify(function () { return ssoLoader.item && ssoLoader.item.opened })
            if (data.started)
                LoginController.loginStarted()
            else
                LoginController.loginFailed(0, "denied")
            tryCompare(ssoLoader, "active", false)
            compare(main.overlay, false)
            compare(LoginController.stopOAuth2FlowCalls, 0)
        }

        function test_sso_title_with_empty_name() {
            socialSignIn("")
            tryVerify(function () { return ssoLoader.item && ssoLoader.item.opened })
            compare(ssoLoader.item.titleLabel.text, "Connecting your  account...")
        }
    }
}
