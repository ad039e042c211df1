import QtQuick
import QtQuick.Controls.Basic

// The plain drop-down: a rounded box with the current entry, a chevron and an optional caption. With a value
// role it keeps `selectedId` equal to the value of the current entry.
ComboBox {
    id: control

    property color checkedColor: "transparent"
    property string topText: ""
    // Held for the using screen; never read here.
    property var controller
    property string selectedId: ""

    readonly property alias caption: caption
    readonly property alias valueText: valueText
    readonly property alias listView: listView
    readonly property alias chevron: chevron

    function elementAt(index) {
        if (index < 0 || !model)
            return undefined
        if (Array.isArray(model))
            return model[index]
        return model.get ? model.get(index) : undefined
    }

    function selectByKey() {
        if (control.valueRole !== "")
            control.currentIndex = control.indexOfValue(control.selectedId)
    }

    // Connected here, before any handler of the using screen, so that those already read the new selectedId.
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

    height: 42 * resizeAspectRatio

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        radius: 5
        width: control.width
        implicitHeight: control.height
        color: control.down ? Qt.darker(control.checkedColor, 1.2) : control.checkedColor
        layer.enabled: control.hovered || control.down

        Text {
            id: caption
            text: control.topText
            visible: control.topText !== ""
            color: "#878D97"
            font.family: "Ubuntu"
            font.pixelSize: 10
            anchors.top: parent.top
            anchors.topMargin: 5
            anchors.left: parent.left
            anchors.leftMargin: 15
        }
    }

    contentItem: Item {
        height: control.background.height

        Text {
            id: valueText
            text: control.displayText
            color: "#E0E1E2"
            font.family: "Ubuntu"
            font.pixelSize: Math.max(14 * resizeAspectRatio, 12)
            elide: Text.ElideRight
            anchors.left: parent.left
            anchors.leftMargin: control.displayText.length < 20 ? 15 : 8
            anchors.verticalCenter: parent.verticalCenter
            anchors.top: control.topText !== "" ? parent.top : undefined
            anchors.topMargin: 20
        }
    }

    indicator: Text {
        id: chevron
        text: "\uf078"
        color: "#E0E1E2"
        font.family: main.fontAwesome
        font.pixelSize: 20 * resizeAspectRatio
        anchors.right: parent.right
        anchors.rightMargin: 15 * resizeAspectRatio
        anchors.verticalCenter: parent.verticalCenter
    }

    popup: Popup {
        y: control.height - 1
        width: control.width
        padding: 0
        implicitHeight: contentItem.implicitHeight

        background: Rectangle {
            radius: 5
            color: "transparent"
            clip: true
            layer.enabled: control.hovered || control.down
        }

        contentItem: ListView {
            id: listView
            clip: true
            interactive: false
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex

            ScrollIndicator.vertical: ScrollIndicator {}
        }
    }

    delegate: ItemDelegate {
        id: entry

        required property var modelData
        required property int index

        width: control.width

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }

        background: Rectangle {
            width: entry.width
            height: entry.height
            color: control.checkedColor
        }

        contentItem: Item {
            implicitHeight: entryText.implicitHeight

            Text {
                id: entryText
                text: control.textRole !== "" ? entry.modelData[control.textRole] : entry.modelData
                color: entry.index === control.highlightedIndex ? "white" : "#E0E1E2"
                font.family: "Ubuntu"
                elide: Text.ElideRight
                width: parent.width - anchors.leftMargin
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 15
            }
        }
    }
}
