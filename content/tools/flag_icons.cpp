// Build-time tool: turns square flag drawings into the round 24 x 24 flag icons of the module. For each
// country code it takes <override-dir>/<CODE>.svg when we drew one, else <source-dir>/<code>.svg (lower case),
// and writes <out-dir>/<CODE>.png: the flag scaled to fill the square and cut to a circle.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <cstdio>

namespace {

constexpr int kSize = 24;

bool renderFlag(const QString& svgPath, const QString& pngPath) {
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid())
        return false;
    // Draw large and scale down, so the circle's edge and small details stay smooth.
    constexpr int kOversample = 4;
    QImage big(kSize * kOversample, kSize * kOversample, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    {
        QPainter painter(&big);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, big.width(), big.height()));
        painter.setClipPath(circle);
        renderer.setAspectRatioMode(Qt::KeepAspectRatioByExpanding);
        renderer.render(&painter, QRectF(0, 0, big.width(), big.height()));
    }
    const QImage icon = big.scaled(kSize, kSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return icon.save(pngPath, "PNG");
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s source-dir override-dir out-dir CODE...\n", argv[0]);
        return 2;
    }
    const QDir source(QString::fromLocal8Bit(argv[1]));
    const QDir overrides(QString::fromLocal8Bit(argv[2]));
    const QDir out(QString::fromLocal8Bit(argv[3]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[3]);
        return 1;
    }
    int failures = 0;
    for (int i = 4; i < argc; ++i) {
        const QString code = QString::fromLatin1(argv[i]).toUpper();
        QString svg = overrides.filePath(code + QStringLiteral(".svg"));
        if (!QFileInfo::exists(svg))
            svg = source.filePath(code.toLower() + QStringLiteral(".svg"));
        if (!renderFlag(svg, out.filePath(code + QStringLiteral(".png")))) {
            std::fprintf(stderr, "cannot draw the flag of %s from %s\n", argv[i], qPrintable(svg));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
