import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Dialogs
import tarnova

// The user messages that the service sends to the signed-in user: pictures queued and shown one at a time
// as a modal dialog, with their click and dismiss actions.
Dialog {
    id: dialog

    property string content: ""
    property string contentType: ""
    property bool isClickable: currentNotification !== null && currentNotification !== undefined
                               && currentNotification.hasOwnProperty("content_action")
                               && currentNotification.content_action !== "no_action"
    property bool userHasPerformedAction: false
    property var supportedContentTypes: ["image_url"]
    property var supportedTypes: ["dialog"]
    property var currentNotification: null
    property var notifications: []
    property bool isLoading: false
    property alias timerLoad: timerLoad

    function handleAction(action) {
        Scripts.handleUserMessagesAction(action)
        dialog.close()
    }

    function getPageParameters(appId) {
        return GamePageController.getAppInfoById(appId)
    }

    function showNextNotification() {
        currentNotification = notifications[0]
        content = ""
        open()
        content = currentNotification.content
        contentType = currentNotification.content_type
    }

    function indexOfMessage(msgId) {
        for (var i = 0; i < notifications.length; ++i)
            if (notifications[i].id === msgId)
                return i
        return -1
    }

    function applySizeRule(image) {
        var r = image.resizeAspect
        if (image.sourceSize.width > image.sourceSize.height) {
            dialog.width = 820 * r
            dialog.height = 400 * r
        } else {
            dialog.width = 600 * r
            dialog.height = 600 * r
        }
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.NoAutoClose
    implicitWidth: 820
    implicitHeight: 400

    padding: 0

    // The picture lies in the background, where a popup delivers no pointer events; the click area lies over it
    // as the dialog's content (the whole face but the header's strip).
    MouseArea {
        objectName: "pictureArea"
        anchors.fill: parent
        visible: imageLoader.visible
        cursorShape: dialog.isClickable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            dialog.userHasPerformedAction = true
            if (dialog.currentNotification && dialog.currentNotification.hasOwnProperty("content_action"))
                dialog.handleAction(dialog.currentNotification.content_action)
        }
    }

    Overlay.modal: Rectangle {
        color: "#99000000"
        radius: 20
    }

    onOpenedChanged: {
        main.overlay = opened
        isLoading = opened
        if (opened)
            return
        if (currentNotification)
            ErrorInterface.dontShowUserMessageAnymore(currentNotification.id)
        currentNotification = notifications.length > 0 ? notifications[0] : null
        if (notifications.length === 0)
            return
        if (currentNotification.hasOwnProperty("dismiss_action") && !userHasPerformedAction)
            handleAction(currentNotification.dismiss_action)
        notifications = notifications.slice(1)
        currentNotification = null
        if (notifications.length > 0)
            showNextNotification()
    }

    Timer {
        id: timerLoad
        property bool isUpdate: false
        interval: 2000
        repeat: false
        triggeredOnStart: false
        onTriggered: {
            if (isUpdate) {
                dialog.content = dialog.currentNotification.content
                dialog.contentType = dialog.currentNotification.content_type
            } else {
                dialog.userHasPerformedAction = true
                dialog.close()
            }
            dialog.isLoading = false
        }
    }

    Connections {
        id: connectionsNotifications
        target: ErrorInterface

        function onUserMessageAdded(msg_id, msg) {
            if (dialog.supportedContentTypes.indexOf(msg.content_type) === -1
                    || dialog.supportedTypes.indexOf(msg.type) === -1)
                return
            dialog.notifications = dialog.notifications.concat([msg])
            main.notificationsLength = dialog.notifications.length
            if (main.visibility !== Window.Maximized && dialog.notifications.length > 0) {
                var count = dialog.notifications.length
                tray.showMessage(qsTr("There is a new message for you"),
                                 qsTr("%1 new %2").arg(count).arg(count > 1 ? qsTr("messages") : qsTr("message")))
            }
            if (!dialog.opened)
                dialog.showNextNotification()
        }

        function onUserMessageUpdated(msg_id, msg) {
            var index = dialog.indexOfMessage(msg_id)
            if (index === -1)
                return
            if (dialog.currentNotification && dialog.currentNotification.id === msg_id) {
                dialog.isLoading = true
                dialog.currentNotification = msg
                timerLoad.isUpdate = true
                timerLoad.start()
            }
            var queue = dialog.notifications.slice()
            queue[index] = msg
            dialog.notifications = queue
        }

        function onUserMessageRemoved(msg_id) {
            var index = dialog.indexOfMessage(msg_id)
            if (index === -1)
                return
            if (dialog.currentNotification && dialog.currentNotification.id === msg_id) {
                dialog.isLoading = true
                timerLoad.isUpdate = false
                timerLoad.start()
            } else {
                var queue = dialog.notifications.slice()
                queue.splice(index, 1)
                dialog.notifications = queue
            }
        }
    }

    background: Rectangle {
        radius: 6
        color: "#111317"
        border.width: 1
        border.color: "#242933"

        Loader {
            id: imageLoader
            objectName: "imageLoader"
            anchors.fill: parent
            visible: dialog.contentType === "image_url"
            active: visible
            sourceComponent: Image {
                id: urlImage
                objectName: "urlImage"
                property real resizeAspect: resizeAspectRatio
                source: dialog.content
                opacity: dialog.isLoading ? 0.3 : 1
                onResizeAspectChanged: if (status === Image.Ready) dialog.applySizeRule(urlImage)
                onStatusChanged: {
                    if (status === Image.Ready) {
                        ErrorInterface.notifyUserMessageShown(dialog.currentNotification.id)
                        dialog.applySizeRule(urlImage)
                    } else if (status === Image.Error) {
                        dialog.close()
                    }
                    if (status === Image.Ready || status === Image.Error)
                        dialog.isLoading = false
                }

            }
        }

        LoadComponent {
            objectName: "loadIndicator"
            anchors.fill: parent
            visible: dialog.isLoading
            auxText: qsTr("Loading...")
        }
    }

    header: Rectangle {
        id: headerRectangle
        height: 20
        width: dialog.width
        radius: 4
        color: "transparent"

        Text {
            id: closeButton
            objectName: "closeButton"
            text: "\uf00d"
            color: "#EBECED"
            font.family: main.fontAwesome
            font.pixelSize: 22 * resizeAspectRatio
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 10

            MouseArea {
                width: closeButton.width
                height: closeButton.height
                onClicked: dialog.close()
            }

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }
    }
}
