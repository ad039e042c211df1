import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tarnova

// Picks the international dialling code of a phone number: flag and code of 243 countries and territories,
// ordered by the code as text. A click on a row sets currentIndex directly (no activated signal).
ComboBox {
    id: control

    property string comboboxColor: "#111317"

    readonly property alias selectedFlag: selectedFlag
    readonly property alias selectedCode: selectedCode
    readonly property alias listView: listView
    readonly property alias chevron: chevron

    function flagSource(countryCode) {
        return "qrc:/qt/qml/tarnova/content/assets/images/flags/" + countryCode + ".png"
    }

    textRole: "dialCode"
    currentIndex: 0
    width: 102
    height: 48
    editable: false
    model: dialCodes

    ListModel {
        id: dialCodes

        ListElement { countryCode: "CA"; dialCode: "+1" }
        ListElement { countryCode: "DO"; dialCode: "+1" }
        ListElement { countryCode: "PR"; dialCode: "+1" }
        ListElement { countryCode: "US"; dialCode: "+1" }
        ListElement { countryCode: "BS"; dialCode: "+1242" }
        ListElement { countryCode: "BB"; dialCode: "+1246" }
        ListElement { countryCode: "AI"; dialCode: "+1264" }
        ListElement { countryCode: "AG"; dialCode: "+1268" }
        ListElement { countryCode: "VG"; dialCode: "+1284" }
        ListElement { countryCode: "VI"; dialCode: "+1340" }
        ListElement { countryCode: "KY"; dialCode: "+1345" }
        ListElement { countryCode: "BM"; dialCode: "+1441" }
        ListElement { countryCode: "GD"; dialCode: "+1473" }
        ListElement { countryCode: "TC"; dialCode: "+1649" }
        ListElement { countryCode: "MS"; dialCode: "+1664" }
        ListElement { countryCode: "MP"; dialCode: "+1670" }
        ListElement { countryCode: "GU"; dialCode: "+1671" }
        ListElement { countryCode: "AS"; dialCode: "+1684" }
        ListElement { countryCode: "SX"; dialCode: "+1721" }
        ListElement { countryCode: "LC"; dialCode: "+1758" }
        ListElement { countryCode: "DM"; dialCode: "+1767" }
        ListElement { countryCode: "VC"; dialCode: "+1784" }
        ListElement { countryCode: "TT"; dialCode: "+1868" }
        ListElement { countryCode: "KN"; dialCode: "+1869" }
        ListElement { countryCode: "JM"; dialCode: "+1876" }
        ListElement { countryCode: "EG"; dialCode: "+20" }
        ListElement { countryCode: "SS"; dialCode: "+211" }
        ListElement { countryCode: "EH"; dialCode: "+212" }
        ListElement { countryCode: "MA"; dialCode: "+212" }
        ListElement { countryCode: "DZ"; dialCode: "+213" }
        ListElement { countryCode: "TN"; dialCode: "+216" }
        ListElement { countryCode: "LY"; dialCode: "+218" }
        ListElement { countryCode: "GM"; dialCode: "+220" }
        ListElement { countryCode: "SN"; dialCode: "+221" }
        ListElement { countryCode: "MR"; dialCode: "+222" }
        ListElement { countryCode: "ML"; dialCode: "+223" }
        ListElement { countryCode: "GN"; dialCode: "+224" }
        ListElement { countryCode: "CI"; dialCode: "+225" }
        ListElement { countryCode: "BF"; dialCode: "+226" }
        ListElement { countryCode: "NE"; dialCode: "+227" }
        ListElement { countryCode: "TG"; dialCode: "+228" }
        ListElement { countryCode: "BJ"; dialCode: "+229" }
        ListElement { countryCode: "MU"; dialCode: "+230" }
        ListElement { countryCode: "LR"; dialCode: "+231" }
        ListElement { countryCode: "SL"; dialCode: "+232" }
        ListElement { countryCode: "GH"; dialCode: "+233" }
        ListElement { countryCode: "NG"; dialCode: "+234" }
        ListElement { countryCode: "TD"; dialCode: "+235" }
        ListElement { countryCode: "CF"; dialCode: "+236" }
        ListElement { countryCode: "CM"; dialCode: "+237" }
        ListElement { countryCode: "CV"; dialCode: "+238" }
        ListElement { countryCode: "ST"; dialCode: "+239" }
        ListElement { countryCode: "GQ"; dialCode: "+240" }
        ListElement { countryCode: "GA"; dialCode: "+241" }
        ListElement { countryCode: "CG"; dialCode: "+242" }
        ListElement { countryCode: "CD"; dialCode: "+243" }
        ListElement { countryCode: "AO"; dialCode: "+244" }
        ListElement { countryCode: "GW"; dialCode: "+245" }
        ListElement { countryCode: "IO"; dialCode: "+246" }
        ListElement { countryCode: "SC"; dialCode: "+248" }
        ListElement { countryCode: "SD"; dialCode: "+249" }
        ListElement { countryCode: "RW"; dialCode: "+250" }
        ListElement { countryCode: "ET"; dialCode: "+251" }
        ListElement { countryCode: "SO"; dialCode: "+252" }
        ListElement { countryCode: "DJ"; dialCode: "+253" }
        ListElement { countryCode: "KE"; dialCode: "+254" }
        ListElement { countryCode: "TZ"; dialCode: "+255" }
        ListElement { countryCode: "UG"; dialCode: "+256" }
        ListElement { countryCode: "BI"; dialCode: "+257" }
        ListElement { countryCode: "MZ"; dialCode: "+258" }
        ListElement { countryCode: "ZM"; dialCode: "+260" }
        ListElement { countryCode: "MG"; dialCode: "+261" }
        ListElement { countryCode: "RE"; dialCode: "+262" }
        ListElement { countryCode: "YT"; dialCode: "+262" }
        ListElement { countryCode: "ZW"; dialCode: "+263" }
        ListElement { countryCode: "NA"; dialCode: "+264" }
        ListElement { countryCode: "MW"; dialCode: "+265" }
        ListElement { countryCode: "LS"; dialCode: "+266" }
        ListElement { countryCode: "BW"; dialCode: "+267" }
        ListElement { countryCode: "SZ"; dialCode: "+268" }
        ListElement { countryCode: "KM"; dialCode: "+269" }
        ListElement { countryCode: "ZA"; dialCode: "+27" }
        ListElement { countryCode: "SH"; dialCode: "+290" }
        ListElement { countryCode: "ER"; dialCode: "+291" }
        ListElement { countryCode: "AW"; dialCode: "+297" }
        ListElement { countryCode: "FO"; dialCode: "+298" }
        ListElement { countryCode: "GL"; dialCode: "+299" }
        ListElement { countryCode: "GR"; dialCode: "+30" }
        ListElement { countryCode: "NL"; dialCode: "+31" }
        ListElement { countryCode: "BE"; dialCode: "+32" }
        ListElement { countryCode: "FR"; dialCode: "+33" }
        ListElement { countryCode: "ES"; dialCode: "+34" }
        ListElement { countryCode: "GI"; dialCode: "+350" }
        ListElement { countryCode: "PT"; dialCode: "+351" }
        ListElement { countryCode: "LU"; dialCode: "+352" }
        ListElement { countryCode: "IE"; dialCode: "+353" }
        ListElement { countryCode: "IS"; dialCode: "+354" }
        ListElement { countryCode: "AL"; dialCode: "+355" }
        ListElement { countryCode: "MT"; dialCode: "+356" }
        ListElement { countryCode: "CY"; dialCode: "+357" }
        ListElement { countryCode: "AX"; dialCode: "+358" }
        ListElement { countryCode: "FI"; dialCode: "+358" }
        ListElement { countryCode: "BG"; dialCode: "+359" }
        ListElement { countryCode: "HU"; dialCode: "+36" }
        ListElement { countryCode: "LT"; dialCode: "+370" }
        ListElement { countryCode: "LV"; dialCode: "+371" }
        ListElement { countryCode: "EE"; dialCode: "+372" }
        ListElement { countryCode: "MD"; dialCode: "+373" }
        ListElement { countryCode: "AM"; dialCode: "+374" }
        ListElement { countryCode: "BY"; dialCode: "+375" }
        ListElement { countryCode: "AD"; dialCode: "+376" }
        ListElement { countryCode: "MC"; dialCode: "+377" }
        ListElement { countryCode: "SM"; dialCode: "+378" }
        ListElement { countryCode: "UA"; dialCode: "+380" }
        ListElement { countryCode: "RS"; dialCode: "+381" }
        ListElement { countryCode: "ME"; dialCode: "+382" }
        ListElement { countryCode: "XK"; dialCode: "+383" }
        ListElement { countryCode: "HR"; dialCode: "+385" }
        ListElement { countryCode: "SI"; dialCode: "+386" }
        ListElement { countryCode: "BA"; dialCode: "+387" }
        ListElement { countryCode: "MK"; dialCode: "+389" }
        ListElement { countryCode: "IT"; dialCode: "+39" }
        ListElement { countryCode: "VA"; dialCode: "+39" }
        ListElement { countryCode: "RO"; dialCode: "+40" }
        ListElement { countryCode: "CH"; dialCode: "+41" }
        ListElement { countryCode: "CZ"; dialCode: "+420" }
        ListElement { countryCode: "SK"; dialCode: "+421" }
        ListElement { countryCode: "LI"; dialCode: "+423" }
        ListElement { countryCode: "AT"; dialCode: "+43" }
        ListElement { countryCode: "GB"; dialCode: "+44" }
        ListElement { countryCode: "GG"; dialCode: "+44" }
        ListElement { countryCode: "IM"; dialCode: "+44" }
        ListElement { countryCode: "JE"; dialCode: "+44" }
        ListElement { countryCode: "DK"; dialCode: "+45" }
        ListElement { countryCode: "SE"; dialCode: "+46" }
        ListElement { countryCode: "NO"; dialCode: "+47" }
        ListElement { countryCode: "SJ"; dialCode: "+47" }
        ListElement { countryCode: "PL"; dialCode: "+48" }
        ListElement { countryCode: "DE"; dialCode: "+49" }
        ListElement { countryCode: "FK"; dialCode: "+500" }
        ListElement { countryCode: "BZ"; dialCode: "+501" }
        ListElement { countryCode: "GT"; dialCode: "+502" }
        ListElement { countryCode: "SV"; dialCode: "+503" }
        ListElement { countryCode: "HN"; dialCode: "+504" }
        ListElement { countryCode: "NI"; dialCode: "+505" }
        ListElement { countryCode: "CR"; dialCode: "+506" }
        ListElement { countryCode: "PA"; dialCode: "+507" }
        ListElement { countryCode: "PM"; dialCode: "+508" }
        ListElement { countryCode: "HT"; dialCode: "+509" }
        ListElement { countryCode: "PE"; dialCode: "+51" }
        ListElement { countryCode: "MX"; dialCode: "+52" }
        ListElement { countryCode: "CU"; dialCode: "+53" }
        ListElement { countryCode: "AR"; dialCode: "+54" }
        ListElement { countryCode: "BR"; dialCode: "+55" }
        ListElement { countryCode: "CL"; dialCode: "+56" }
        ListElement { countryCode: "CO"; dialCode: "+57" }
        ListElement { countryCode: "VE"; dialCode: "+58" }
        ListElement { countryCode: "BL"; dialCode: "+590" }
        ListElement { countryCode: "GP"; dialCode: "+590" }
        ListElement { countryCode: "MF"; dialCode: "+590" }
        ListElement { countryCode: "BO"; dialCode: "+591" }
        ListElement { countryCode: "GY"; dialCode: "+592" }
        ListElement { countryCode: "EC"; dialCode: "+593" }
        ListElement { countryCode: "GF"; dialCode: "+594" }
        ListElement { countryCode: "PY"; dialCode: "+595" }
        ListElement { countryCode: "MQ"; dialCode: "+596" }
        ListElement { countryCode: "SR"; dialCode: "+597" }
        ListElement { countryCode: "UY"; dialCode: "+598" }
        ListElement { countryCode: "BQ"; dialCode: "+599" }
        ListElement { countryCode: "CW"; dialCode: "+599" }
        ListElement { countryCode: "MY"; dialCode: "+60" }
        ListElement { countryCode: "AU"; dialCode: "+61" }
        ListElement { countryCode: "CC"; dialCode: "+61" }
        ListElement { countryCode: "CX"; dialCode: "+61" }
        ListElement { countryCode: "ID"; dialCode: "+62" }
        ListElement { countryCode: "PH"; dialCode: "+63" }
        ListElement { countryCode: "NZ"; dialCode: "+64" }
        ListElement { countryCode: "SG"; dialCode: "+65" }
        ListElement { countryCode: "TH"; dialCode: "+66" }
        ListElement { countryCode: "TL"; dialCode: "+670" }
        ListElement { countryCode: "NF"; dialCode: "+672" }
        ListElement { countryCode: "BN"; dialCode: "+673" }
        ListElement { countryCode: "NR"; dialCode: "+674" }
        ListElement { countryCode: "PG"; dialCode: "+675" }
        ListElement { countryCode: "TO"; dialCode: "+676" }
        ListElement { countryCode: "SB"; dialCode: "+677" }
        ListElement { countryCode: "VU"; dialCode: "+678" }
        ListElement { countryCode: "FJ"; dialCode: "+679" }
        ListElement { countryCode: "PW"; dialCode: "+680" }
        ListElement { countryCode: "WF"; dialCode: "+681" }
        ListElement { countryCode: "CK"; dialCode: "+682" }
        ListElement { countryCode: "NU"; dialCode: "+683" }
        ListElement { countryCode: "WS"; dialCode: "+685" }
        ListElement { countryCode: "KI"; dialCode: "+686" }
        ListElement { countryCode: "NC"; dialCode: "+687" }
        ListElement { countryCode: "TV"; dialCode: "+688" }
        ListElement { countryCode: "PF"; dialCode: "+689" }
        ListElement { countryCode: "TK"; dialCode: "+690" }
        ListElement { countryCode: "FM"; dialCode: "+691" }
        ListElement { countryCode: "MH"; dialCode: "+692" }
        ListElement { countryCode: "KZ"; dialCode: "+7" }
        ListElement { countryCode: "RU"; dialCode: "+7" }
        ListElement { countryCode: "JP"; dialCode: "+81" }
        ListElement { countryCode: "KR"; dialCode: "+82" }
        ListElement { countryCode: "VN"; dialCode: "+84" }
        ListElement { countryCode: "KP"; dialCode: "+850" }
        ListElement { countryCode: "HK"; dialCode: "+852" }
        ListElement { countryCode: "MO"; dialCode: "+853" }
        ListElement { countryCode: "KH"; dialCode: "+855" }
        ListElement { countryCode: "LA"; dialCode: "+856" }
        ListElement { countryCode: "CN"; dialCode: "+86" }
        ListElement { countryCode: "BD"; dialCode: "+880" }
        ListElement { countryCode: "TW"; dialCode: "+886" }
        ListElement { countryCode: "TR"; dialCode: "+90" }
        ListElement { countryCode: "IN"; dialCode: "+91" }
        ListElement { countryCode: "PK"; dialCode: "+92" }
        ListElement { countryCode: "AF"; dialCode: "+93" }
        ListElement { countryCode: "LK"; dialCode: "+94" }
        ListElement { countryCode: "MM"; dialCode: "+95" }
        ListElement { countryCode: "MV"; dialCode: "+960" }
        ListElement { countryCode: "LB"; dialCode: "+961" }
        ListElement { countryCode: "JO"; dialCode: "+962" }
        ListElement { countryCode: "SY"; dialCode: "+963" }
        ListElement { countryCode: "IQ"; dialCode: "+964" }
        ListElement { countryCode: "KW"; dialCode: "+965" }
        ListElement { countryCode: "SA"; dialCode: "+966" }
        ListElement { countryCode: "YE"; dialCode: "+967" }
        ListElement { countryCode: "OM"; dialCode: "+968" }
        ListElement { countryCode: "PS"; dialCode: "+970" }
        ListElement { countryCode: "AE"; dialCode: "+971" }
        ListElement { countryCode: "IL"; dialCode: "+972" }
        ListElement { countryCode: "BH"; dialCode: "+973" }
        ListElement { countryCode: "QA"; dialCode: "+974" }
        ListElement { countryCode: "BT"; dialCode: "+975" }
        ListElement { countryCode: "MN"; dialCode: "+976" }
        ListElement { countryCode: "NP"; dialCode: "+977" }
        ListElement { countryCode: "IR"; dialCode: "+98" }
        ListElement { countryCode: "TJ"; dialCode: "+992" }
        ListElement { countryCode: "TM"; dialCode: "+993" }
        ListElement { countryCode: "AZ"; dialCode: "+994" }
        ListElement { countryCode: "GE"; dialCode: "+995" }
        ListElement { countryCode: "KG"; dialCode: "+996" }
        ListElement { countryCode: "UZ"; dialCode: "+998" }
    }

    HoverHandler {
        enabled: control.enabled
        cursorShape: Qt.PointingHandCursor
    }

    indicator: Text {
        id: chevron
        text: "\uf078"
        color: "#E0E1E2"
        font.family: main.fontAwesome
        font.pixelSize: 16 * resizeAspectRatio
        anchors.right: parent.right
        anchors.rightMargin: 15
        anchors.verticalCenter: parent.verticalCenter
    }

    contentItem: Item {
        RowLayout {
            parent: control
            anchors.centerIn: parent
            spacing: 0

            Image {
                id: selectedFlag
                source: control.currentIndex >= 0 && control.currentIndex < dialCodes.count
                        ? control.flagSource(dialCodes.get(control.currentIndex).countryCode) : ""
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                Layout.leftMargin: 2
                sourceSize: Qt.size(24, 24)
                smooth: true
            }

            Text {
                id: selectedCode
                text: control.displayText
                color: "#E0E1E2"
                font.family: "Ubuntu"
                font.bold: true
                font.pixelSize: 14
                Layout.alignment: Qt.AlignVCenter
                Layout.rightMargin: 10
            }
        }
    }

    background: Rectangle {
        radius: 5
        implicitWidth: 102
        implicitHeight: control.height
        color: control.pressed ? Qt.darker(control.comboboxColor, 1.2) : control.comboboxColor
        layer.enabled: control.hovered || control.pressed
    }

    popup: Popup {
        x: 0
        y: control.height
        width: 102
        height: 240
        padding: 0

        background: Rectangle {
            radius: 5
            color: "#111317"
            layer.enabled: control.hovered || control.pressed
        }

        contentItem: ListView {
            id: listView
            clip: true
            height: 240
            model: control.popup.visible ? control.delegateModel : null

            ScrollBar.vertical: CustomScrollBar {
                policy: ScrollBar.AlwaysOn
            }
        }
    }

    delegate: Rectangle {
        id: row

        required property int index
        required property string countryCode
        required property string dialCode

        width: listView.width
        height: 48 * resizeAspectRatio
        color: rowMouse.containsMouse ? "#242933" : "#191D24"

        MouseArea {
            id: rowMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                control.currentIndex = row.index
                control.popup.close()
            }
        }

        RowLayout {
            anchors.fill: parent
            spacing: 4

            Image {
                source: control.flagSource(row.countryCode)
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                Layout.leftMargin: 14
                Layout.alignment: Qt.AlignVCenter
                sourceSize: Qt.size(24, 24)
                smooth: true
            }

            Text {
                text: row.dialCode
                color: "#E0E1E2"
                font.family: "Ubuntu"
                font.bold: true
                font.pixelSize: 14
                Layout.alignment: Qt.AlignVCenter
            }

            Item {
                Layout.fillWidth: true
            }
        }
    }
}
