#pragma once

#include <QObject>
#include <QQuickItem>
#include <QString>

namespace tarnova::uitest {

// Helpers that QML tests reach as the singleton UiTest of `tarnova.test`.
class UiTestSupport : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
    Q_PROPERTY(bool softwareRendering READ softwareRendering CONSTANT)

public:
    QString screenshotDir() const;
    // The offscreen platform draws with the software scene graph, where shader effects draw nothing.
    bool softwareRendering() const;

    // Grabs a window's content as rendered (ShaderEffects included) and keeps it as <screenshotDir>/<name>.png.
    Q_INVOKABLE bool saveWindowScreenshot(QQuickItem* item, const QString& name) const;

    // Whether the first font registered under `family` has a glyph for the code point.
    Q_INVOKABLE bool familySupports(const QString& family, int codePoint) const;
};

} // namespace tarnova::uitest
