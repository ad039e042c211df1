import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// Every basic control and combo box side by side in its states: normal, the one a test hovers, checked or
// selected, and disabled. For the gallery screenshot and its pixel probes, and for ui_snapshot.
Rectangle {
    id: gallery
    width: 1500
    height: 1080
    color: "#0B0C0F"

    property real resizeAspectRatio: 1

    property alias primaryNormal: primaryNormal
    property alias primaryHover: primaryHover
    property alias primaryLoading: primaryLoading
    property alias primaryDisabled: primaryDisabled
    property alias toolHover: toolHover
    property alias switchOff: switchOff
    property alias switchOn: switchOn
    property alias switchDisabled: switchDisabled
    property alias checkOff: checkOff
    property alias checkOn: checkOn
    property alias fieldError: fieldError
    property alias chipSelected: chipSelected
    property alias chipHover: chipHover
    property alias powerHover: powerHover
    property alias powerDisabled: powerDisabled
    property alias comboHover: comboHover
    property alias tagOptimized: tagOptimized
    property alias ddi: ddi

    FakeMain { id: main }

    component Caption: Text {
        color: "#878D97"
        font.family: "Ubuntu"
        font.pixelSize: 12
        Layout.preferredWidth: 130
    }

    GridLayout {
        x: 24
        y: 24
        columns: 5
        columnSpacing: 24
        rowSpacing: 22

        Caption { text: "" }
        Caption { text: "normal" }
        Caption { text: "hovered" }
        Caption { text: "checked / active" }
        Caption { text: "disabled" }

        Caption { text: "TNPrimaryButton" }
        TNPrimaryButton { id: primaryNormal; text: "Submit" }
        TNPrimaryButton { id: primaryHover; text: "Submit"; iconSource: "\uf061" }
        TNPrimaryButton { id: primaryLoading; text: "Submit"; loading: true }
        TNPrimaryButton { id: primaryDisabled; text: "Submit"; enabled: false; iconSource: "\uf061" }

        Caption { text: "TNToolButton" }
        TNToolButton { iconButton: "\uf013" }
        TNToolButton { id: toolHover; iconButton: "\uf021" }
        TNToolButton { iconButton: "\uf013"; iconSize: 20 }
        TNToolButton { iconButton: "\uf013"; enabled: false }

        Caption { text: "ToggleSwitch" }
        ToggleSwitch { id: switchOff; isChecked: false; message: "Off" }
        ToggleSwitch { isChecked: false; message: "Hover" }
        ToggleSwitch { id: switchOn; isChecked: true; message: "On" }
        ToggleSwitch { id: switchDisabled; isChecked: true; enabled: false; message: "Disabled" }

        Caption { text: "CheckBoxComponent" }
        CheckBoxComponent { id: checkOff }
        CheckBoxComponent { sectionType: true; checked: true }
        CheckBoxComponent { id: checkOn; checked: true }
        CheckBoxComponent { checked: true; enabled: false }

        Caption { text: "TarnovaTextField" }
        TarnovaTextField { labelText: "Host"; Layout.preferredWidth: 180 }
        TarnovaTextField { labelText: "Interval"; text: "1000"; unity: "ms"; Layout.preferredWidth: 180 }
        TarnovaTextField {
            id: fieldError; labelText: "Port"; text: "99999"; validatorRegex: /^\d{1,4}$/
            errorMessage: "Port out of range"; Layout.preferredWidth: 180
            Component.onCompleted: validateNow()
        }
        TarnovaTextField { labelText: "Read only"; text: "42"; enabled: false; Layout.preferredWidth: 180 }

        Caption { text: "TNSearchTextField" }
        TNSearchTextField { placeholderText: "Search"; Layout.preferredWidth: 180 }
        TNSearchTextField { text: "chrome"; Layout.preferredWidth: 180 }
        Item { width: 1; height: 1 }
        TNSearchTextField { placeholderText: "Search"; enabled: false; Layout.preferredWidth: 180 }

        Caption { text: "TNTextArea" }
        TNTextArea { labelText: "Tell us more"; Layout.preferredWidth: 180 }
        TNTextArea { labelText: "Comment"; text: "Two lines\nof text"; Layout.preferredWidth: 180 }
        TNTextArea {
            labelText: "Comment"; required: true; errorMessage: "Required"; Layout.preferredWidth: 180
            Component.onCompleted: validateNow()
        }
        TNTextArea { labelText: "Disabled"; enabled: false; Layout.preferredWidth: 180 }

        Caption { text: "Chip / StatusTag" }
        ChipComponent { text: "Europe" }
        ChipComponent { id: chipHover; text: "Asia" }
        ChipComponent { id: chipSelected; text: "Americas"; isSelected: true }
        RowLayout {
            StatusTag { id: tagOptimized; status: "optimized" }
            StatusTag { status: "available" }
            StatusTag { status: "unavailable" }
        }

        Caption { text: "Power / TurnOff" }
        TNPowerRoundButton { }
        TNPowerRoundButton { id: powerHover }
        TNPowerRoundButton { loading: true }
        TNPowerRoundButton { id: powerDisabled; enabled: false }

        Caption { text: "Combo boxes" }
        Tarnova_ComboBox {
            Layout.preferredWidth: 180; Layout.preferredHeight: 44
            model: [{ id: "auto", label: "Automatic" }, { id: "tap", label: "TAP devices" }]
            valueRole: "id"; textRole: "label"; selectedId: "auto"; iconText: "\uf0ac"
        }
        Tarnova_ComboBox {
            id: comboHover; Layout.preferredWidth: 180; Layout.preferredHeight: 44
            model: ["IPv4", "IPv6"]
        }
        ComboBoxComponent {
            Layout.preferredWidth: 180; checkedColor: "#191D24"; topText: "Method"
            model: [{ id: "auto", label: "Automatic" }]; valueRole: "id"; textRole: "label"; selectedId: "auto"
        }
        TNComboBoxWide {
            Layout.preferredWidth: 180; enabled: false; showIcon: true; iconCode: "\uf6ff"
            model: ["TCP", "UDP"]
        }
    }

    RowLayout {
        x: 24
        y: 790
        spacing: 30

        TurnOffButton { }
        WindowButtons { }
        TNBadgeIcon { color: "#22EBA3"; icon: "\uf00c" }
        TNBadgeIcon { color: "#EB8322"; icon: "\uf071"; Layout.preferredWidth: 18; Layout.preferredHeight: 18 }
        TNSpinner { running: false; phase: 0.5 }
        Triangle { width: 40; height: 40; triangleWidth: 30; triangleHeight: 30; fill: false; lineWidth: 2 }
        ComboBoxFilterServers { model: ["Ping", "Name"] }
        ComboBoxDDI { id: ddi; comboboxColor: "#191D24" }
        ListView {
            width: 60; height: 70; model: 20; clip: true
            delegate: Text { text: index; color: "#878D97"; height: 14 }
            ScrollBar.vertical: CustomScrollBar { policy: ScrollBar.AlwaysOn }
        }
    }

    Item {
        x: 1150
        y: 60

        TarnovaToolTip {
            title: "Ping"; titleSuffix: "ms"; isNewFeature: true
            description: "Round trip to the server\nmeasured every second"
            visible: true
        }
    }
}
