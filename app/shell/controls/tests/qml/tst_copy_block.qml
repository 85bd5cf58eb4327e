import QtQuick
import QtTest
import Velmarquin.Controls

// A password never reaches the clipboard, masked or revealed, by the menu or by any shortcut,
// and a cut deletes nothing either.
Item {
    id: top
    width: 400
    height: 200

    TextField { id: password; x: 10; y: 10; input_type: TextFieldBase.Password }
    TextField { id: plain; x: 10; y: 60 }
    TextInput { id: clipboard; x: 10; y: 110; width: 100; height: 20 }

    TestCase {
        name: "CopyBlock"
        when: windowShown

        function put_on_clipboard(text) {
            clipboard.text = text
            clipboard.selectAll()
            clipboard.copy()
        }
        function read_clipboard() {
            clipboard.text = ""
            clipboard.paste()
            return clipboard.text
        }

        function init() {
            put_on_clipboard("SENTINEL")
            password.text = "hunter2"
            password.revealed = false
            plain.text = "visible"
        }

        function test_no_copy_or_cut_of_a_password_data() {
            let rows = []
            for (const revealed of [false, true]) {
                const look = revealed ? "revealed, " : "masked, "
                for (const keys of ["Ctrl+C", "Ctrl+X", "Ctrl+Insert", "Shift+Del"])
                    rows.push({ tag: look + keys, revealed: revealed, keys: keys })
                for (const entry of ["Cut", "Copy"])
                    rows.push({ tag: look + "menu " + entry, revealed: revealed, entry: entry })
                for (const operation of ["cut", "copy"])
                    rows.push({ tag: look + "base " + operation, revealed: revealed, operation: operation })
            }
            return rows
        }
        function test_no_copy_or_cut_of_a_password(data) {
            password.focus_input()
            password.revealed = data.revealed
            password.base.select_all()
            compare(password.base.text_input.selectedText, "hunter2")
            if (data.keys) {
                keySequence(data.keys)
            } else if (data.entry) {
                password.base.open_menu(0, 0)
                const menu = password.base.menu_popup
                const index = menu.entries.findIndex((entry) => entry.title === qsTranslate("TextContextMenu", data.entry))
                verify(index >= 0)
                verify(!menu.entries[index].enabled)
                menu.activate(index)
                menu.close()
            } else {
                password.base[data.operation]()
            }
            compare(read_clipboard(), "SENTINEL")
            compare(password.text, "hunter2")
        }

        // The same shortcuts on a plain field do reach the clipboard, so the block is the
        // password's and not the test's.
        function test_a_plain_field_copies() {
            plain.focus_input()
            plain.base.select_all()
            keySequence("Ctrl+C")
            compare(read_clipboard(), "visible")
        }
    }
}
