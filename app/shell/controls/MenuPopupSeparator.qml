import QtQuick
import Velmarquin.Theme

// A separator row of MenuPopup: 9 px, its 1 px line centred in the body inset by 4.
Item {
    implicitHeight: 9

    MenuItemChevron {
        y: 4
        width: parent.width
        height: parent.height - 8
        entry: ({ is_separator: true, enabled: false })
        separator_color: ThemeFonts.dark ? "#14FFFFFF" : "#73000000"
    }
}
