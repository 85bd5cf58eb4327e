import QtQuick
import QtQuick.Controls.Basic
import Velmarquin.Theme

// One entry row of MenuPopup: 32 px (or its content, if taller), the body inset by 1 above and
// below, in the menu's look.
Item {
    id: row
    property var entry: ({})
    property int row_index: -1
    // The MenuPopup that holds the row.
    property Popup menu: null

    implicitWidth: body.implicitWidth
    implicitHeight: Math.max(32, body.implicitHeight + 2)

    MenuItemChevron {
        id: body
        y: 1
        width: row.width
        height: row.height - 2
        entry: row.entry
        highlighted: row.menu !== null && row.menu.current_index === row.row_index
        corner_radius: 4
        horizontal_padding: 11
        spacing: 8
        icon_width: 12
        highlight_color: ThemeFonts.dark ? "#0FFFFFFF" : "#0A000000"
        text_color: ThemeFonts.dark ? "#FFFFFF" : "#E6000000"
        highlighted_text_color: text_color
        shortcut_color: ThemeFonts.dark ? "#C9FFFFFF" : "#99000000"
        separator_color: ThemeFonts.dark ? "#14FFFFFF" : "#73000000"
        sub_menu_image: "chevron_right"
        onActivated: (entry, window_y) => row.menu.activate(row.row_index)
        onHighlight_requested: {
            row.menu.current_index = row.row_index
            row.menu.focus_entries()
        }
        onUnhighlight_requested: row.menu.current_index = -1
    }
}
