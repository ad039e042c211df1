import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// The time-window drop-down of the ping details chart: 1, 5, 15 or 30 minutes, written into the chart's
// controller (found as `controller` in the enclosing scope).
ComboBox {
    id: root

    width: 122
    height: 36
    textRole: "label"
    valueRole: "value"

    model: ListModel {
        ListElement { label: qsTr("1 min"); value: 1 }
        ListElement { label: qsTr("5 min"); value: 5 }
        ListElement { label: qsTr("15 min"); value: 15 }
        ListElement { label: qsTr("30 min"); value: 30 }
    }

    onCurrentValueChanged: controller.visibleDatapoints = currentValue

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    background: Rectangle {
        objectName: "background"
        implicitWidth: 102
        implicitHeight: root.height
        radius: 5
        color: root.down ? Qt.darker("#191D24", 1.2) : "#191D24"
        layer.enabled: root.hovered || root.down
    }

    contentItem: Item {
        Text {
            id: textCombo
            objectName: "textCombo"
            text: root.displayText
            color: "#EBECED"
            font.family: "Ubuntu"
            font.pixelSize: 14
            elide: Text.ElideRight
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    indicator: Text {
        id: indicator
        objectName: "indicator"
        text: "\uf078"
        font.family: main.fontAwesome
        font.pixelSize: 14 * resizeAspectRatio
        anchors.right: parent.right
        anchors.rightMargin: 15 * resizeAspectRatio
        anchors.verticalCenter: parent.verticalCenter
        color: root.enabled ? "#EBECED" : "#878D97"
        rotation: root.popup.visible ? 180 : 0
    }

    popup: Popup {
        y: root.height - 1
        width: root.width
        implicitHeight: contentItem.implicitHeight
        padding: 0

        contentItem: ListView {
            objectName: "list"
            clip: true
            implicitHeight: contentHeight
            // Rows exist only while the list is open.
            model: root.popup.visible ? root.delegateModel : null
            currentIndex: root.highlightedIndex

            ScrollIndicator.vertical: ScrollIndicator {}
        }
    }

    delegate: ItemDelegate {
        id: entry
        width: root.width
        height: 48 * resizeAspectRatio

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }

        background: Rectangle {
            width: entry.width
            height: entry.height
            color: index === root.highlightedIndex ? "#212630" : "#191D24"
        }

        contentItem: RowLayout {
            anchors.centerIn: entry
            anchors.margins: 14
            spacing: 10

            Text {
                text: model.label
                color: "#EBECED"
                font.family: "Ubuntu"
                font.weight: 600
                verticalAlignment: Text.AlignVCenter
                Layout.alignment: Qt.AlignVCenter
            }

            Item {
                Layout.fillWidth: true
            }

            Text {
                objectName: "check"
                text: "\uf00c"
                color: "#E0E1E2"
                font.family: main.fontAwesome
                font.pixelSize: 20
                Layout.alignment: Qt.AlignVCenter
                visible: model.value === root.currentValue
            }
        }
    }
}
