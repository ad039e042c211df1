import QtQuick
import QtQuick.Layouts

// A compact typed message of forms, dialogs and cards: icon and word-wrapped text in the type's colour on a
// tint of it. Given less height than the text needs, it shows the whole lines that fit and elides the last.
Item {
    id: root

    enum Type {
        Success,
        Info,
        Alert,
        Error
    }

    property int messageType: InlineMessage.Type.Success
    property alias text: textItem.text
    readonly property int radius: 4
    property int leftPadding: 16
    property int rightPadding: leftPadding
    property int topPadding: leftPadding
    property int bottomPadding: leftPadding
    property int spacing: leftPadding

    function colorScheme(messageType) {
        if (messageType === InlineMessage.Type.Success)
            return { iconSource: "qrc:/qt/qml/tarnova/content/assets/images/icons/circle-check.svg", textColor: "#22EBA3" }
        if (messageType === InlineMessage.Type.Info)
            return { iconSource: "qrc:/qt/qml/tarnova/content/assets/images/icons/circle-info.svg", textColor: "#4083FF" }
        if (messageType === InlineMessage.Type.Alert)
            return { iconSource: "qrc:/qt/qml/tarnova/content/assets/images/icons/circle-exclamation.svg", textColor: "#EED80E" }
        if (messageType === InlineMessage.Type.Error)
            return { iconSource: "qrc:/qt/qml/tarnova/content/assets/images/icons/circle-xmark.svg", textColor: "#EB8322" }
        console.error("unhandled InlineMessage type", messageType)
        return { iconSource: "", textColor: "red" }
    }

    implicitWidth: 200
    implicitHeight: textItem.implicitHeight + topPadding + bottomPadding

    QtObject {
        id: impl
        objectName: "impl"

        readonly property var scheme: root.colorScheme(root.messageType)
        property bool wasUnlimited: true
        readonly property Connections containerHeightChangeConnection: Connections {
            target: content
            enabled: false
            function onHeightChanged() { impl.setDynamicMaxLineCount() }
        }

        // Once the text has been limited it stays limited (the count follows the height), so that it does not
        // flip between the unlimited and limited layouts while its container settles.
        function evaluateTextMaxLineCount() {
            var lineHeight = textItem.lineHeight
            if (lineHeight <= 0)
                return 1
            if (wasUnlimited && content.height >= textItem.implicitHeight)
                return 0
            wasUnlimited = false
            return Math.max(1, Math.floor(content.height / lineHeight))
        }

        // 0 means no limit; Qt's Text knows "no limit" only as its reset value.
        property int maxLineCount: 0
        function setDynamicMaxLineCount() {
            maxLineCount = evaluateTextMaxLineCount()
            textItem.maximumLineCount = maxLineCount === 0 ? undefined : maxLineCount
        }

        Component.onCompleted: {
            setDynamicMaxLineCount()
            containerHeightChangeConnection.enabled = true
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        opacity: 0.1

        Rectangle {
            objectName: "tint"
            anchors.fill: parent
            radius: root.radius
            color: impl.scheme.textColor
        }
    }

    RowLayout {
        id: content
        objectName: "content"
        anchors.fill: parent
        anchors.leftMargin: root.leftPadding
        anchors.rightMargin: root.rightPadding
        anchors.topMargin: root.topPadding
        anchors.bottomMargin: root.bottomPadding
        spacing: root.spacing
        clip: true

        Image {
            id: icon
            objectName: "icon"
            source: impl.scheme.iconSource
            visible: status === Image.Ready
            Layout.preferredWidth: implicitWidth
            Layout.preferredHeight: implicitHeight
            Layout.alignment: Qt.AlignTop | Qt.AlignLeft
        }

        Text {
            id: textItem
            objectName: "textItem"
            color: impl.scheme.textColor
            font.family: "Ubuntu"
            font.pixelSize: 14
            font.weight: 400
            wrapMode: Text.WordWrap
            elide: Text.ElideRight
            lineHeightMode: Text.FixedHeight
            lineHeight: Math.floor(font.pixelSize * 1.3)
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop | Qt.AlignLeft
        }
    }
}
