// ui_snapshot: loads a QML document of the module (or any QML file) with the fake controllers and writes what
// it draws to a PNG, so that people can look at a component or a page without the program behind it.
//
//   ui_snapshot <file.qml | qrc:/qt/qml/tarnova/content/...> <out.png> [--size WxH] [--wait MS]
//
// A document whose root is an Item is shown in a window of --size (default: its own size, else 800x600);
// a Window root is shown as it is. Run under Xvfb (xvfb-run -a -s "-screen 0 1920x1080x24") so that shader
// effects draw; the offscreen platform's software renderer leaves them out.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "fakes/fake_registry.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a PNG of a QML document drawn with fake controllers"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("source"), QStringLiteral("QML file or qrc: URL"));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("PNG to write"));
    parser.addOption({QStringLiteral("size"), QStringLiteral("window size WxH"), QStringLiteral("size")});
    parser.addOption({QStringLiteral("wait"), QStringLiteral("milliseconds to let it settle"), QStringLiteral("ms"),
                      QStringLiteral("300")});
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 2)
        parser.showHelp(2);

    tarnova::uitest::registerFakes();
    tarnova::uitest::loadModuleFonts();
    QQmlEngine engine;
    tarnova::uitest::prepareEngine(&engine);

    const QString source = args.at(0);
    const QUrl url = source.startsWith(QLatin1String("qrc:"))
                         ? QUrl(source)
                         : QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath());
    QQmlComponent component(&engine, url);
    QObject* object = component.create();
    if (!object) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }

    QSize size;
    if (parser.isSet(QStringLiteral("size"))) {
        const QStringList parts = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
        if (parts.size() == 2)
            size = QSize(parts.at(0).toInt(), parts.at(1).toInt());
        if (size.isEmpty()) {
            std::fprintf(stderr, "bad --size, expected WxH\n");
            return 2;
        }
    }

    QQuickWindow* window = qobject_cast<QQuickWindow*>(object);
    std::unique_ptr<QQuickWindow> ownWindow;
    if (!window) {
        auto item = qobject_cast<QQuickItem*>(object);
        if (!item) {
            std::fprintf(stderr, "the document's root is neither an Item nor a Window\n");
            return 1;
        }
        ownWindow = std::make_unique<QQuickWindow>();
        window = ownWindow.get();
        window->setColor(QColor(QStringLiteral("#0B0C0F")));
        if (size.isEmpty())
            size = item->size().toSize().isEmpty() ? QSize(800, 600) : item->size().toSize();
        item->setParentItem(window->contentItem());
        item->setSize(size);
    }
    if (!size.isEmpty())
        window->resize(size);
    window->show();

    int status = 1;
    QTimer::singleShot(parser.value(QStringLiteral("wait")).toInt(), [&] {
        const QImage image = window->grabWindow();
        if (image.isNull() || !image.save(args.at(1), "PNG"))
            std::fprintf(stderr, "could not grab or write %s\n", qPrintable(args.at(1)));
        else
            status = 0;
        app.quit();
    });
    app.exec();
    return status;
}
