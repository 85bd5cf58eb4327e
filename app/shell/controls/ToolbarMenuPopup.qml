import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmarquin.Theme

// The list a ToolbarMenuButton opens 32 px below its top: at least as wide as the button, rows
// of 26 px. It takes the keyboard focus: Up and Down move the highlight, Return or Enter chooses
// the highlighted row, Escape closes without a choice. It destroys itself once closed.
Popup {
    id: list_popup
    // The ToolbarMenuButton that opened it.
    required property Item button
    readonly property bool has_focus: keys.activeFocus
    // The row under the pointer or picked with the keys, by value; -1 for none.
    property int highlighted_value: -1

    function choose(value) {
        button.chosen(value)
        close()
    }

    x: 0
    y: 32
    width: Math.max(button.width, rows.implicitWidth + 8)
    padding: 0
    focus: true
    closePolicy: Popup.CloseOnPressOutside

    onClosed: {
        if (button.open_popup === list_popup) button.open_popup = null
        list_popup.destroy()
    }

    background: Rectangle {
        radius: 8
        color: ThemeFonts.card_background
        border.width: 1
        border.color: ThemeFonts.card_border
    }

    contentItem: FocusScope {
        id: keys
        implicitWidth: rows.implicitWidth + 8
        implicitHeight: rows.implicitHeight + 8
        focus: true

        Keys.onPressed: (event) => {
            const last = list_popup.button.entry_count - 1
            switch (event.key) {
            case Qt.Key_Down:
                list_popup.highlighted_value = Math.min(last, list_popup.highlighted_value + 1)
                break
            case Qt.Key_Up:
                list_popup.highlighted_value = list_popup.highlighted_value < 0 ? last : Math.max(0, list_popup.highlighted_value - 1)
                break
            case Qt.Key_Return:
            case Qt.Key_Enter:
                if (list_popup.highlighted_value >= 0 && list_popup.button.entries_enabled)
                    list_popup.choose(list_popup.highlighted_value)
                break
            case Qt.Key_Escape:
                list_popup.close()
                break
            default:
                event.accepted = false
                return
            }
            event.accepted = true
        }

        ColumnLayout {
            id: rows
            x: 4
            y: 4
            width: list_popup.width - 8
            spacing: 1

            Loader {
                active: list_popup.button.first_entry !== ""
                visible: active
                Layout.fillWidth: true
                Layout.minimumWidth: item ? item.natural_width : 0
                Layout.preferredHeight: 26
                sourceComponent: ToolbarMenuRow {
                    popup: list_popup
                    label: list_popup.button.first_entry
                    value: 0
                }
            }
            Repeater {
                model: list_popup.button.entries
                delegate: ToolbarMenuRow {
                    required property string modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.minimumWidth: natural_width
                    Layout.preferredHeight: 26
                    popup: list_popup
                    label: modelData
                    value: list_popup.button.first_entry !== "" ? index + 1 : index
                }
            }
        }
    }
}
