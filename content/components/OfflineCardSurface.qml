import QtQuick

// A dark rounded surface; whatever is declared inside it goes into its content item.
Rectangle {
    id: root

    default property alias content: contentItem.data

    radius: 4
    color: "#111317"

    Item {
        id: contentItem
        anchors.fill: parent
    }
}
