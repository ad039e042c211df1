import QtQuick
import QtQuick.Layouts
import tarnova

// A page-like sample of the module's fonts and effects, for the screenshot test and ui_snapshot.
Rectangle {
    id: page
    width: 960
    height: 540
    color: "#0B0C0F"

    property alias title: title
    property alias body: body
    property alias glyphRow: glyphRow
    property var glyphs: [
        { family: main.fontAwesome, code: 0xF00C }, { family: main.fontAwesome, code: 0xF057 },
        { family: main.fontAwesome, code: 0xF05A }, { family: main.fontAwesome, code: 0xF06A },
        { family: main.fontAwesome, code: 0xF08E }, { family: main.fontAwesome, code: 0xF0C5 },
        { family: main.fontAwesome, code: 0xF8F6 }, { family: main.fontAwesome, code: 0xE025 },
        { family: main.fontAwesome, code: 0xF6AC }, { family: main.fontAwesome, code: 0xF8DA },
        { family: main.fontAwesomeClassicRegular, code: 0xF004 }, { family: main.fontAwesomeBrandsRegular, code: 0xF392 },
        { family: main.fontAwesomeCustomTarnova, code: 0xE007 }, { family: main.fontAwesomeCustomTarnova, code: 0xE00E },
        { family: main.fontAwesomeCustomTarnova, code: 0xE012 }
    ]

    FakeMain { id: main }

    Rectangle {
        id: card
        x: 40; y: 40; width: 880; height: 460
        color: "#111317"
        layer.enabled: true
        layer.effect: OpacityMaskComponent {
            maskSource: Rectangle { width: card.width; height: card.height; radius: main.radiusWindow }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 32
            spacing: 16

            Text {
                id: title
                text: "GAMES LIBRARY"
                color: "#EBECED"
                font.family: Fonts.displayBold
                font.pixelSize: 32
            }

            Text {
                id: body
                text: "Ubuntu 16 px: route optimised through São Paulo, 1.5 KB, 2 KB/s"
                color: "#EBECED"
                font.family: Fonts.ubuntu
                font.pixelSize: 16
            }

            Text {
                text: "Ubuntu 14 px medium: Русский, Português, Español"
                color: "#878D97"
                font.family: Fonts.ubuntu
                font.weight: 500
                font.pixelSize: 14
            }

            Row {
                id: glyphRow
                spacing: 20
                Repeater {
                    model: page.glyphs
                    Text {
                        required property var modelData
                        property int code: modelData.code
                        width: 32; height: 32
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: String.fromCodePoint(modelData.code)
                        font.family: modelData.family
                        font.pixelSize: 28
                        color: "#22EBA3"
                    }
                }
            }

            LoadComponent {
                Layout.preferredWidth: 80
                Layout.preferredHeight: 80
                imageWidth: 50
                imageHeight: 50
            }

            Item { Layout.fillHeight: true }
        }
    }
}
