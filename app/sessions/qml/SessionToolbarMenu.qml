import QtQuick
import Velmarquin.Sessions
import Velmarquin.Controls

// One drop-down menu of the session toolbar, usable only while the session is connected. The
// bar stays engaged, and the picture without keys, while a menu reports its list open; a menu
// that goes away with its list open closes it and reports it closed.
ToolbarMenuButton {
    id: menu
    property SessionViewState session: SessionTabs.empty_view

    signal open_changed(bool open)

    enabled: session.toolbar.connected
    onPopup_openChanged: open_changed(popup_open)
    Component.onDestruction: {
        if (open_popup)
            open_popup.close()
        open_changed(false)
    }
}
