import QtQuick
import QtTest
import tarnova

Item {
    id: root
    width: 200
    height: 200

    Rectangle { id: plain; width: 10; height: 10 }
    Rectangle { id: layered; width: 10; height: 10; layer.enabled: true }
    Image { id: stretched; width: 10; height: 10; source: "qrc:/qt/qml/tarnova/content/assets/images/loading-red-circle.png" }
    Image { id: fitted; width: 10; height: 10; fillMode: Image.PreserveAspectFit }
    Image { id: withChild; width: 10; height: 10; Rectangle { width: 4; height: 4 } }
    Image { id: withEmptyChild; width: 10; height: 10; Item { width: 0; height: 0 } }
    ShaderEffectSource { id: textureSource; sourceItem: plain }

    SourceProxy { id: proxy }
    SourceProxy { id: second }

    TestCase {
        name: "SourceProxy"

        function internal(p) {
            return p.children[0]
        }

        function test_decisions_data() {
            return [
                { tag: "plain item goes through the texture source", input: plain, direct: false },
                { tag: "layer-enabled item is passed through", input: layered, direct: true },
                { tag: "stretched image is passed through", input: stretched, direct: true },
                { tag: "aspect-preserving image is rendered", input: fitted, direct: false },
                { tag: "image with a child is rendered", input: withChild, direct: false },
                { tag: "zero-size child at origin does not count", input: withEmptyChild, direct: true },
                { tag: "texture source is passed through", input: textureSource, direct: true }
            ]
        }

        function test_decisions(data) {
            proxy.sourceRect = undefined
            proxy.input = data.input
            if (data.direct) {
                verify(proxy.output === data.input)
            } else {
                verify(proxy.output === internal(proxy))
                verify(internal(proxy).sourceItem === data.input)
                verify(internal(proxy).live)
                verify(!internal(proxy).hideSource)
            }
        }

        function test_source_rect() {
            proxy.input = stretched
            proxy.sourceRect = Qt.rect(1, 1, 5, 5)
            verify(proxy.output === internal(proxy))
            compare(internal(proxy).sourceRect, Qt.rect(1, 1, 5, 5))
            proxy.input = textureSource
            verify(proxy.output === textureSource)
            proxy.input = stretched
            proxy.sourceRect = Qt.rect(0, 0, 0, 0)
            verify(proxy.output === stretched)
            proxy.sourceRect = undefined
        }

        function test_undefined_input_stops_rendering() {
            proxy.input = plain
            verify(internal(proxy).live)
            proxy.input = undefined
            verify(proxy.output === undefined)
            verify(internal(proxy).sourceItem === plain)
            verify(!internal(proxy).live)
        }

        function test_two_proxies_decide_independently() {
            proxy.input = plain
            second.input = layered
            verify(proxy.output === internal(proxy))
            verify(second.output === layered)
        }
    }
}
