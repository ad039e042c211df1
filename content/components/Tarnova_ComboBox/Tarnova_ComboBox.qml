import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// The standard dark drop-down. With a value role, `selectedId` ties the chosen row to an outside key in both
// directions: setting it selects the row carrying that value, choosing a row sets it.
ComboBox {
    id: control

    property string selectedId: ""
    // Accepted from users; nothing is drawn for it.
    property string topText: ""
    property string iconText: ""
    property color backgroundColor: "#191D24"
    property color selectedColor: "#242933"
    property color textColor: "#E0E1E2"
    property bool showCheckmark: true
    property bool showIcon: iconText !== ""
    property color checkedColor: backgroundColor
    property bool showValueInButton: false
    property int customSpacing: 8

    readonly property alias buttonText: displayText
    readonly property alias buttonToolTip: buttonToolTip
    readonly property alias listView: listView
    readonly property alias hoverHandler: rootHoverHandler
    readonly property alias displayTextHoverHandler: displayTextHoverHandler

    function elementAt(index) {
        if (index < 0 || !model)
            return undefined
        if (Array.isArray(model))
            return model[index]
        return model.get ? model.get(index) : undefined
    }

    function selectByKey() {
        if (control.valueRole === "" || control.selectedId === "")
            return
        control.currentIndex = control.indexOfValue(control.selectedId)
    }

    Component.onCompleted: selectByKey()
    onSelectedIdChanged: selectByKey()
    onActivated: {
        if (control.valueRole === "")
            return
        var element = elementAt(control.currentIndex)
        if (element === undefined || element === null || element[control.valueRole] === undefined)
            return
        control.selectedId = String(element[control.valueRole])
    }

    HoverHandler {
        id: rootHoverHandler
        enabled: control.enabled
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: 5
        width: control.width
        implicitHeight: control.height
        color: !control.enabled ? control.checkedColor
             : control.hovered ? "#242933"
             : control.down ? Qt.darker(control.checkedColor, 1.2) : control.checkedColor
        layer.enabled: control.hovered || control.down
    }

    contentItem: Row {
        id: contentRow
        spacing: control.customSpacing
        leftPadding: control.showIcon ? 16 : 20

        Text {
            width: 24
            height: 24
            visible: control.showIcon
            anchors.verticalCenter: parent.verticalCenter
            text: control.iconText
            font.family: main.fontAwesome
            font.pixelSize: 16
            color: control.textColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        Text {
            id: displayText
            anchors.verticalCenter: parent.verticalCenter
            width: contentRow.width - 36 - (control.showIcon ? 16 + 24 + control.customSpacing : 20)
            color: control.textColor
            font.family: "Ubuntu"
            font.pixelSize: 14
            font.weight: 600
            elide: Text.ElideRight
            text: {
                if (control.showValueInButton && control.valueRole !== "") {
                    var element = control.elementAt(control.currentIndex)
                    return element !== undefined && element !== null && element[control.valueRole] !== undefined
                           ? String(element[control.valueRole]) : ""
                }
                return control.displayText
            }

            HoverHandler {
                id: displayTextHoverHandler
                enabled: displayText.truncated
                cursorShape: Qt.PointingHandCursor
            }

            TarnovaToolTip {
                id: buttonToolTip
                title: displayText.text
                visible: displayTextHoverHandler.hovered && displayText.truncated
                y: -implicitHeight - 20
            }
        }
    }

    indicator: Text {
        id: chevron
        text: "\uf078"
        font.family: main.fontAwesome
        font.pixelSize: 16
        color: control.textColor
        anchors.right: parent.right
        anchors.rightMargin: 15
        anchors.verticalCenter: parent.verticalCenter
        transformOrigin: Item.Center
        rotation: control.popup.visible ? 180 : 0

        Behavior on rotation {
            NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
        }
    }

    popup: Popup {
        y: control.height + 8
        width: control.width
        implicitHeight: listView.implicitHeight
        padding: 0
        transformOrigin: Item.Top

        background: Rectangle {
            radius: 5
            clip: true
            color: control.backgroundColor
            layer.enabled: control.hovered || control.down
        }

        contentItem: ListView {
            id: listView
            clip: true
            interactive: false
            implicitHeight: contentHeight
            // Rows exist only while the list is open.
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex

            ScrollIndicator.vertical: ScrollIndicator {}
        }

        enter: Transition {
            ParallelAnimation {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 }
                NumberAnimation { property: "scale"; from: 0.95; to: 1; duration: 120 }
                NumberAnimation {
                    property: "y"; from: control.height + 2; to: control.height + 8; duration: 120
                    easing.type: Easing.OutCubic
                }
            }
        }

        exit: Transition {
            ParallelAnimation {
                NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 80; easing.type: Easing.InCubic }
                NumberAnimation { property: "scale"; from: 1; to: 0.98; duration: 80; easing.type: Easing.InCubic }
            }
        }
    }

    delegate: ItemDelegate {
        id: row

        required property var modelData
        required property int index

        width: control.width

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }

        background: Rectangle {
            color: row.index === control.highlightedIndex ? control.selectedColor : control.backgroundColor
        }

        contentItem: Item {
            implicitHeight: rowLayout.implicitHeight

            RowLayout {
                id: rowLayout
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 10

                Text {
                    text: control.textRole !== "" ? row.modelData[control.textRole] : row.modelData
                    color: control.textColor
                    font.family: "Ubuntu"
                    font.pixelSize: 14
                    font.weight: 600
                    elide: Text.ElideRight
                    Layout.alignment: Qt.AlignVCenter
                    Layout.maximumWidth: rowLayout.width
                }

                Item {
                    Layout.fillWidth: true
                }

                Text {
                    text: "\uf00c"
                    font.family: main.fontAwesome
                    font.pixelSize: 14
                    color: control.textColor
                    visible: control.showCheckmark && row.index === control.currentIndex
                    Layout.alignment: Qt.AlignVCenter
                }
            }
        }
    }
}
