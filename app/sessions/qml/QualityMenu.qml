import QtQuick

// The picture quality the session asks the host for, in the order of its values.
SessionToolbarMenu {
    title: qsTr("Quality")
    entries: [qsTr("B&W"), qsTr("Gray"), qsTr("Adaptive"), qsTr("Highest")]
    current_index: session.toolbar.quality_index
    // The menu stays where the bar shows it; a host that ignores the choice greys its entries.
    entries_enabled: session.toolbar.quality_changeable
    entries_note: qsTr("This host keeps its own picture quality")
}
