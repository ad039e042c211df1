import QtQuick
import tarnova

// Draws `source` through the alpha channel of `maskSource` (rounded corners of pictures, cards and dialogs).
// Usually the `layer.effect` of an item whose layer is enabled; `maskSource` is a rectangle of the wanted shape.
Item {
    id: rootItem

    property var source
    property var maskSource
    property bool cached: false

    SourceProxy {
        id: sourceProxy
        input: rootItem.source
    }

    SourceProxy {
        id: maskSourceProxy
        input: rootItem.maskSource
    }

    ShaderEffectSource {
        id: cacheItem
        anchors.fill: parent
        visible: rootItem.cached
        sourceItem: shaderItem
        live: true
        smooth: true
        hideSource: visible
    }

    ShaderEffect {
        id: shaderItem
        property var source: sourceProxy.output
        property var maskSource: maskSourceProxy.output

        anchors.fill: parent
        fragmentShader: "qrc:/qt/qml/tarnova/shaders/opacitymask.frag.qsb"
    }
}
