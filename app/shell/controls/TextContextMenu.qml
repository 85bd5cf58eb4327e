import QtQuick
import Velmarquin.Controls

// The context menu of every text field: Undo, Redo, Cut, Copy, Paste and Select All on its
// field. Built afresh for each opening and destroyed once closed. Cut and Copy look at the
// field's declared type, so they stay disabled on a password even while it is revealed.
MenuPopup {
    id: menu
    // The TextFieldBase whose menu this is.
    required property TextFieldCore field
    readonly property bool editable: !field.read_only
    readonly property bool can_copy: field.has_selection && !field.is_password

    entries: [
        { title: qsTr("Undo"), present: editable, enabled: true, run: () => field.undo() },
        { title: qsTr("Redo"), present: editable, enabled: true, run: () => field.redo() },
        { title: "", present: editable, enabled: false, is_separator: true },
        { title: qsTr("Cut"), present: editable, enabled: can_copy, run: () => field.cut() },
        { title: qsTr("Copy"), present: true, enabled: can_copy, run: () => field.copy() },
        { title: qsTr("Paste"), present: editable, enabled: true, run: () => field.paste() },
        { title: qsTr("Select All"), present: true, enabled: field.text !== "", run: () => field.select_all() },
    ].filter(entry => entry.present)

    onActivated: (index) => {
        entries[index].run()
        field.focus_input()
    }
    onEscaped: field.focus_input()
    onClosed: field.menu_closed(menu)
}
