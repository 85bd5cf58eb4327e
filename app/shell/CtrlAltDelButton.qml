import QtQuick
import Velmarquin.Controls

// Sends the reserved combination to the host; the label is the same in every language. Off the
// Tab chain like the rest of the toolbar.
PushButton {
    text: "Ctrl+Alt+Del"
    activeFocusOnTab: false
}
