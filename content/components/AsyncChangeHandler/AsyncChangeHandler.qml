import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import tarnova

// Lets a control change a settings controller's property on a worker thread instead of changing itself. Laid
// over a Switch it takes the clicks and asks the controller for the opposite value; the switch follows the
// property. Over a ComboBox it writes every change of the current text. Any other parent only carries the
// loading indicator. The controller finds this item by its object name when no write is pending any more.
MouseArea {
    id: handler

    property var controller
    property string propertyVar: ""
    property var modalRef
    property bool operationCompleted: false
    property alias loadIndicator: loadIndicator

    objectName: "AsyncChangeHandler"
    enabled: isSwitch(parent)

    function isSwitch(item) {
        return item instanceof Switch
    }

    function isComboBox(item) {
        return item instanceof ComboBox
    }

    function handleDialogConfirmation() {
        timerHandler.start()
        controller.asyncSetProperty(propertyVar, !parent.checked, parent)
    }

    onClicked: {
        loadIndicator.visible = false
        operationCompleted = false
        if (modalRef)
            modalRef.open()
        else
            handleDialogConfirmation()
    }

    Component.onCompleted: {
        var target = parent
        if (!target || controller === null || controller === undefined || propertyVar === "")
            return
        if (isSwitch(target)) {
            target.checked = Qt.binding(function () {
                if (handler.controller === null || handler.controller === undefined)
                    return null
                var value = handler.controller[handler.propertyVar]
                if (value === undefined)
                    return null
                handler.operationCompleted = true
                return target.enabled ? value : false
            })
        }
        if (isComboBox(target)) {
            target.currentTextChanged.connect(function () {
                handler.controller.asyncSetProperty(handler.propertyVar, target.currentText, target)
            })
            target.currentIndex = Qt.binding(function () {
                return target.model.indexOf(handler.controller[handler.propertyVar])
            })
        }
    }

    Timer {
        id: timerHandler
        interval: 200
        repeat: false
        running: false
        onTriggered: {
            if (!handler.operationCompleted)
                loadIndicator.visible = true
        }
    }

    LoadComponent {
        id: loadIndicator
        imageWidth: 30
        imageHeight: 30
        visible: false
        anchors.centerIn: parent
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
