import QtQuick
import tarnova

// Draws `source` re-coloured: the given hue and saturation, the pixels' own lightness moved by `lightness`
// (-1 black to 1 white). With `cached` the result is kept in an offscreen texture that follows every change.
Item {
    id: rootItem

    property var source
    property real hue: 0.0
    property real saturation: 1.0
    property real lightness: 0.0
    property bool cached: false

    SourceProxy {
        id: sourceProxy
        input: rootItem.source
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
        property real hue: rootItem.hue
        property real saturation: rootItem.saturation
        property real lightness: rootItem.lightness

        anchors.fill: parent
        // Nothing to sample while the source is unset: draw nothing rather than an empty texture.
        visible: source !== undefined && source !== null
        fragmentShader: "qrc:/qt/qml/tarnova/shaders/colorize.frag.qsb"
    }
}
