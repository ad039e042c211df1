import QtQuick

// Test stand-in with the interface of the program's busy spinner, used only while the module has none.
Item {
    property bool running: true
    implicitWidth: 48
    implicitHeight: 48
}
