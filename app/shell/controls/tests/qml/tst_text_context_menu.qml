import QtQuick
import QtQuick.Templates as T
import QtTest
import Velmarquin.Controls

Item {
    id: top
    width: 500
    height: 400
    readonly property Item overlay: T.Overlay.overlay

    TextField { id: field; x: 10; y: 10; width: 200 }
    TextField { id: other; x: 10; y: 60 }
    TextInput { id: clipboard; x: 10; y: 110; width: 100; height: 20 }

    Component {
        id: body_component
        MenuItemChevron { width: 100; height: 30 }
    }
    SignalSpy { id: activations; signalName: "activated" }

    TestCase {
        name: "TextContextMenu"
        when: windowShown

        readonly property var english: ["Undo", "Redo", "", "Cut", "Copy", "Paste", "Select All"]
        readonly property var russian: ["Отменить", "Повторить", "", "Вырезать", "Скопировать", "Вставить", "Выбрать все"]

        function init() {
            if (field.base.menu_popup) field.base.menu_popup.close()
            field.text = ""
            field.input_type = TextFieldBase.Text
            field.read_only = false
            field.revealed = false
            other.focus_input()
            activations.clear()
        }

        function menu() {
            return field.base.menu_popup
        }
        function open_popups() {
            let count = 0
            const overlay = top.overlay
            for (let i = 0; i < overlay.children.length; ++i) {
                if (overlay.children[i].visible) ++count
            }
            return count
        }
        function titles(indexes) {
            const all = language_index === 1 ? russian : english
            return indexes.map((i) => all[i])
        }

        function test_entries_and_their_enabled_flags_data() {
            return [
                { tag: "empty field", present: [0, 1, 2, 3, 4, 5, 6], enabled: [true, true, false, false, false, true, false] },
                { tag: "selected text", text: "alpha", select: true, present: [0, 1, 2, 3, 4, 5, 6],
                  enabled: [true, true, false, true, true, true, true] },
                { tag: "selected password", text: "hunter2", password: true, select: true, present: [0, 1, 2, 3, 4, 5, 6],
                  enabled: [true, true, false, false, false, true, true] },
                { tag: "revealed password", text: "hunter2", password: true, revealed: true, select: true,
                  present: [0, 1, 2, 3, 4, 5, 6], enabled: [true, true, false, false, false, true, true] },
                { tag: "read-only field", text: "alpha", read_only: true, select: true, present: [4, 6], enabled: [true, true] },
            ]
        }
        function test_entries_and_their_enabled_flags(data) {
            field.text = data.text || ""
            field.input_type = data.password ? TextFieldBase.Password : TextFieldBase.Text
            field.read_only = !!data.read_only
            field.focus_input()
            field.revealed = !!data.revealed
            if (data.select) field.base.select_all()
            mouseClick(field, 30, 16, Qt.RightButton)
            verify(menu())
            compare(menu().entries.map((entry) => entry.title), titles(data.present))
            compare(menu().entries.map((entry) => entry.enabled), data.enabled)
        }

        function test_a_right_press_opens_at_the_pointer_and_a_second_leaves_one_popup() {
            field.text = "alpha"
            mousePress(field, 30, 16, Qt.RightButton)
            mouseRelease(field, 30, 16, Qt.RightButton)
            const first = menu()
            verify(first && first.opened)
            compare(first.x, 30 - 12)
            mouseClick(field, 90, 10, Qt.RightButton)
            wait(0)
            verify(menu() !== first)
            verify(menu().opened)
            compare(menu().x, 90 - 12)
            compare(menu().y, 10)
            compare(open_popups(), 1)
        }

        function test_shift_f10_and_the_menu_key_open_at_the_corner_data() {
            return [
                { tag: "Shift+F10", key: Qt.Key_F10, modifiers: Qt.ShiftModifier },
                { tag: "Menu", key: Qt.Key_Menu, modifiers: Qt.NoModifier },
            ]
        }
        function test_shift_f10_and_the_menu_key_open_at_the_corner(data) {
            field.focus_input()
            keyClick(data.key, data.modifiers)
            verify(menu() && menu().opened)
            compare(menu().x, 0)
            compare(menu().y, 0)
            // F10 alone does not.
            menu().close()
            keyClick(Qt.Key_F10)
            compare(menu(), null)
        }

        // Down from Redo passes the separator, and Cut and Copy while nothing is selected.
        function test_keys_move_over_the_entries_and_escape_gives_the_field_back_data() {
            return [
                { tag: "nothing selected", select: false, after_redo: 5 },
                { tag: "text selected", select: true, after_redo: 3 },
            ]
        }
        function test_keys_move_over_the_entries_and_escape_gives_the_field_back(data) {
            field.text = "alpha"
            field.focus_input()
            if (data.select) field.base.select_all()
            keyClick(Qt.Key_Menu)
            keyClick(Qt.Key_Down)
            compare(menu().current_index, 0)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(menu().current_index, data.after_redo)
            keyClick(Qt.Key_Up)
            compare(menu().current_index, 1)
            keyClick(Qt.Key_Escape)
            compare(menu(), null)
            verify(field.has_focus)
            compare(field.text, "alpha")
        }

        function test_keys_find_nothing_to_highlight_when_every_entry_is_disabled() {
            field.read_only = true
            field.focus_input()
            keyClick(Qt.Key_Menu)
            activations.target = menu()
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Up)
            compare(menu().current_index, -1)
            keyClick(Qt.Key_Return)
            compare(activations.count, 0)
            verify(menu())
        }

        function test_select_all_then_copy_reaches_the_clipboard() {
            field.text = "alpha"
            field.focus_input()
            keyClick(Qt.Key_Menu)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Return)
            compare(field.base.text_input.selectedText, "alpha")
            verify(field.has_focus)
            keyClick(Qt.Key_Menu)
            for (let i = 0; i < 4; ++i) keyClick(Qt.Key_Down)
            compare(menu().current_index, 4)
            keyClick(Qt.Key_Return)
            compare(menu(), null)
            clipboard.text = ""
            clipboard.paste()
            compare(clipboard.text, "alpha")
        }

        function test_a_click_on_an_entry_right_after_opening_runs_it() {
            field.text = "alpha"
            field.focus_input()
            keyClick(Qt.Key_Menu)
            // Select All is the last row, at the bottom of the list.
            const popup = menu()
            mouseClick(popup.contentItem, 40, popup.contentItem.height - 16)
            compare(field.base.text_input.selectedText, "alpha")
            compare(menu(), null)
        }

        // The release of the press that opened a menu must not choose the entry under the pointer.
        function test_the_release_guard_data() {
            return [
                { tag: "soon, no press inside", elapsed: 100, activations: 0 },
                { tag: "exactly 300 ms", elapsed: 300, activations: 0 },
                { tag: "past 300 ms", elapsed: 301, activations: 1 },
                { tag: "soon, after a press inside", press: true, elapsed: 10, activations: 1 },
                { tag: "on the left edge", press: true, x: 0, activations: 0 },
                { tag: "on the right edge", press: true, x: 100, activations: 0 },
                { tag: "on the top edge", press: true, y: 0, activations: 0 },
                { tag: "on the bottom edge", press: true, y: 30, activations: 0 },
                { tag: "outside", press: true, x: 140, activations: 0 },
                { tag: "disabled", press: true, enabled: false, activations: 0 },
                { tag: "sub-menu, on press only once", sub_menu: true, press: true, elapsed: 400, activations: 1 },
            ]
        }
        function test_the_release_guard(data) {
            const body = createTemporaryObject(body_component, top, {
                entry: { title: "Entry", enabled: data.enabled !== false, has_sub_menu: !!data.sub_menu } })
            activations.target = body
            if (data.press) body.press()
            body.release(data.x === undefined ? 50 : data.x, data.y === undefined ? 15 : data.y,
                         body.opened_at + (data.elapsed === undefined ? 10 : data.elapsed))
            compare(activations.count, data.activations)
        }

        function test_every_button_acts_alike_on_an_entry_data() {
            return [
                { tag: "left", button: Qt.LeftButton },
                { tag: "right", button: Qt.RightButton },
                { tag: "middle", button: Qt.MiddleButton },
            ]
        }
        function test_every_button_acts_alike_on_an_entry(data) {
            const body = createTemporaryObject(body_component, top, { entry: { title: "Entry", enabled: true } })
            activations.target = body
            mouseClick(body, 50, 15, data.button)
            compare(activations.count, 1)
        }
    }
}
