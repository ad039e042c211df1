import QtQuick
import QtQuick.Window
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// Previous / a window of page numbers between two "..." shortcuts / Next. The owner gives the page count and
// the window's width and follows `currentPage` (counted from 1); the window moves only in updateStartIndex().
Item {
    id: root

    property int currentPage: 0
    property int totalPages: 0
    property int maxDisplayedPages: 0
    property bool showEllipsis: totalPages > maxDisplayedPages
    property int startIndex: 0

    readonly property alias previousButton: previousButton
    readonly property alias nextButton: nextButton
    readonly property alias firstPageShortcut: firstPageShortcut
    readonly property alias lastPageShortcut: lastPageShortcut
    readonly property alias pageButtons: pageRepeater
    readonly property alias pageRow: pageRow

    readonly property color dim: "#313741"
    readonly property color bright: "#EBECED"

    function updateStartIndex() {
        var t = totalPages, m = maxDisplayedPages, c = currentPage, s = startIndex
        if (c > t - m + 1)
            startIndex = Math.max(t - m, 0)
        else if (c > s + m)
            startIndex = c - 1
        else if (c <= s)
            startIndex = c - 1
    }

    RowLayout {
        anchors.fill: parent
        spacing: 10

        Button {
            id: previousButton
            enabled: root.currentPage > 1
            Layout.alignment: Qt.AlignVCenter
            onClicked: {
                if (root.currentPage > 1) {
                    root.currentPage -= 1
                    root.updateStartIndex()
                }
            }
            background: Rectangle { color: "transparent" }
            contentItem: RowLayout {
                spacing: 5
                Text {
                    text: "\uf060"
                    font.family: main.fontAwesome
                    font.pixelSize: 22 * resizeAspectRatio
                    color: root.currentPage === 1 ? root.dim : root.bright
                }
                Text {
                    text: qsTr("Previous")
                    font.weight: 600
                    color: root.currentPage === 1 ? root.dim : root.bright
                }
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: childrenRect.height
            Layout.alignment: Qt.AlignVCenter

            HoverHandler { cursorShape: Qt.PointingHandCursor }

            RowLayout {
                id: pageRow
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: root.Window.width <= 800 ? 15 : 25

                ToolButton {
                    id: firstPageShortcut
                    visible: root.Window.width >= 800 && root.showEllipsis && root.startIndex > 0
                    onClicked: {
                        root.currentPage = 1
                        root.updateStartIndex()
                    }
                    background: Rectangle { color: "transparent" }
                    contentItem: Text { text: "..."; color: root.dim; font.weight: 600 }
                }

                Repeater {
                    id: pageRepeater
                    model: Math.max(0, Math.min(root.totalPages - root.startIndex, root.maxDisplayedPages))

                    Button {
                        id: pageButtonContent
                        required property int index
                        readonly property int page: root.startIndex + index + 1
                        readonly property bool isCurrent: page === root.currentPage

                        width: 30
                        height: 30
                        Layout.preferredWidth: 30
                        Layout.preferredHeight: 30
                        text: String(page)
                        Accessible.name: String(page)
                        enabled: !isCurrent
                        onClicked: root.currentPage = page

                        background: Rectangle {
                            objectName: "paginationRectangleContent"
                            width: 30
                            height: 30
                            radius: 4
                            color: pageButtonContent.isCurrent ? "#EC4046" : "transparent"
                        }
                        contentItem: Text {
                            objectName: "paginationNumberContent"
                            text: String(pageButtonContent.page)
                            font.weight: 600
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: pageButtonContent.isCurrent ? root.bright : root.dim
                        }
                    }
                }

                ToolButton {
                    id: lastPageShortcut
                    visible: root.Window.width >= 800 && root.showEllipsis
                             && root.startIndex + root.maxDisplayedPages < root.totalPages
                    onClicked: {
                        root.currentPage = root.totalPages
                        root.updateStartIndex()
                    }
                    background: Rectangle { color: "transparent" }
                    contentItem: Text { text: "..."; color: root.dim; font.weight: 600 }
                }
            }
        }

        Button {
            id: nextButton
            enabled: root.currentPage < root.totalPages
            Layout.alignment: Qt.AlignVCenter
            onClicked: {
                if (root.currentPage < root.totalPages) {
                    root.currentPage += 1
                    root.updateStartIndex()
                }
            }
            background: Rectangle { color: "transparent" }
            contentItem: RowLayout {
                spacing: 5
                Text {
                    text: qsTr("Next")
                    font.weight: 600
                    color: root.currentPage === root.totalPages ? root.dim : root.bright
                }
                Text {
                    text: "\uf061"
                    font.family: main.fontAwesome
                    font.pixelSize: Math.max(16 * resizeAspectRatio, 14)
                    color: root.currentPage === root.totalPages ? root.dim : root.bright
                }
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
