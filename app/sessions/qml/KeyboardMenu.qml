import QtQuick

// Where key combinations go: 0 this computer, 1 the host.
SessionToolbarMenu {
    title: qsTr("Keyboard")
    entries: [qsTr("Local"), qsTr("Remote")]
    current_index: session.toolbar.keyboard_index
}
