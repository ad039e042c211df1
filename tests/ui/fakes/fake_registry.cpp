#include "fakes/fake_registry.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <vector>

#include "fakes/ui_test_support.h"

namespace tarnova::uitest {

namespace {
std::vector<void (*)()>& registrations() {
    static std::vector<void (*)()> list;
    return list;
}
} // namespace

bool addFakeRegistration(void (*registration)()) {
    registrations().push_back(registration);
    return true;
}

void registerFakes() {
    for (auto registration : registrations())
        registration();
    qmlRegisterSingletonType<UiTestSupport>("tarnova.test", 1, 0, "UiTest",
                                            [](QQmlEngine*, QJSEngine*) -> QObject* { return new UiTestSupport; });
}

void prepareEngine(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
}

void loadModuleFonts() {
    QDirIterator it(QStringLiteral(":/qt/qml/tarnova/content/fonts"), {"*.ttf", "*.otf"}, QDir::Files);
    while (it.hasNext()) {
        const QString file = it.next();
        if (QFontDatabase::addApplicationFont(file) < 0)
            qWarning("Could not load font %s", qPrintable(file));
    }
}

} // namespace tarnova::uitest
