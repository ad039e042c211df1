import QtQuick

// Hands a shader effect something it can sample: the item itself when Qt Quick can give it to a shader as a
// texture directly, or else an offscreen texture source of our own that renders it.
Item {
    id: rootItem

    property var input
    property var output
    property var sourceRect

    visible: false

    function hasProperties(item, properties) {
        for (var i = 0; i < properties.length; ++i) {
            if (!(item && item.hasOwnProperty(properties[i])))
                return false
        }
        return true
    }

    function isQQuickImage(item) {
        return hasProperties(item, ["fillMode", "progress", "asynchronous", "sourceSize", "status", "smooth"])
    }

    function isQQuickShaderEffectSource(item) {
        return hasProperties(item, ["hideSource", "format", "sourceItem", "mipmap", "wrapMode", "live",
                                    "recursive", "sourceRect"])
    }

    function isQQuickItemLayerEnabled(item) {
        return !!(item && item.layer && item.layer.enabled && item.layer.enabled.toString() === "true")
    }

    function hasChildren(item) {
        return item.hasOwnProperty("childrenRect") && item.childrenRect.toString() !== "QRectF(0, 0, 0, 0)"
    }

    function hasTileMode(item) {
        return item.hasOwnProperty("fillMode") && item.fillMode.toString() !== "0"
    }

    function evaluateInput() {
        if (input === undefined) {
            output = input
            return
        }
        var limited = sourceRect !== undefined && sourceRect != Qt.rect(0, 0, 0, 0)
        var textureSource = isQQuickShaderEffectSource(input)
        if (limited && !textureSource) {
            proxySource.sourceItem = input
            proxySource.sourceRect = sourceRect
            output = proxySource
        } else if (isQQuickItemLayerEnabled(input)) {
            output = input
        } else if (isQQuickImage(input) && !hasTileMode(input) && !hasChildren(input)) {
            output = input
        } else if (textureSource) {
            output = input
        } else {
            proxySource.sourceItem = input
            proxySource.sourceRect = Qt.rect(0, 0, 0, 0)
            output = proxySource
        }
    }

    onInputChanged: evaluateInput()
    onSourceRectChanged: evaluateInput()
    Component.onCompleted: evaluateInput()

    ShaderEffectSource {
        id: proxySource
        visible: false
        hideSource: false
        smooth: true
        // Re-renders only while it is what the effect samples.
        live: rootItem.input != rootItem.output
    }
}
