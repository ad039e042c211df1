import QtQuick
import QtTest
import tarnova
import "../helpers"

Item {
    id: root
    width: 1200
    height: 900

    property real resizeAspectRatio: 1
    property var records: []
    property var options: [{ label: "1st", value: 1 }, { label: "2nd", value: 2 }, { label: "3rd", value: 3 }]
    property var priorityEvents: []

    FakeMain { id: main }

    // The multi-internet panel's use: the card as a list delegate with the priority box.
    ListView {
        id: priorityList
        width: 600
        height: 900
        model: root.records
        // Like the panel's delegate: `index` and `modelData` come from the view's context.
        delegate: NetworkInterfaceCard {
            width: priorityList.width - 24
            interfaceData: modelData
            isPriotityComboBoxVisible: true
            priorityComboBoxOptions: root.options
            onInterfacePriorityChanged: function (indx, selectedPriority) {
                root.priorityEvents = root.priorityEvents.concat([[indx, selectedPriority]])
            }
        }
    }

    Component {
        id: plainCard
        NetworkInterfaceCard {
            x: 620
            width: 500
            property int clicks: 0
            onClicked: clicks++
        }
    }

    Component {
        id: card
        CardComponent { x: 620; width: 400; height: 200; colorRectangle: "#111317"; dotColor: "#22EBA3" }
    }

    Component {
        id: offline
        Item {
            x: 620; width: 400; height: 400
            property alias surface: surface
            property alias animation: animation
            OfflineCardSurface {
                id: surface
                anchors.fill: parent
                OfflineAnimation { id: animation }
            }
        }
    }

    TestCase {
        name: "NetworkInterfaceCard"
        when: windowShown

        function init() {
            root.records = []
            root.priorityEvents = []
        }

        function test_empty_record_shows_unavailable_addresses() {
            var c = createTemporaryObject(plainCard, root, { isPriotityComboBoxVisible: true })
            compare(c.height, 188)
            compare(c.interfaceNameText.text, "")
            compare(c.deviceText.text, "")
            compare(c.providerText.text, "")
            var addresses = [c.ipv4Text, c.publicIpText, c.publicIpv6Text]
            for (var i = 0; i < addresses.length; ++i) {
                compare(addresses[i].text, "Unavailable")
                compare(addresses[i].color, Qt.color("#555C68"))
                verify(addresses[i].font.italic)
                compare(addresses[i].font.weight, 300)
            }
            compare(c.comboBoxLoader.item.currentIndex, -1)
            compare(c.comboBoxLoader.item.contentItem.text, "Select")
        }

        function test_present_and_empty_values() {
            var c = createTemporaryObject(plainCard, root, { interfaceData: {
                name: "Ethernet", device: "Intel I219-V", isp: "Fibra", ipv4: "192.168.0.10", publicIPv4: "",
                publicIPv6: "2001:db8::1", metric: 0 } })
            compare(c.interfaceNameText.text, "Ethernet")
            compare(c.ipv4Text.text, "192.168.0.10")
            compare(c.ipv4Text.color, Qt.color("#EBECED"))
            verify(!c.ipv4Text.font.italic)
            compare(c.publicIpText.text, "Unavailable")
            compare(c.publicIpv6Text.text, "2001:db8::1")
            verify(!c.comboBoxLoader.active)
        }

        function test_long_name_is_elided_with_tool_tip() {
            var c = createTemporaryObject(plainCard, root, { interfaceData: {
                name: "A network interface with a name far too long to fit in this card at all, believe me" } })
            verify(c.interfaceNameText.truncated)
            mouseMove(c.interfaceNameText, 20, 5)
            tryVerify(function () { return c.interfaceNameText.hoverArea.containsMouse })
            compare(c.interfaceNameText.hoverArea.cursorShape, Qt.PointingHandCursor)
            var tip = null
            for (var i = 0; i < c.interfaceNameText.data.length; ++i)
                if (c.interfaceNameText.data[i].title !== undefined)
                    tip = c.interfaceNameText.data[i]
            verify(tip.visible)
            compare(tip.title, c.interfaceNameText.text)
        }

        function test_clickable_card_hovers_and_clicks() {
            var c = createTemporaryObject(plainCard, root, { isClickable: true })
            mouseMove(c, 100, 100)
            tryCompare(c, "color", Qt.color("#191D24"), 1000)
            tryVerify(function () { return Qt.colorEqual(c.border.color, "#22EBA3") }, 1000)
            mouseClick(c, 100, 100)
            compare(c.clicks, 1)
            mouseMove(root, 5, 890)
            tryCompare(c, "color", Qt.color("transparent"), 1000)
        }

        function test_not_clickable_never_emits() {
            var c = createTemporaryObject(plainCard, root, {})
            mouseMove(c, 100, 100)
            mouseClick(c, 100, 100)
            compare(c.clicks, 0)
            compare(c.color, Qt.color("transparent"))
            compare(c.border.color, Qt.color("#242933"))
        }

        function test_priority_selection_data() {
            return [
                { tag: "matching", priority: 2, index: 1, label: "2nd" },
                { tag: "zero", priority: 0, index: -1, label: "Select" },
                { tag: "negative", priority: -3, index: -1, label: "Select" },
                { tag: "missing", priority: undefined, index: -1, label: "Select" },
                { tag: "no such option", priority: 4, index: -1, label: "Select" },
                { tag: "text is not a number", priority: "2", index: -1, label: "Select" }
            ]
        }

        function test_priority_selection(data) {
            root.records = [{ name: "eth0", priority: data.priority }]
            tryVerify(function () { return priorityList.itemAtIndex(0) !== null })
            var c = priorityList.itemAtIndex(0)
            compare(c.comboBoxLoader.item.currentIndex, data.index)
            compare(c.comboBoxLoader.item.contentItem.text, data.label)
            // A created card whose record matches an option reports that priority once; otherwise nothing.
            compare(root.priorityEvents, data.index >= 0 ? [[0, data.priority]] : [])
        }

        function test_user_pick_reports_the_delegate_index() {
            var list = []
            for (var i = 0; i < 6; ++i)
                list.push({ name: "if" + i, priority: 0 })
            root.records = list
            tryVerify(function () { return priorityList.itemAtIndex(5) !== null })
            var c = priorityList.itemAtIndex(5)
            compare(root.priorityEvents, [])
            var combo = c.comboBoxLoader.item
            combo.popup.open()
            tryCompare(combo.popup, "opened", true)
            tryVerify(function () { return !!combo.popup.contentItem.itemAtIndex(2) })
            mouseClick(combo.popup.contentItem.itemAtIndex(2))
            tryCompare(combo.popup, "visible", false)
            compare(root.priorityEvents, [[5, 3]])
            // The panel gives the card a record with priority 0 again: back to "Select" without a signal.
            c.interfaceData = { name: "if5", priority: 0 }
            compare(c.comboBoxLoader.item.currentIndex, -1)
            compare(c.comboBoxLoader.item.contentItem.text, "Select")
            compare(root.priorityEvents.length, 1)
        }

        function test_empty_options_read_select() {
            root.options = []
            root.records = [{ name: "eth0", priority: 1 }]
            tryVerify(function () { return priorityList.itemAtIndex(0) !== null })
            var c = priorityList.itemAtIndex(0)
            compare(c.comboBoxLoader.item.count, 0)
            compare(c.comboBoxLoader.item.contentItem.text, "Select")
            root.options = [{ label: "1st", value: 1 }, { label: "2nd", value: 2 }, { label: "3rd", value: 3 }]
        }
    }

    TestCase {
        name: "CardComponent"
        when: windowShown

        function init() {
            root.resizeAspectRatio = 1
        }

        function cells(c, name) {
            var result = []
            var items = c.statisticsListView.contentItem.children
            for (var i = 0; i < items.length; ++i)
                for (var j = 0; j < items[i].children.length; ++j)
                    if (items[i].children[j].objectName === name)
                        result.push(items[i].children[j])
            return result
        }

        function test_empty_card_has_only_header() {
            var c = createTemporaryObject(card, root, { headerText: "Session" })
            compare(c.statisticsListView.count, 0)
            compare(c.headerLabel.text, "Session")
            compare(c.radius, 4)
            compare(c.dot.color, Qt.color("#22EBA3"))
        }

        function test_rows_keys_and_values_data() {
            return [
                { tag: "normal", log: false },
                { tag: "log", log: true }
            ]
        }

        function test_rows_keys_and_values(data) {
            var c = createTemporaryObject(card, root, { isLogCard: data.log, cardData: [
                { key: "Ping", value: 23 }, { value: "no key" }, { key: 0, value: "false key" }, { key: "No value" } ] })
            compare(c.statisticsListView.count, 4)
            tryVerify(function () { return cells(c, "keyCell").length === 4 })
            var keys = cells(c, "keyCell"), values = cells(c, "valueCell")
            var keyTexts = keys.map(function (k) { return k.text }).sort()
            compare(keyTexts, ["", "", "No value", "Ping"])
            var valueTexts = values.map(function (v) { return v.text }).sort()
            compare(valueTexts, ["", "23", "false key", "no key"])
            for (var i = 0; i < keys.length; ++i)
                compare(keys[i].visible, !data.log)
            compare(values[0].horizontalAlignment, data.log ? Text.AlignLeft : Text.AlignRight)
            compare(values[0].wrapMode, data.log ? Text.WordWrap : Text.NoWrap)
        }

        function test_in_place_push_shows_at_next_assignment() {
            var rows = [{ key: "a", value: 1 }]
            var c = createTemporaryObject(card, root, { cardData: rows })
            rows.push({ key: "b", value: 2 })
            compare(c.statisticsListView.count, 1)
            c.cardData = rows
            compare(c.statisticsListView.count, 2)
        }

        function test_long_log_line_wraps_and_list_scrolls() {
            var lines = []
            for (var i = 0; i < 30; ++i)
                lines.push({ value: "line " + i + " with some words that go on and on across the whole card width" })
            var c = createTemporaryObject(card, root, { isLogCard: true, cardData: lines })
            tryVerify(function () { return c.statisticsListView.contentHeight > c.statisticsListView.height })
            tryVerify(function () {
                var values = cells(c, "valueCell")
                return values.length > 0 && values[0].lineCount > 1
            }, 2000, "log lines wrap")
        }

        function test_sizes_follow_scale_with_floor() {
            var c = createTemporaryObject(card, root, { headerText: "T" })
            compare(c.headerLabel.font.pixelSize, 14)
            root.resizeAspectRatio = 0.75
            compare(c.headerLabel.font.pixelSize, 12)
            tryCompare(c.dot, "width", 7.5)
        }
    }

    TestCase {
        name: "OfflineCard"
        when: windowShown

        function test_block_is_centred_and_title_overlaps_picture() {
            var o = createTemporaryObject(offline, root)
            var a = o.animation
            compare(o.surface.radius, 4)
            compare(o.surface.color, Qt.color("#111317"))
            compare(a.parent.parent, o.surface)
            compare(a.title.text, "Oops! You're offline")
            compare(a.centerBlock.width, 260)
            compare(a.title.y, a.imageContainer.height - 40)
            compare(a.centerBlock.x, (o.width - 260) / 2)
            fuzzyCompare(a.centerBlock.y, (o.height - a.centerBlock.height) / 2, 0.5)
            var h = a.centerBlock.height
            a.subtitleText = "A much longer subtitle that must wrap onto several lines because it is far wider than the block"
            verify(a.subtitle.lineCount > 1)
            verify(a.centerBlock.height > h)
            fuzzyCompare(a.centerBlock.y, (o.height - a.centerBlock.height) / 2, 0.5)
            a.imageHeight = 100
            compare(a.title.y, 60)
        }
    }
}
