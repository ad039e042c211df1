import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// The drop-down of the analyser and RAM-cleaner screens: stretches over its layout's width, with an optional
// label above it (or inside its top edge when topTextMargin is 0 or less). Its users drive the selection.
ComboBox {
    id: control

    property bool showIcon: false
    property bool indicateCurrentIndex: true
    property string iconCode: ""
    property string topText: ""
    property int topTextMargin: 8
    property color textColor: "#EBECED"
    property color backgroundColor: "#191D24"
    property color topTextColor: textColor

    readonly property alias impl: impl
    readonly property alias label: label
    readonly property alias contentRow: contentRow
    readonly property alias frontIcon: frontIcon
    readonly property alias buttonText: buttonText
    readonly property alias listView: listView
    readonly property alias chevron: chevron

    implicitHeight: 44
    implicitWidth: contentRow.width

    QtObject {
        id: impl
        readonly property color disabledTextColor: "#555C68"
        readonly property color hoveredColor: "#242933"
    }

    background: Rectangle {
        radius: 4
        width: control.width
        implicitHeight: control.height
        color: control.hovered && control.enabled ? impl.hoveredColor : control.backgroundColor

        Text {
            id: label
            visible: control.topText !== ""
            text: control.topText
            color: control.topTextColor
            font.family: "Ubuntu"
            font.weight: Font.Normal
            font.pixelSize: control.topTextMargin > 0 ? 14 : 10
            anchors.left: parent.left
            anchors.leftMargin: control.topTextMargin > 0 ? 0 : 10
            anchors.bottom: parent.top
            anchors.bottomMargin: control.topTextMargin
        }
    }

    contentItem: Item {
        Row {
            id: contentRow
            parent: control
            spacing: 8
            width: control.width
            height: control.height
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.top: parent.top
            anchors.topMargin: control.topTextMargin > 0 ? 16 : 20

            Text {
                id: frontIcon
                visible: control.showIcon
                text: control.iconCode
                font.family: main.fontAwesome
                font.pixelSize: 16
                height: 24
                width: control.showIcon ? 24 : 0
                color: control.enabled ? control.textColor : impl.disabledTextColor
            }

            Text {
                id: buttonText
                visible: control.displayText !== ""
                text: control.displayText
                font.family: "Ubuntu"
                font.pixelSize: 14
                font.weight: Font.Normal
                color: control.enabled ? control.textColor : impl.disabledTextColor
                elide: Text.ElideRight
                width: contentRow.width - chevron.width - frontIcon.width - 24
            }
        }
    }

    indicator: Text {
        id: chevron
        text: "\uf078"
        width: 20
        font.family: main.fontAwesome
        font.pixelSize: 20 * resizeAspectRatio
        color: control.enabled ? control.textColor : impl.disabledTextColor
        anchors.right: parent.right
        anchors.rightMargin: 15 * resizeAspectRatio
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

        background: Rectangle {
            radius: 4
            clip: true
            color: control.backgroundColor
            layer.enabled: control.down
        }

        contentItem: ListView {
            id: listView
            spacing: 8
            clip: true
            implicitHeight: contentHeight
            interactive: contentHeight > height
            model: control.popup.visible ? control.delegateModel : null

            ScrollIndicator.vertical: ScrollIndicator {}
        }
    }

    delegate: ItemDelegate {
        id: row

        required property var modelData
        required property int index

        padding: 8
        width: control.down ? control.popup.width : control.width

        HoverHandler {
            cursorShape: Qt.PointingHandCursor
        }

        background: Rectangle {
            radius: 4
            color: row.index === control.highlightedIndex ? impl.hoveredColor : control.backgroundColor
        }

        contentItem: RowLayout {
            Text {
                text: control.textRole !== "" ? row.modelData[control.textRole] : row.modelData
                color: control.textColor
                font.family: "Ubuntu"
                font.pixelSize: 14
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.alignment: Qt.AlignVCenter
            }

            Text {
                text: "\uf00c"
                font.family: main.fontAwesome
                font.pixelSize: 16
                color: control.textColor
                visible: row.index === control.currentIndex && control.indicateCurrentIndex
                Layout.preferredWidth: visible ? 20 : 0
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }
}
