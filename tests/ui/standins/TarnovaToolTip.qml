import QtQuick
import QtQuick.Controls.Basic

// Test stand-in with the interface of the program's styled tool tip, used only while the module has none.
ToolTip {
    required property string title
    property string description: ""
    property string extraInfo: ""
    property int customSpacingLines: 0
    text: title
}
