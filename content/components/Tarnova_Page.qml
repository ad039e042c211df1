import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// The frame of every page: surface, hero backdrop, title row (back arrow, game icon, title, "New" badge, header
// buttons) and one scroll view carrying hero, title row and body together. Items a screen declares outside
// `content` land on the surface above the scroll view and do not scroll.
Rectangle {
    id: root

    property string title: ""
    property string headerImage: ""
    property bool newFeature: false
    property bool scrollEnabled: true
    property var headerButtons: null
    property bool isSubpage: false
    property bool isTransparent: false
    property string subpageGameIcon: ""
    property alias content: contentItem.data
    property alias flickable: flickable
    readonly property alias reservedHeaderHeight: columnLayout.reservedHeaderHeight

    // For tests and screens that inspect the frame.
    readonly property alias heroLoader: heroLoader
    readonly property alias titleRowLoader: titleRowLoader
    readonly property alias columnLayout: columnLayout
    readonly property alias contentArea: contentItem
    readonly property alias scrollBar: flickableScroll

    signal backButtonClicked()

    anchors.fill: parent
    clip: true
    radius: main.radiusWindow
    color: isTransparent ? "transparent" : Qt.rgba(11 / 255, 12 / 255, 15 / 255, 1)

    onScrollEnabledChanged: flickable.contentY = 0

    Flickable {
        id: flickable
        anchors.fill: parent
        clip: true
        interactive: root.scrollEnabled
        contentWidth: root.width
        contentHeight: columnLayout.height

        ScrollBar.vertical: CustomScrollBar {
            id: flickableScroll
            anchors.right: parent.right
            anchors.rightMargin: 8
            policy: root.scrollEnabled ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            background: null
            contentItem: Rectangle {
                implicitWidth: 8
                radius: 20
                color: flickableScrollHover.hovered ? "#878D97" : "#191D24"

                Behavior on color {
                    ColorAnimation { duration: 150 }
                }

                HoverHandler {
                    id: flickableScrollHover
                }
            }
        }

        Loader {
            id: heroLoader
            anchors.top: parent.top
            width: flickable.contentWidth
            height: active ? 195 : 0
            active: root.title !== ""
            visible: active
            sourceComponent: Image {
                id: heroImage
                source: "qrc:/qt/qml/tarnova/content/assets/images/pageHeros/"
                        + (resizeAspectRatio < 1 ? "1080x608" : "1440x810") + "/" + root.headerImage
                sourceSize: Qt.size(root.width, 195)
            }
        }

        ColumnLayout {
            id: columnLayout

            readonly property int preferredTitleHeight: 44
            readonly property int reservedHeaderHeight: heroLoader.active
                                                        ? 36 + spacing + preferredTitleHeight : 0

            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 36
            anchors.rightMargin: 36
            anchors.topMargin: heroLoader.active ? 36 : 0
            spacing: 32

            Loader {
                id: titleRowLoader
                active: heroLoader.active
                visible: active
                Layout.fillWidth: true
                sourceComponent: RowLayout {
                    height: columnLayout.preferredTitleHeight
                    spacing: 0

                    Loader {
                        active: root.isSubpage
                        visible: active
                        Layout.rightMargin: 16
                        sourceComponent: Text {
                            objectName: "backArrow"
                            text: "\uf060"
                            font.family: main.fontAwesome
                            font.pixelSize: 16
                            color: "#EBECED"

                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.backButtonClicked()
                            }
                        }
                    }

                    Loader {
                        active: root.subpageGameIcon !== ""
                        visible: active
                        Layout.leftMargin: 24
                        Layout.rightMargin: 16
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        sourceComponent: AppIcon {
                            objectName: "gameIcon"
                            width: 40
                            height: 40
                            iconSource: root.subpageGameIcon
                        }
                    }

                    Text {
                        id: titleText
                        objectName: "titleText"
                        text: root.title
                        color: "#EBECED"
                        font.family: "Ubuntu"
                        font.pixelSize: 24
                        font.bold: true
                        Layout.alignment: Qt.AlignVCenter
                    }

                    Loader {
                        active: root.newFeature
                        visible: active
                        Layout.leftMargin: 16
                        Layout.preferredHeight: 18
                        Layout.alignment: Qt.AlignVCenter
                        sourceComponent: Rectangle {
                            objectName: "newFeatureBadge"
                            color: "#243c3e"
                            radius: 8
                            implicitWidth: newFeatureText.width + 16
                            implicitHeight: 18

                            Text {
                                id: newFeatureText
                                text: qsTr("New")
                                color: "#22EBA3"
                                font.bold: true
                                font.pixelSize: 14
                                anchors.centerIn: parent
                            }
                        }
                    }

                    Item {
                        id: headerButtonsItem
                        objectName: "headerButtonsItem"
                        data: root.headerButtons ? [root.headerButtons] : []
                        Layout.fillWidth: true
                        Layout.preferredHeight: columnLayout.preferredTitleHeight
                        Layout.alignment: Qt.AlignVCenter
                    }
                }
            }

            Item {
                id: contentItem
                implicitHeight: childrenRect.height + columnLayout.anchors.topMargin
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
            }
        }
    }
}
