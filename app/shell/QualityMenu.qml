import QtQuick

// The picture quality the session asks the host for, in the order of its values.
SessionToolbarMenu {
    title: qsTr("Quality")
    entries: [qsTr("B&W"), qsTr("Gray"), qsTr("Adaptive"), qsTr("Highest")]
    current_index: session.quality_index !== undefined ? session.quality_index : 0
}
