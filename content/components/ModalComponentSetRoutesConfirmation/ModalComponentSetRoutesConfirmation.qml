import QtQuick
import tarnova

// "Unsaved Changes": asked before leaving a game's route settings that were changed but not applied. The
// window's cover follows the open state; leaving (and clearing the route flags) is the placing screen's step.
ModalComponent {
    id: dialogConfirmation

    signal leftButtonSetRouteClicked()
    signal rightButtonSetRoutesClicked()

    headerText: qsTr("Unsaved Changes")
    bodyText: qsTr("Settings were not saved. Do you really want to leave?")
    buttonLeftText: qsTr("Cancel")
    buttonRightText: qsTr("Yes, I want to leave")

    onLeftButtonClicked: leftButtonSetRouteClicked()
    onRightButtonClicked: rightButtonSetRoutesClicked()

    onOpenedChanged: {
        main.overlay = opened
        if (!main.blur)
            main.isToastAutoHideVisible = false
    }
}
