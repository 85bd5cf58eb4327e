import QtQuick
import Velmarquin.Sessions
import Velmarquin.Controls

// Blanks the host's own screen. It shows what the session reports and asks for the opposite.
ToolbarButton {
    property SessionViewState session: SessionTabs.empty_view
    text: qsTr("Curtain")
    enabled: session.toolbar.connected
    checked: session.toolbar.curtained
}
