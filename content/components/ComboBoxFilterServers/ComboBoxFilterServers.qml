import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A compact box to choose how a server list is filtered or ordered: a sorting glyph and the chosen text, no
// arrow. With a value role `selectedId` follows the choice in both directions.
ComboBox {
    id: control

    property color checkedColor: "#191D24"
    property string selectedId: ""

    readonly property alias chosenText: chosenText
    readonly property alias listView: listView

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

    width: 120
    height: 44
    font.family: "Ubuntu"
    font.pixelSize: 16
    editable: false
    indicator: null

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    contentItem: Item {
        Text {
            id: glyph
            text: "\uf884"
            font.family: main.fontAwesome
            font.pixelSize: 16
            color: "#EBECED"
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
        }

        Text {
            id: chosenText
            text: control.displayText
            color: "#EBECED"
            font.family: "Ubuntu"
            font.weight: 700
            font.pixelSize: 16
            anchors.left: glyph.right
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        radius: 5
        width: control.width
        implicitHeight: control.height
        color: control.pressed ? Qt.darker(control.checkedColor, 1.2) : control.checkedColor
        layer.enabled: control.hovered || control.pressed
    }

    popup: Popup {
        y: control.height + 8
        width: control.width
        padding: 0
        implicitHeight: listView.implicitHeight

        background: Rectangle {
            radius: 5
            color: "transparent"
            layer.enabled: control.hovered || control.pressed
        }

        contentItem: ListView {
            id: listView
            clip: true
            interactive: false
            implicitHeight: contentHeight
            currentIndex: control.highlightedIndex
            model: control.popup.visible ? control.delegateModel : null

            ScrollIndicator.vertical: ScrollIndicator {}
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
            color: row.index === control.highlightedIndex ? "#242933" : control.checkedColor
        }

        contentItem: RowLayout {
            Text {
                text: control.textRole !== "" ? row.modelData[control.textRole] : row.modelData
                color: "#EBECED"
                font.family: "Ubuntu"
                font.weight: 600
                font.pixelSize: 14
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
            }

            Text {
                text: "\uf00c"
                font.family: main.fontAwesome
                font.pixelSize: 16
                color: "#EBECED"
                visible: row.index === control.currentIndex
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }
}
