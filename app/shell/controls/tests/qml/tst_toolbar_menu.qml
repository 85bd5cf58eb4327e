import QtQuick
import QtQuick.Templates as T
import QtTest
import Velmarquin.Theme
import Velmarquin.Controls

Item {
    id: top
    width: 500
    height: 400
    readonly property Item overlay: T.Overlay.overlay

    ToolbarMenuButton { id: menu; x: 10; y: 4; width: 120 }

    SignalSpy { id: chosen; target: menu; signalName: "chosen" }

    TestCase {
        name: "ToolbarMenuButton"
        when: windowShown

        function init() {
            if (menu.open_popup) menu.open_popup.close()
            menu.title = ""
            menu.first_entry = ""
            menu.entries = ["B&W", "Gray", "Adaptive", "Highest"]
            menu.current_index = 0
            menu.width = 120
            menu.enabled = true
            menu.entries_enabled = true
            menu.entries_note = ""
            chosen.clear()
        }

        function value_text() {
            return findChild(menu, "value").text
        }
        function rows() {
            const layout = menu.open_popup.contentItem.children[0]
            let found = []
            for (let i = 0; i < layout.children.length; ++i) {
                const child = layout.children[i]
                const row = child.sourceComponent !== undefined ? child.item : child
                if (row && row.label !== undefined && row.visible) found.push(row)
            }
            return found
        }

        function test_value_numbering_data() {
            return [
                { tag: "first entry is 0", first: "All", value: 0, text: "All" },
                { tag: "with a first entry, 1 is the first row", first: "All", value: 1, text: "B&W" },
                { tag: "with a first entry, 4 is the last row", first: "All", value: 4, text: "Highest" },
                { tag: "with a first entry, past the end", first: "All", value: 5, text: "" },
                { tag: "without, 0 is the first row", value: 0, text: "B&W" },
                { tag: "without, 2 is the third row", value: 2, text: "Adaptive" },
                { tag: "without, past the end", value: 4, text: "" },
                { tag: "minus one", value: -1, text: "" },
                { tag: "with a first entry, minus one", first: "All", value: -1, text: "" },
            ]
        }
        function test_value_numbering(data) {
            menu.first_entry = data.first || ""
            menu.current_index = data.value
            compare(value_text(), data.text)
        }

        function test_rows_carry_the_values_and_mark_the_current_one() {
            menu.first_entry = "All"
            menu.current_index = 2
            mouseClick(menu)
            const shown = rows()
            compare(shown.map((row) => row.label), ["All", "B&W", "Gray", "Adaptive", "Highest"])
            compare(shown.map((row) => row.value), [0, 1, 2, 3, 4])
            compare(shown.map((row) => row.is_current), [false, false, true, false, false])
            const current = shown[2].children[0]
            compare(current.font.weight, ThemeFonts.weight_medium)
            compare(current.color, Qt.color(ThemeFonts.dark ? "#9AA0FF" : "#4A50D4"))
            // Entries changing while the list is open renumber the rows at once.
            menu.first_entry = ""
            compare(rows().map((row) => row.value), [0, 1, 2, 3])
        }

        function test_popup_and_row_widths() {
            mouseClick(menu)
            const popup = menu.open_popup
            compare(popup.x, 0)
            compare(popup.y, 32)
            compare(popup.width, 120)
            compare(popup.height, 8 + 4 * 26 + 3)
            for (const row of rows()) {
                compare(row.width, 120 - 8)
                compare(row.height, 26)
                compare(row.mapToItem(popup.contentItem, 0, 0).x, 4)
            }
            popup.close()
            // A list wider than the button widens the popup to it.
            menu.width = 40
            menu.entries = ["A very long choice indeed", "B"]
            mouseClick(menu)
            const wide = rows()
            const natural = wide[0].natural_width
            verify(natural > 40)
            compare(menu.open_popup.width, natural + 8)
            compare(wide[1].width, natural)
        }

        function test_a_click_while_open_leaves_one_fresh_popup() {
            mouseClick(menu)
            const first = menu.open_popup
            verify(first.opened)
            verify(menu.popup_open)
            mouseClick(menu)
            wait(0)
            verify(menu.open_popup !== null)
            verify(menu.open_popup !== first)
            verify(menu.open_popup.opened)
            let open = 0
            const overlay = top.overlay
            for (let i = 0; i < overlay.children.length; ++i) {
                if (overlay.children[i].visible) ++open
            }
            compare(open, 1)
        }

        function test_a_row_raises_its_value_even_when_current_then_closes() {
            menu.current_index = 1
            mouseClick(menu)
            mouseClick(rows()[1])
            compare(chosen.count, 1)
            compare(chosen.signalArguments[0][0], 1)
            compare(menu.open_popup, null)
            verify(!menu.popup_open)
            // The button changed nothing itself.
            compare(menu.current_index, 1)
        }

        // Disabled entries: the list opens, every row is grey and chooses nothing by click or key,
        // and the row under the pointer or picked with the keys shows the note as its tool tip.
        function test_disabled_entries_choose_nothing_and_say_why() {
            menu.entries_enabled = false
            menu.entries_note = "keeps its own"
            menu.current_index = 1
            mouseClick(menu)
            const shown = rows()
            const label = (row) => row.children[0]
            for (const row of shown)
                compare(label(row).color, ThemeFonts.text_disabled, row.label + " is grey, the current one too")
            const note = findChild(shown[2], "entry_note")
            verify(!note.visible)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            compare(chosen.count, 0)
            verify(menu.open_popup, "Return on a disabled row leaves the list open")
            tryVerify(() => findChild(shown[0], "entry_note").visible)
            compare(findChild(shown[0], "entry_note").text, "keeps its own")
            mouseMove(shown[2])
            tryVerify(() => note.visible, 2000, "the row under the pointer says why")
            mouseClick(shown[2])
            compare(chosen.count, 0)
            keyClick(Qt.Key_Escape)
            compare(menu.open_popup, null)
            // Off the rows, so that the next list does not open under the pointer.
            mouseMove(top, top.width - 5, top.height - 5)
        }

        function test_keys_in_the_popup() {
            mouseClick(menu)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Return)
            compare(chosen.count, 1)
            compare(chosen.signalArguments[0][0], 1)
            mouseClick(menu)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Enter)
            compare(chosen.signalArguments[1][0], 3)
        }

        function test_escape_closes_without_a_choice() {
            mouseClick(menu)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Escape)
            compare(chosen.count, 0)
            compare(menu.open_popup, null)
        }

        function test_caption_exists_only_with_a_title() {
            const captions = () => findChild(menu, "caption").item
            compare(captions(), null)
            // The layout settles its size when it is next polished.
            wait(50)
            const bare = menu.implicitWidth
            menu.title = "Quality"
            compare(captions().text, "Quality")
            compare(captions().color, Qt.color(ThemeFonts.dark ? "#868A93" : "#6B6F77"))
            // The caption's cell and one spacing of 6.
            tryVerify(() => Math.abs(menu.implicitWidth - (bare + captions().implicitWidth + 6)) <= 1)
        }

        function test_a_disabled_button_ignores_clicks_and_greys_its_value() {
            menu.enabled = false
            mouseClick(menu)
            compare(menu.open_popup, null)
            compare(findChild(menu, "value").color, Qt.color(ThemeFonts.dark ? "#868A93" : "#6B6F77"))
            compare(menu.color, Qt.color("transparent"))
        }
    }
}
