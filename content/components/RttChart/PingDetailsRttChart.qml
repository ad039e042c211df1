import QtQuick
import QtQuick.Layouts
import QtCharts
import QtQuick.Controls.Basic
import RttChartController
import tarnova

// The latency chart of one connection in the connection details: actual ping, average ping and one line per
// route over a window the user pans by dragging, with a caption, the interface and time-window selector row
// above the plot and a legend under it that shows and hides lines.
ColumnLayout {
    id: root

    property bool autoscroll: true
    property var multiInternetInterfacesModel: detailsModel.routes.networkInterfaces
    property bool hasOneMiInterfaceActive: detailsModel.numActiveNetworkInterfaces === 1

    spacing: 0
    Layout.preferredHeight: 24 + 200 + 40

    function createSeries(type, name, rtt_generator) {
        var series = chartView.createSeries(type, name, xAxis, yAxis)
        if (series)
            series.visible = name == qsTr("Actual ping")
        controller.addSeries(series, rtt_generator)
        return series
    }

    function removeAllSeries() {
        controller.removeAllSeries()
        legend.removeAllSeries()
        chartView.removeAllSeries()
    }

    function seriesCount() {
        return chartView.count
    }

    RttChartController {
        id: controller
        objectName: "controller"
        autoscroll: root.autoscroll && !chartMouseArea.dragging
    }

    ChartView {
        id: chartView
        objectName: "chartView"

        property real numMsecVisible: controller.xAxisMax - controller.xAxisMin
        property real msecPerPixel: width > 0 ? numMsecVisible / width : 0

        antialiasing: true
        backgroundColor: "#111317"
        legend.visible: false
        Layout.fillWidth: true
        Layout.preferredHeight: 200
        Layout.topMargin: 24

        // Inside the chart view `legend` is our CustomLegend: ids are resolved before the view's own legend.
        onSeriesAdded: (series) => legend.addSeries(series.name)

        DateTimeAxis {
            id: xAxis
            min: controller.xAxisMin
            max: controller.xAxisMax
            format: "hh:mm:ss"
            gridVisible: false
            color: "#242933"
            labelsColor: "#878D97"
        }

        ValuesAxis {
            id: yAxis
            min: controller.yAxisMin
            max: controller.yAxisMax
            gridVisible: false
            color: "#242933"
            labelsColor: "#878D97"
        }

        MouseArea {
            id: chartMouseArea
            objectName: "chartMouseArea"

            readonly property int mouse_scaling: 1
            property int mouse_start_x: -1
            property bool dragging: mouse_start_x >= 0

            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            preventStealing: true
            cursorShape: mouse_start_x >= 0 ? Qt.ClosedHandCursor : Qt.ArrowCursor

            onPressed: (mouse) => mouse_start_x = Math.floor(mouse.x)
            onPositionChanged: (mouse) => {
                if (!(mouse.buttons & Qt.LeftButton) || mouse_start_x < 0)
                    return
                var shift = (mouse_start_x - mouse.x) / mouse_scaling * chartView.msecPerPixel
                controller.scrollRight(Math.trunc(shift))
                mouse_start_x = Math.floor(mouse.x)
            }
            onReleased: mouse_start_x = -1
        }

        RowLayout {
            id: chartCaption
            objectName: "chartCaption"
            anchors.top: chartView.top
            anchors.topMargin: -4
            anchors.left: chartView.left
            anchors.leftMargin: 12
            spacing: 0

            Image {
                id: latencyIcon
                source: "qrc:/qt/qml/tarnova/content/assets/images/icons/chart-latency-details.svg"
                Layout.preferredWidth: 12 * resizeAspectRatio
                Layout.leftMargin: 12 * resizeAspectRatio
                Layout.alignment: Qt.AlignVCenter
            }

            Text {
                id: latencyText
                text: qsTr("Latency (ms)")
                color: "#EBECED"
                font.family: "Ubuntu"
                font.pixelSize: 14 * resizeAspectRatio
                verticalAlignment: Text.AlignVCenter
                Layout.fillHeight: true
                Layout.leftMargin: 5 * resizeAspectRatio
                Layout.alignment: Qt.AlignVCenter
            }

            Image {
                id: packetLossIcon
                source: "qrc:/qt/qml/tarnova/content/assets/images/icons/chart-packetloss-details.svg"
                Layout.preferredWidth: 12 * resizeAspectRatio
                Layout.leftMargin: 12 * resizeAspectRatio
                Layout.alignment: Qt.AlignVCenter
            }

            Text {
                id: packetLossText
                text: qsTr("Packet loss")
                color: "#EBECED"
                font.family: "Ubuntu"
                font.pixelSize: 14 * resizeAspectRatio
                verticalAlignment: Text.AlignVCenter
                Layout.fillHeight: true
                Layout.leftMargin: 5 * resizeAspectRatio
                Layout.alignment: Qt.AlignVCenter
            }
        }

        // The selector row: multi-internet status, interface choice and the time window, above the plot's
        // top-right corner.
        RowLayout {
            objectName: "selectorRow"

            property bool showMultiInternetCombobox: detailsModel.usesMultiInternet

            spacing: 16
            Layout.preferredHeight: 44
            height: 44
            anchors.bottom: chartView.top
            anchors.bottomMargin: 24
            anchors.right: chartView.right
            anchors.rightMargin: 30

            Image {
                id: statusIcon
                objectName: "multiInternetStatusIcon"

                property string multiInternetStatus: root.hasOneMiInterfaceActive ? "inactive" : "active"

                width: 32
                height: 32
                Layout.alignment: Qt.AlignVCenter
                visible: parent.showMultiInternetCombobox
                source: "qrc:/qt/qml/tarnova/content/assets/images/icons/solid-globe-circle-" + multiInternetStatus + ".svg"

                HoverHandler {
                    id: mouseAreaIconLabelDelegateMultiInternet
                    cursorShape: Qt.PointingHandCursor
                }

                TarnovaToolTip {
                    objectName: "multiInternetToolTip"
                    visible: mouseAreaIconLabelDelegateMultiInternet.hovered
                    title: root.hasOneMiInterfaceActive ? qsTr("Multi internet inactive") : qsTr("Multi internet enabled")
                    description: root.hasOneMiInterfaceActive
                                 ? qsTr("Needs attention. Only one interface with active service; Multi Internet is currently inactive. You need 2+ interfaces.")
                                 : qsTr("We are using more than one connection simultaneously to optimize your applications, preventing interruptions in your sessions.")
                }
            }

            ComboBox {
                id: comboBoxNetworkInterface
                objectName: "comboBoxNetworkInterface"

                model: root.multiInternetInterfacesModel
                visible: parent.showMultiInternetCombobox
                enabled: count > 2 && detailsModel.usesMultiInternet
                Layout.preferredHeight: 44
                Layout.preferredWidth: Math.max(Math.min(textMeasurer.width + indicatorIcon.width + 50, 284), 154)

                Behavior on Layout.preferredWidth {
                    NumberAnimation { duration: 100 }
                }

                Component.onCompleted: currentIndex = detailsModel.routes.networkInterfaceListIndex
                onActivated: (index) => detailsModel.routes.networkInterfaceListIndex = index

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }

                Text {
                    id: textMeasurer
                    visible: false
                    text: comboBoxNetworkInterface.currentText
                    font.family: "Ubuntu"
                    font.pixelSize: 14
                }

                background: Rectangle {
                    width: comboBoxNetworkInterface.width
                    height: comboBoxNetworkInterface.height
                    radius: 4
                    color: comboBoxNetworkInterface.enabled ? "#191D24" : "#242933"
                }

                contentItem: Item {
                    anchors.fill: parent

                    Text {
                        id: currentSelectionText
                        objectName: "currentSelectionText"
                        text: comboBoxNetworkInterface.enabled ? comboBoxNetworkInterface.currentText
                              : (root.multiInternetInterfacesModel && root.multiInternetInterfacesModel.length > 1
                                 ? root.multiInternetInterfacesModel[1] : "")
                        font.family: "Ubuntu"
                        font.pixelSize: 14
                        color: "#EBECED"
                        opacity: comboBoxNetworkInterface.enabled ? 1 : 0.4
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.leftMargin: 14
                        anchors.right: parent.right
                        anchors.rightMargin: 52
                        elide: Text.ElideRight
                    }
                }

                indicator: Text {
                    id: indicatorIcon
                    text: "\uf078"
                    font.family: main.fontAwesome
                    font.pixelSize: 14
                    anchors.right: comboBoxNetworkInterface.right
                    anchors.rightMargin: 15 * resizeAspectRatioDiagram
                    anchors.verticalCenter: comboBoxNetworkInterface.verticalCenter
                    color: comboBoxNetworkInterface.enabled ? "#EBECED" : Qt.rgba(235 / 255, 236 / 255, 237 / 255, 0.4)
                }

                delegate: ItemDelegate {
                    id: interfaceEntry
                    width: comboBoxNetworkInterface.width
                    height: 48 * resizeAspectRatioDiagram

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }

                    background: Rectangle {
                        width: interfaceEntry.width
                        height: interfaceEntry.height
                        radius: 4
                        color: index === comboBoxNetworkInterface.currentIndex ? "#242933" : "#191D24"

                        RowLayout {
                            anchors.fill: parent

                            Text {
                                text: modelData
                                font.family: "Ubuntu"
                                font.pixelSize: 14
                                color: "#EBECED"
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignVCenter | Text.AlignLeft
                                Layout.alignment: Qt.AlignVCenter
                                Layout.leftMargin: 16
                                Layout.fillWidth: true
                            }

                            Text {
                                text: "\uf00c"
                                font.family: main.fontAwesome
                                font.pixelSize: 12
                                color: "#EBECED"
                                visible: index === comboBoxNetworkInterface.currentIndex
                                Layout.rightMargin: 14
                            }
                        }
                    }
                }

                popup: Popup {
                    y: comboBoxNetworkInterface.height + 8
                    width: comboBoxNetworkInterface.width
                    height: 48 * comboBoxNetworkInterface.delegateModel.count * resizeAspectRatioDiagram
                    padding: 0

                    background: Rectangle {
                        color: "#191D24"
                        radius: 4
                    }

                    contentItem: ListView {
                        interactive: false
                        clip: true
                        model: comboBoxNetworkInterface.delegateModel
                        currentIndex: comboBoxNetworkInterface.highlightedIndex
                    }
                }
            }

            Rectangle {
                objectName: "separator"
                color: "#242933"
                Layout.preferredWidth: 1
                Layout.preferredHeight: 22
                Layout.alignment: Qt.AlignCenter
                visible: parent.showMultiInternetCombobox
            }

            CustomComboboxPingChart {
                id: customCombobox
                objectName: "customCombobox"
                Layout.preferredHeight: 44
            }
        }
    }

    CustomLegend {
        id: legend
        objectName: "legend"
        Layout.preferredHeight: 40
        Layout.preferredWidth: 0.8 * root.width
        Layout.alignment: Qt.AlignHCenter
        seriesColors: ["#22EBA3", "#EBECED"].concat(root.chartPalette)
        onToggled: (seriesIndex, seriesName, checked) => {
            chartView.series(parseInt(seriesIndex)).visible = checked
        }
    }
}
