#include "fakes/ui_test_support.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QRawFont>
#include <QSGRendererInterface>

namespace tarnova::uitest {

QString UiTestSupport::screenshotDir() const {
    const QString dir = qEnvironmentVariable("TARNOVA_UI_SCREENSHOTS", QDir::tempPath());
    QDir().mkpath(dir);
    return dir;
}

bool UiTestSupport::softwareRendering() const {
    return QQuickWindow::sceneGraphBackend() == QLatin1String("software") ||
           QGuiApplication::platformName() == QLatin1String("offscreen");
}

bool UiTestSupport::saveWindowScreenshot(QQuickItem* item, const QString& name) const {
    if (!item || !item->window())
        return false;
    const QImage image = item->window()->grabWindow();
    if (image.isNull())
        return false;
    return image.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")), "PNG");
}

bool UiTestSupport::familySupports(const QString& family, int codePoint) const {
    QFont font(family);
    font.setPixelSize(16);
    const QRawFont raw = QRawFont::fromFont(font);
    if (!raw.isValid() || raw.familyName() != family)
        return false;
    return raw.supportsCharacter(static_cast<char32_t>(codePoint));
}

} // namespace tarnova::uitest
