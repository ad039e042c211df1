import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// The question and message dialog. It shows what its owner sets and emits one signal per button; opening,
// closing after a button and dimming the window (main.overlay) are the owner's business. Only the close glyph
// and Escape (unless shouldCloseOnEscape is off) close it by themselves.
Dialog {
    id: dialog

    property string headerText: ""
    property string bodyText: ""
    property string middleText: ""
    property string subBodyText: ""
    property string buttonLeftText: ""
    property string buttonRightText: ""
    property string buttonRightIcon: ""
    property bool isLeftButtonFocused: false
    // Kept for owners that set it; the focus follows isLeftButtonFocused alone.
    property bool isRightButtonFocused: false
    property bool isCloseButtonVisible: false
    property int dialogWidth: 0
    // The program registers FpsBoostController; a build without it still gets a working dialog.
    property var controller: typeof FpsBoostController !== "undefined" ? FpsBoostController : null
    property bool isRightButtonLoading: false
    property bool shouldCloseOnEscape: true

    property alias footerRectangle: footerRectangle
    property alias dialogSubBodyText: dialogSubBodyText
    property alias asyncChangeHandler: asyncReset.children

    // For tests and owners that need to reach inside.
    readonly property alias headerRectangle: headerRectangle
    readonly property alias dialogHeaderText: dialogHeaderText
    readonly property alias closeButton: closeButton
    readonly property alias columnDialogBody: columnDialogBody
    readonly property alias dialogBodyText: dialogBodyText
    readonly property alias dialogMiddleText: dialogMiddleText
    readonly property alias leftButton: leftButton
    readonly property alias rightButton: rightButton
    readonly property alias rightButtonLoadingIcon: rightButtonLoadingIcon
    readonly property alias rightButtonCaption: rightButtonCaption
    readonly property bool hasFooter: buttonLeftText !== "" || buttonRightText !== ""

    signal leftButtonClicked()
    signal rightButtonClicked()
    signal closeButtonClicked()

    parent: Overlay.overlay
    anchors.centerIn: parent
    implicitWidth: dialogWidth !== 0 ? dialogWidth : Math.max(500, leftButton.implicitWidth + rightButton.implicitWidth + 50)
    implicitHeight: headerRectangle.height + columnDialogBody.implicitHeight + footerRectangle.height
    closePolicy: shouldCloseOnEscape ? Popup.CloseOnEscape : Popup.NoAutoClose

    onActiveFocusChanged: {
        if (!activeFocus)
            return
        if (isLeftButtonFocused)
            leftButton.forceActiveFocus()
        else
            rightButton.forceActiveFocus()
    }

    background: Rectangle {
        color: "#111317"
        radius: 6
    }

    header: Rectangle {
        id: headerRectangle
        width: dialog.width
        implicitHeight: dialogHeaderText.contentHeight + 48
        height: implicitHeight
        color: "#111317"
        radius: 6

        Label {
            id: dialogHeaderText
            text: dialog.headerText
            color: "#EBECED"
            font.family: "Ubuntu"
            font.styleName: "Bold"
            font.weight: 600
            font.pixelSize: 18
            elide: Text.ElideRight
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter

            HoverHandler {
                id: modalHeaderTextHoverHandler
                cursorShape: dialogHeaderText.truncated ? Qt.PointingHandCursor : Qt.ArrowCursor
            }

            TarnovaToolTip {
                title: dialogHeaderText.text
                visible: dialogHeaderText.truncated && modalHeaderTextHoverHandler.hovered
            }
        }

        Text {
            id: closeButton
            text: "\uf00d"
            color: "#EBECED"
            font.family: main.fontAwesome
            font.pixelSize: 20 * resizeAspectRatio
            width: 40
            height: 40
            visible: dialog.isCloseButtonVisible
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: parent.height / 4
            anchors.verticalCenter: parent.verticalCenter

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    dialog.closeButtonClicked()
                    dialog.close()
                }
            }
        }

        Rectangle {
            width: dialog.width
            height: 1
            color: "#242933"
            anchors.bottom: parent.bottom
        }
    }

    contentItem: ColumnLayout {
        id: columnDialogBody
        spacing: 16

        ModalText {
            id: dialogBodyText
            text: dialog.bodyText
            visible: dialog.bodyText !== ""
            color: "#EBECED"
            font.weight: 600
            font.pixelSize: 16
            Layout.topMargin: 6
            Layout.bottomMargin: dialogSubBodyText.visible ? 0 : 33
        }

        ModalText {
            id: dialogMiddleText
            text: dialog.middleText
            visible: dialog.middleText !== ""
            color: "#EBECED"
            font.weight: 500
            font.pixelSize: 14
            Layout.topMargin: 6
            Layout.bottomMargin: 0
        }

        ModalText {
            id: dialogSubBodyText
            text: dialog.subBodyText
            visible: dialog.subBodyText !== ""
            color: "#878D97"
            font.weight: 400
            font.pixelSize: 14
            Layout.topMargin: dialogBodyText.visible ? 0 : 4
            Layout.bottomMargin: dialogBodyText.visible ? 31 : 13
        }

        // Ends the body with a little room when there is no footer.
        Item {
            visible: !dialog.hasFooter
            Layout.preferredHeight: 4
            Layout.fillWidth: true
        }
    }

    footer: Rectangle {
        id: footerRectangle

        property alias asyncChangeHandler: asyncReset

        width: dialog.width
        visible: dialog.hasFooter
        implicitHeight: visible ? 76 : 0
        height: implicitHeight
        color: "#111317"
        radius: 6

        Rectangle {
            width: dialog.width
            height: 1
            color: "#242933"
            anchors.top: parent.top
        }

        RowLayout {
            id: rowLayoutFooter
            spacing: 16
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter

            Button {
                id: leftButton
                text: dialog.buttonLeftText
                visible: dialog.buttonLeftText !== "" && !asyncReset.loadIndicator.visible
                focus: dialog.isLeftButtonFocused
                palette.buttonText: "#EBECED"
                font.weight: Font.DemiBold
                font.pixelSize: 16
                leftPadding: 15
                rightPadding: 15
                topPadding: 10
                bottomPadding: 10
                Layout.alignment: Qt.AlignRight
                KeyNavigation.tab: rightButton
                Keys.onEnterPressed: leftButton.clicked()
                onClicked: dialog.leftButtonClicked()

                // Its own font, not the inherited one: the width rule must not move when the dialog is
                // re-parented into the overlay layer.
                contentItem: Text {
                    text: leftButton.text
                    font.weight: Font.DemiBold
                    font.pixelSize: 16
                    color: "#EBECED"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                background: Rectangle {
                    radius: 4
                    color: leftButtonHoverHandler.hovered ? "#191D24" : "transparent"
                }

                HoverHandler {
                    id: leftButtonHoverHandler
                    cursorShape: Qt.PointingHandCursor
                }
            }

            Button {
                id: rightButton
                text: dialog.buttonRightText
                visible: dialog.buttonRightText !== "" && !asyncReset.loadIndicator.visible
                enabled: !dialog.isRightButtonLoading
                focus: !dialog.isLeftButtonFocused
                leftPadding: 15
                rightPadding: 15
                topPadding: 10
                bottomPadding: 10
                Layout.alignment: Qt.AlignHCenter
                KeyNavigation.tab: leftButton
                Keys.onEnterPressed: if (rightButton.enabled) rightButton.clicked()
                onClicked: dialog.rightButtonClicked()

                contentItem: Row {
                    spacing: 8

                    Image {
                        id: rightButtonLoadingIcon
                        source: "../../assets/images/loading-white-circle.svg"
                        width: 16
                        height: 16
                        sourceSize: Qt.size(16, 16)
                        smooth: true
                        visible: dialog.isRightButtonLoading
                        anchors.verticalCenter: parent.verticalCenter

                        RotationAnimation on rotation {
                            from: 0
                            to: 360
                            duration: 900
                            loops: Animation.Infinite
                            running: dialog.isRightButtonLoading
                        }
                    }

                    Text {
                        id: rightButtonCaption
                        text: dialog.buttonRightText
                        font.weight: Font.DemiBold
                        font.pixelSize: 16
                        color: dialog.isRightButtonLoading ? "#555C68" : "#EBECED"
                        anchors.verticalCenter: parent.verticalCenter
                    }

                    Text {
                        text: dialog.buttonRightIcon
                        visible: dialog.buttonRightIcon !== ""
                        font.family: main.fontAwesome
                        font.pixelSize: 16
                        color: "#EBECED"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }

                background: Rectangle {
                    radius: 4
                    color: dialog.isRightButtonLoading ? "#242933"
                                                        : rightButtonHoverHandler.hovered ? "#EC4046" : "#F52929"
                }

                HoverHandler {
                    id: rightButtonHoverHandler
                    cursorShape: Qt.PointingHandCursor
                }
            }
        }

        // Carries only the load indicator of a background change; the two buttons give way to it.
        AsyncChangeHandler {
            id: asyncReset
            anchors.centerIn: parent
            propertyVar: ""
            controller: dialog.controller
        }
    }

    component ModalText: Label {
        wrapMode: Text.WordWrap
        textFormat: Text.AutoText
        linkColor: hoveredLink !== "" ? "#EC4046" : "#EBECED"
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        Layout.preferredWidth: parent ? parent.width * 0.95 : 0
        Layout.leftMargin: 12
        onLinkActivated: function (link) { Qt.openUrlExternally(link) }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
