// Basic controls that the feedback components and charts use come with the controls of their own change; until
// the module has them, tests register stand-ins with the same interface under the same names.
#include <QFile>
#include <QQmlEngine>
#include <QUrl>

#include "fakes/fake_registry.h"

namespace {

void registerStandIn(const char* modulePath, const char* name) {
    if (QFile::exists(QStringLiteral(":/qt/qml/tarnova/content/components/%1.qml").arg(QLatin1String(modulePath))))
        return;
    const QString file = QStringLiteral(TARNOVA_UI_STANDINS_DIR "/%1.qml").arg(QLatin1String(name));
    qmlRegisterType(QUrl::fromLocalFile(file), "tarnova", 1, 0, name);
}

const bool standInsRegistered = ::tarnova::uitest::addFakeRegistration([] {
    registerStandIn("ToolTip/TarnovaToolTip", "TarnovaToolTip");
    registerStandIn("Spinner/TNSpinner", "TNSpinner");
    registerStandIn("CustomScrollBar", "CustomScrollBar");
});

} // namespace
