import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 1440
    height: 810

    property real resizeAspectRatio: 1

    FakeMain { id: main }

    Component {
        id: page
        Tarnova_Page {
            id: framed
            property alias body: body
            property int backClicks: 0
            headerImage: "Library.png"
            onBackButtonClicked: backClicks++
            content: Rectangle {
                id: body
                width: parent.width
                height: 1500
                color: "#111317"
            }
        }
    }

    Component {
        id: headerButton
        Rectangle { objectName: "headerButton"; width: 100; height: 30; anchors.right: parent ? parent.right : undefined }
    }

    TestCase {
        name: "PageFrame"
        when: windowShown

        function init() {
            root.resizeAspectRatio = 1
            AppIconsController.reset()
        }

        function find(item, name) {
            if (!item)
                return null
            if (item.objectName === name)
                return item
            for (var i = 0; i < item.children.length; ++i) {
                var found = find(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function test_untitled_page_has_no_header_whatever_is_set() {
            var p = createTemporaryObject(page, root, { isSubpage: true, newFeature: true, subpageGameIcon: "image://appicon/7",
                                                        headerButtons: headerButton.createObject(null) })
            verify(!p.heroLoader.active)
            verify(!p.titleRowLoader.active)
            compare(p.heroLoader.height, 0)
            compare(p.reservedHeaderHeight, 0)
            compare(find(p, "backArrow"), null)
            compare(find(p, "headerButtonsItem"), null)
            compare(p.body.mapToItem(p.flickable.contentItem, 0, 0).y, 0)
            compare(p.flickable.contentHeight, 1500)
            compare(AppIconsController.loads, [])
        }

        function test_hero_source_follows_scale_data() {
            return [
                { tag: "large", scale: 1, folder: "1440x810" },
                { tag: "small", scale: 0.75, folder: "1080x608" },
                { tag: "animating", scale: 0.9, folder: "1080x608" }
            ]
        }

        function test_hero_source_follows_scale(data) {
            var p = createTemporaryObject(page, root, { title: "Library", headerImage: "Library.png" })
            root.resizeAspectRatio = data.scale
            compare(String(p.heroLoader.item.source),
                    "qrc:/qt/qml/tarnova/content/assets/images/pageHeros/" + data.folder + "/Library.png")
            compare(p.heroLoader.height, 195)
            compare(p.heroLoader.item.sourceSize.height, 195)
            tryCompare(p.heroLoader.item, "status", Image.Ready)
        }

        function test_reserved_height_and_scroll_range_with_title_data() {
            return [
                { tag: "plain", isSubpage: false, newFeature: false, icon: "" },
                { tag: "subpage with icon and badge", isSubpage: true, newFeature: true, icon: "image://appicon/5" }
            ]
        }

        function test_reserved_height_and_scroll_range_with_title(data) {
            var p = createTemporaryObject(page, root, { title: "Game", headerImage: "Connections.png",
                                                        isSubpage: data.isSubpage, newFeature: data.newFeature,
                                                        subpageGameIcon: data.icon })
            compare(p.reservedHeaderHeight, 112)
            tryCompare(p.flickable, "contentHeight", 1500 + 112)
            compare(p.body.mapToItem(p.flickable.contentItem, 0, 0).y, 112)
            // The last line of the body can be scrolled exactly to the page's bottom edge.
            p.flickable.contentY = p.flickable.contentHeight - p.flickable.height
            compare(p.body.mapToItem(p, 0, p.body.height).y, p.height)
        }

        function test_title_row_spacing_data() {
            return [
                { tag: "arrow only", isSubpage: true, icon: "", titleX: -1 },
                { tag: "icon only", isSubpage: false, icon: "image://appicon/9", iconX: 24 },
                { tag: "arrow and icon", isSubpage: true, icon: "image://appicon/9" }
            ]
        }

        function test_title_row_spacing(data) {
            var p = createTemporaryObject(page, root, { title: "Game", isSubpage: data.isSubpage,
                                                        subpageGameIcon: data.icon })
            var row = p.titleRowLoader.item
            compare(row.height, 44)
            var arrow = find(p, "backArrow")
            var icon = find(p, "gameIcon")
            var title = find(p, "titleText")
            waitForRendering(row)
            compare(arrow !== null, data.isSubpage)
            compare(icon !== null, data.icon !== "")
            if (arrow && !icon)
                compare(title.mapToItem(row, 0, 0).x, arrow.width + 16)
            if (icon && !arrow)
                compare(icon.mapToItem(row, 0, 0).x, 24)
            if (icon && arrow) {
                compare(icon.mapToItem(row, 0, 0).x, arrow.width + 40)
                compare(title.mapToItem(row, 0, 0).x, arrow.width + 40 + 40 + 16)
            }
            if (icon) {
                compare(icon.width, 40)
                compare(AppIconsController.loads, [data.icon])
            }
        }

        function test_back_arrow_emits_once_per_click() {
            var p = createTemporaryObject(page, root, { title: "Details", isSubpage: true })
            var arrow = find(p, "backArrow")
            mouseClick(arrow)
            compare(p.backClicks, 1)
            p.isSubpage = false
            compare(find(p, "backArrow"), null)
        }

        function test_badge_and_header_buttons() {
            var button = headerButton.createObject(null)
            var p = createTemporaryObject(page, root, { title: "Traffic shaper", newFeature: true, headerButtons: button })
            var badge = find(p, "newFeatureBadge")
            verify(badge)
            var title = find(p, "titleText")
            var row = p.titleRowLoader.item
            tryVerify(function () { return badge.mapToItem(row, 0, 0).x === title.width + 16 })
            compare(badge.height, 18)
            fuzzyCompare(badge.width, badge.children[0].width + 16, 1)
            var area = find(p, "headerButtonsItem")
            compare(button.parent, area)
            compare(area.height, 44)
            // The area takes the rest of the row; the button anchors itself to its right edge.
            compare(area.mapToItem(row, area.width, 0).x, row.width)
            compare(button.mapToItem(row, button.width, 0).x, row.width)
            // A title row created anew takes the same object again.
            p.title = ""
            p.title = "Again"
            compare(button.parent, find(p, "headerButtonsItem"))
            button.destroy()
        }

        function test_scroll_switch_resets_position_and_bar() {
            var p = createTemporaryObject(page, root, { title: "Settings" })
            verify(p.flickable.interactive)
            compare(p.scrollBar.policy, ScrollBar.AlwaysOn)
            p.flickable.contentY = 400
            p.scrollEnabled = false
            compare(p.flickable.contentY, 0)
            verify(!p.flickable.interactive)
            compare(p.scrollBar.policy, ScrollBar.AlwaysOff)
            // A screen may still move the page itself.
            p.flickable.contentY = 300
            p.scrollEnabled = true
            compare(p.flickable.contentY, 0)
            compare(p.scrollBar.policy, ScrollBar.AlwaysOn)
        }

        function test_wheel_does_not_scroll_when_disabled() {
            var p = createTemporaryObject(page, root, { title: "Library", scrollEnabled: false })
            mouseWheel(p, 300, 400, 0, -240)
            wait(50)
            compare(p.flickable.contentY, 0)
        }

        function test_thumb_colour_on_hover() {
            var p = createTemporaryObject(page, root, { title: "Settings" })
            var thumb = p.scrollBar.contentItem
            compare(thumb.color, Qt.color("#191D24"))
            mouseMove(thumb, thumb.width / 2, 5)
            tryCompare(thumb, "color", Qt.color("#878D97"), 1000)
            mouseMove(p, 100, 100)
            tryCompare(thumb, "color", Qt.color("#191D24"), 1000)
        }

        function test_surface_colours() {
            var p = createTemporaryObject(page, root, {})
            compare(p.color, Qt.color("#0B0C0F"))
            compare(p.radius, 20)
            verify(p.clip)
            p.isTransparent = true
            compare(p.color, Qt.color("transparent"))
        }
    }
}
