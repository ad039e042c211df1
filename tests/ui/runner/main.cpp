// The QML test runner of the user interface: a QApplication (the charts need one), the module `tarnova` from
// the resources, the module's fonts and the fake controllers. Run with -input <tst_file.qml>.
#include <QApplication>
#include <QQmlEngine>
#include <QtQuickTest>

#include "fakes/fake_registry.h"

namespace {

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) { tarnova::uitest::prepareEngine(engine); }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tarnova::uitest::registerFakes();
    tarnova::uitest::loadModuleFonts();
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "tarnova_ui", nullptr, &setup);
}

#include "main.moc"
