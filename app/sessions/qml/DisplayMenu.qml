import QtQuick

// Which remote display the session shows: 0 all of them, k + 1 row k of `displays`.
SessionToolbarMenu {
    property list<string> displays: []
    title: qsTr("Display")
    first_entry: qsTr("All")
    entries: displays
    current_index: session.toolbar.display_index
}
