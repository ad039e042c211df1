import QtQuick

// The shared separator line; it takes its width from its layout.
Rectangle {
    implicitHeight: 1
    color: "#191D24"
}
