import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// One local network interface: name, adapter, provider and addresses, optionally clickable and optionally with
// a priority box. It calls nothing; its list's screen reacts to `clicked` and `interfacePriorityChanged`. The
// priority signal carries the delegate `index` of the view that created the card.
Rectangle {
    id: root

    property var interfaceData: ({})
    property bool isPriotityComboBoxVisible: false
    property bool isClickable: false
    property var priorityComboBoxOptions: []

    readonly property alias interfaceNameText: interfaceNameText
    readonly property alias deviceText: deviceText
    readonly property alias providerText: providerText
    readonly property alias publicIpText: publicIpText
    readonly property alias ipv4Text: ipv4Text
    readonly property alias publicIpv6Text: publicIpv6Text
    readonly property alias comboBoxLoader: comboBoxLoader
    readonly property alias cardHoverHandler: cardHoverHandler

    signal clicked()
    signal interfacePriorityChanged(int indx, int selectedPriority)

    function plainValue(key) {
        var value = interfaceData ? interfaceData[key] : undefined
        return value ? String(value) : ""
    }

    function hasValue(key) {
        return !!(interfaceData && interfaceData[key])
    }

    function optionIndexOfPriority() {
        var p = interfaceData ? interfaceData.priority : undefined
        if (!(p > 0) || !priorityComboBoxOptions)
            return -1
        for (var i = 0; i < priorityComboBoxOptions.length; ++i)
            if (priorityComboBoxOptions[i].value === p)
                return i
        return -1
    }

    readonly property bool hovered: isClickable && cardHoverHandler.containsMouse

    height: 188
    radius: 8
    border.width: 1
    color: hovered ? "#191D24" : "transparent"
    border.color: hovered ? "#22EBA3" : "#242933"

    Behavior on color {
        ColorAnimation { duration: 150 }
    }
    Behavior on border.color {
        ColorAnimation { duration: 150 }
    }

    component ElidedText: Text {
        id: elided
        property alias hoverArea: hoverArea
        elide: Text.ElideRight
        maximumLineCount: 1
        Layout.fillWidth: true

        MouseArea {
            id: hoverArea
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
            cursorShape: elided.truncated ? Qt.PointingHandCursor : Qt.ArrowCursor
        }

        TarnovaToolTip {
            title: elided.text
            visible: hoverArea.containsMouse && elided.truncated
        }
    }

    component Caption: Text {
        color: "#878D97"
        font.pixelSize: 14
    }

    component AddressText: Text {
        property string key
        readonly property bool available: root.hasValue(key)
        text: available ? root.plainValue(key) : qsTr("Unavailable")
        color: available ? "#EBECED" : "#555C68"
        font.italic: !available
        font.weight: available ? 400 : 300
        font.pixelSize: 14
        maximumLineCount: 1
    }

    Row {
        id: mainRowLayout
        anchors.fill: parent
        anchors.margins: 24
        spacing: 4

        ColumnLayout {
            width: mainRowLayout.width - 110
            spacing: 8

            ElidedText {
                id: interfaceNameText
                text: root.plainValue("name")
                color: "#EBECED"
                font.pixelSize: 16
                font.weight: 700
                Layout.bottomMargin: 12
            }

            ElidedText {
                id: deviceText
                text: root.plainValue("device")
                color: "#878D97"
                font.pixelSize: 14
                font.weight: 600
            }

            RowLayout {
                spacing: 4
                Layout.fillWidth: true
                Caption { text: qsTr("Provider:") }
                ElidedText {
                    id: providerText
                    text: root.plainValue("isp")
                    color: "#EBECED"
                    font.pixelSize: 14
                }
            }

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Caption { text: qsTr("Interface IPv4:") }
                AddressText { id: ipv4Text; key: "ipv4" }
                Caption { text: qsTr("Public IPv4:") }
                AddressText {
                    id: publicIpText
                    key: "publicIPv4"
                    elide: Text.ElideRight
                    Layout.fillWidth: true

                    MouseArea {
                        id: publicIPMouseArea
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.NoButton
                        cursorShape: publicIpText.truncated ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }

                    TarnovaToolTip {
                        title: publicIpText.text
                        visible: publicIPMouseArea.containsMouse && publicIpText.truncated
                    }
                }
            }

            RowLayout {
                spacing: 4
                Layout.fillWidth: true
                Caption { text: qsTr("Public IPv6:") }
                AddressText { id: publicIpv6Text; key: "publicIPv6" }
            }
        }

        Loader {
            id: comboBoxLoader
            active: root.isPriotityComboBoxVisible
            sourceComponent: ComboBoxComponent {
                id: combo
                width: 105
                checkedColor: "#191D24"
                model: root.priorityComboBoxOptions
                textRole: "label"
                currentIndex: root.optionIndexOfPriority()

                contentItem: Text {
                    leftPadding: 15
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    color: "#EBECED"
                    font.pixelSize: 14
                    text: {
                        var i = root.optionIndexOfPriority()
                        return i >= 0 ? root.priorityComboBoxOptions[i].label : "Select"
                    }
                }

                // Also on the index that the record gives at creation; the list's owner ignores a repeat.
                onCurrentIndexChanged: {
                    if (currentIndex < 0)
                        return
                    root.interfacePriorityChanged(index, root.priorityComboBoxOptions[currentIndex].value)
                }
            }
        }
    }

    MouseArea {
        id: cardHoverHandler
        anchors.fill: parent
        enabled: root.isClickable
        hoverEnabled: root.isClickable
        cursorShape: root.isClickable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.clicked()
    }
}
