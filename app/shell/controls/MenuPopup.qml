import QtQuick
import QtQuick.Controls.Basic
import Velmarquin.Theme

// A popup menu: its `entries` in a list, a Controls popup in the window's scene. Up and Down move
// the highlight over the enabled entries that are not separators, Return or Enter activates the
// highlighted one, Escape closes. Choosing an entry raises `activated` and then closes the menu,
// except for an entry that opens a sub-popup_menu.
Popup {
    id: popup_menu
    // { title, enabled, is_separator, has_sub_menu, checked, shortcut, icon }
    property var entries: []
    property int current_index: -1

    signal activated(int index)
    signal escaped()

    function activate(index) {
        const entry = entries[index]
        if (!entry || entry.is_separator || !entry.enabled) return
        activated(index)
        if (!entry.has_sub_menu) close()
    }
    function focus_entries() {
        list.forceActiveFocus()
    }
    // The next entry after `from` in `step`'s direction that can be activated; `from` if none.
    function next_entry(from, step) {
        let index = from < 0 && step < 0 ? entries.length : from
        for (index += step; index >= 0 && index < entries.length; index += step) {
            if (!entries[index].is_separator && entries[index].enabled) return index
        }
        return from
    }

    padding: 4
    focus: true
    closePolicy: Popup.CloseOnPressOutside

    FontMetrics {
        id: metrics
        font.family: ThemeFonts.ui_font
        font.pixelSize: 13
    }
    // Paddings, the leading cell and the spacings of an entry around its title and shortcut.
    readonly property real entry_width: {
        let widest = 0
        for (const entry of entries) {
            if (entry.is_separator) continue
            const shortcut = entry.shortcut ? metrics.advanceWidth(entry.shortcut) : 0
            const chevron = entry.has_sub_menu ? 12 + 8 : 0
            widest = Math.max(widest, 11 + 12 + 8 + metrics.advanceWidth(entry.title) + 8 + shortcut + chevron + 11)
        }
        return Math.ceil(Math.max(120, widest))
    }

    background: Rectangle {
        radius: 8
        color: ThemeFonts.card_background
        border.width: 1
        border.color: ThemeFonts.card_border
    }

    contentItem: ListView {
        id: list
        implicitWidth: popup_menu.entry_width
        implicitHeight: contentHeight
        interactive: false
        focus: true
        keyNavigationEnabled: false
        model: popup_menu.entries

        Keys.onPressed: (event) => {
            switch (event.key) {
            case Qt.Key_Down:
                popup_menu.current_index = popup_menu.next_entry(popup_menu.current_index, 1)
                break
            case Qt.Key_Up:
                popup_menu.current_index = popup_menu.next_entry(popup_menu.current_index, -1)
                break
            case Qt.Key_Return:
            case Qt.Key_Enter:
                popup_menu.activate(popup_menu.current_index)
                break
            case Qt.Key_Escape:
                popup_menu.close()
                popup_menu.escaped()
                break
            default:
                event.accepted = false
                return
            }
            event.accepted = true
        }

        delegate: Loader {
            id: slot
            required property var modelData
            required property int index
            width: ListView.view.width
            sourceComponent: modelData.is_separator ? separator_row : entry_row

            Component {
                id: entry_row
                MenuPopupItem {
                    entry: slot.modelData
                    row_index: slot.index
                    menu: popup_menu
                }
            }
            Component {
                id: separator_row
                MenuPopupSeparator {}
            }
        }
    }
}
