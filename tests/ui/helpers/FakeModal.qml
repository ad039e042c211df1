import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic

// Stands for the module's modal dialog in tests: the same properties and signals, placed as the real one
// places itself (in the window's overlay layer, centred), with its footer buttons only emitting.
Dialog {
    id: dialog

    property string headerText: ""
    property string bodyText: ""
    property string subBodyText: ""
    property string buttonLeftText: ""
    property string buttonRightText: ""
    property bool isLeftButtonFocused: false
    property int openCount: 0

    signal leftButtonClicked()
    signal rightButtonClicked()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    onAboutToShow: openCount++

    contentItem: Text {
        text: dialog.bodyText
    }

    footer: Row {
        Button {
            objectName: "leftButton"
            text: dialog.buttonLeftText
            visible: text !== ""
            onClicked: dialog.leftButtonClicked()
        }
        Button {
            objectName: "rightButton"
            text: dialog.buttonRightText
            visible: text !== ""
            onClicked: dialog.rightButtonClicked()
        }
    }
}
