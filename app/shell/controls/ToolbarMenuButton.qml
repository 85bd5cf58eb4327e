import QtQuick
import QtQuick.Layouts
import Velmarquin.Theme

// The session toolbar's drop-down selector: an optional `title`, the current entry's text and a
// small triangle. A click, or Space, Return or Down while it holds the focus (it takes it by
// Tab), opens the list of entries below it; choosing a row raises
// `chosen(value)`. Values: with a `first_entry`, 0 is that entry and `entries` row k is k + 1;
// without one, row k is k. The button never changes `current_index` itself.
Rectangle {
    id: menu_button
    property string title: ""
    property string first_entry: ""
    // A list of strings.
    property list<string> entries: []
    property int current_index: 0
    // False: the list still opens but its entries are greyed and choose nothing, and
    // `entries_note` says why as their tool tip.
    property bool entries_enabled: true
    property string entries_note: ""
    // False leaves the title out where there is no room for it; the value still names the menu.
    property bool show_title: true
    // What the title adds to the width while shown, whether it is shown or not.
    readonly property real title_width: caption.item ? Math.ceil(caption.item.implicitWidth) + row.spacing : 0
    // The popup it has open, if any; at most one.
    property ToolbarMenuPopup open_popup: null
    readonly property bool popup_open: open_popup !== null && open_popup.has_focus
    readonly property bool hovered: enabled && area.containsMouse
    readonly property int entry_count: (entries ? entries.length : 0) + (first_entry !== "" ? 1 : 0)

    signal chosen(int value)

    activeFocusOnTab: enabled
    Keys.onPressed: (event) => {
        event.accepted = open_popup === null && (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                                 || event.key === Qt.Key_Enter || event.key === Qt.Key_Down)
        if (event.accepted)
            open_menu()
    }

    // The text of the entry with this value, empty when there is none.
    function entry_text(value) {
        let row = value
        if (first_entry !== "") {
            if (value === 0) return first_entry
            row = value - 1
        }
        return entries && row >= 0 && row < entries.length ? String(entries[row]) : ""
    }

    function open_menu() {
        if (open_popup) open_popup.close()
        open_popup = popup_component.createObject(menu_button)
        open_popup.open()
    }

    implicitWidth: row.implicitWidth + 9 + 7
    implicitHeight: 28
    Layout.minimumWidth: implicitWidth
    Layout.minimumHeight: 28
    Layout.maximumHeight: 28
    radius: 6
    color: enabled && (popup_open || hovered) ? ThemeFonts.hover_fill : "transparent"

    Component {
        id: popup_component
        ToolbarMenuPopup { button: menu_button }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 9
        anchors.rightMargin: 7
        spacing: 6

        Loader {
            id: caption
            objectName: "caption"
            active: menu_button.title !== ""
            visible: active && menu_button.show_title
            Layout.fillHeight: true
            sourceComponent: ToolbarMenuCaption { text: menu_button.title }
        }
        Text {
            objectName: "value"
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
            maximumLineCount: 1
            font.family: ThemeFonts.ui_font
            font.pixelSize: 12
            color: menu_button.enabled ? ThemeFonts.text_primary : ThemeFonts.text_disabled
            text: menu_button.entry_text(menu_button.current_index)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            Layout.preferredWidth: 8
            Layout.minimumWidth: 8
            Layout.maximumWidth: 8
            Layout.preferredHeight: 28
            IconShape {
                y: 10
                width: 8
                height: 8
                name: "triangle_down"
                color: ThemeFonts.text_disabled
                Accessible.role: Accessible.Graphic
            }
        }
    }

    Loader {
        active: menu_button.activeFocus
        anchors.fill: parent
        sourceComponent: ThinBorderBox { radius: 6 }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: menu_button.enabled
        hoverEnabled: true
        onClicked: menu_button.open_menu()
    }
}
