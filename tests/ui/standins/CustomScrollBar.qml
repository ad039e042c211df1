import QtQuick
import QtQuick.Controls.Basic

// Test stand-in with the interface of the program's styled scroll bar, used only while the module has none.
ScrollBar {
    property color mainColor: "#191D24"
    property color hoverColor: "#242933"
}
