#pragma once

#include <QQmlEngine>

namespace tarnova::uitest {

// Adds a registration to run before the first QML engine of a test program exists.
bool addFakeRegistration(void (*registration)());

// Registers every fake (one singleton instance per QML engine, so each test file starts from fresh fakes) and
// the test helpers; call once after the application object exists.
void registerFakes();

// Makes an engine see the module `tarnova` from the resources.
void prepareEngine(QQmlEngine* engine);

// Registers the fonts of the module with the application, as the main window's font loaders do.
void loadModuleFonts();

} // namespace tarnova::uitest

// One line registers a fake controller under the name of the object it stands for, in the module `tarnova`.
#define TARNOVA_UI_FAKE(Class, qmlName)                                                                                \
    static const bool tarnovaUiFakeRegistered_##Class = ::tarnova::uitest::addFakeRegistration([] {                    \
        qmlRegisterSingletonType<Class>("tarnova", 1, 0, qmlName,                                                      \
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new Class; });                \
    })
