import QtQuick
import QtQuick.Layouts
import QtTest
import Velmarquin.Theme
import Velmarquin.Controls
import "colors.js" as Colors

Rectangle {
    id: top
    width: 400
    height: 300
    color: "#808080"

    TextField { id: field; x: 10; y: 10; width: 200 }
    TextField { id: other; x: 10; y: 60 }
    TextFieldVariant { id: variant; x: 10; y: 110; min_height: 28; font_size: 12 }

    SignalSpy { id: edits; target: field; signalName: "edited" }
    SignalSpy { id: accepts; target: field; signalName: "accepted" }

    TestCase {
        name: "TextField"
        when: windowShown

        function init() {
            field.enabled = true
            field.read_only = false
            field.input_type = TextFieldBase.Text
            field.text = ""
            field.revealed = false
            field.width = 200
            other.focus_input()
            edits.clear()
            accepts.clear()
        }

        function pixel(item, x, y) {
            wait(20)
            const p = item.mapToItem(top, x, y)
            return grabImage(top).pixel(p.x, p.y)
        }
        function shown_icons() {
            const access = field.children[0]
            let names = []
            for (let i = 0; i < access.children.length; ++i) {
                const child = access.children[i]
                if (child.sourceComponent !== undefined && child.item) names.push(child.item.name)
            }
            return names
        }

        function test_clear_and_reveal_buttons_show_under_their_conditions_data() {
            const T = TextFieldBase.Text, P = TextFieldBase.Password, N = TextFieldBase.Number
            return [
                { tag: "empty, focused", text: "", type: T, focus: true, icons: [] },
                { tag: "text, focused", text: "a", type: T, focus: true, icons: ["dismiss"] },
                { tag: "number, focused", text: "1", type: N, focus: true, icons: ["dismiss"] },
                { tag: "number, 70 px wide", text: "65535", type: N, focus: true, width: 70, icons: [] },
                { tag: "text, 96 px wide", text: "a", type: T, focus: true, width: 96, icons: ["dismiss"] },
                { tag: "text, not focused", text: "a", type: T, focus: false, icons: [] },
                { tag: "text, read-only", text: "a", type: T, read_only: true, focus: true, icons: [] },
                { tag: "text, disabled", text: "a", type: T, enabled: false, focus: true, icons: [] },
                { tag: "password, focused", text: "a", type: P, focus: true, icons: ["eye"] },
                { tag: "password, read-only", text: "a", type: P, read_only: true, focus: true, icons: ["eye"] },
                { tag: "password, empty", text: "", type: P, focus: true, icons: [] },
                { tag: "password, not focused", text: "a", type: P, focus: false, icons: [] },
            ]
        }
        function test_clear_and_reveal_buttons_show_under_their_conditions(data) {
            if (data.width) field.width = data.width
            field.input_type = data.type
            field.text = data.text
            field.read_only = !!data.read_only
            field.enabled = data.enabled !== false
            if (data.focus) field.focus_input()
            compare(shown_icons(), data.icons)
            // Each takes 16 px from the text area.
            compare(field.base.width, field.width - 24 - 16 * data.icons.length)
        }

        function test_clear_empties_the_field_reports_once_and_keeps_the_focus() {
            field.text = "alpha"
            field.focus_input()
            mouseClick(field, field.width - 12 - 8, field.height / 2)
            compare(field.text, "")
            compare(edits.count, 1)
            compare(edits.signalArguments[0][0], "")
            verify(field.has_focus)
            compare(shown_icons(), [])
        }

        function test_reveal_toggles_and_a_blur_masks_again() {
            field.input_type = TextFieldBase.Password
            field.text = "hunter2"
            field.focus_input()
            verify(field.base.display_text !== "hunter2")
            mouseClick(field, field.width - 12 - 8, field.height / 2)
            verify(field.revealed)
            compare(field.base.display_text, "hunter2")
            compare(shown_icons(), ["eye_off"])
            mouseClick(field, field.width - 12 - 8, field.height / 2)
            verify(!field.revealed)
            compare(shown_icons(), ["eye"])
            mouseClick(field, field.width - 12 - 8, field.height / 2)
            verify(field.revealed)
            other.focus_input()
            verify(!field.revealed)
            verify(field.base.display_text !== "hunter2")
            field.focus_input()
            compare(shown_icons(), ["eye"])
        }

        // Background at the left padding, frame at the top edge and underline at the bottom, by
        // visual state; alphas drawn over the grey behind.
        function test_colours_by_visual_state_data() {
            const grey = "#808080"
            return [
                { tag: "rest", state: 0, fill: [Colors.blend("#FFFFFF", grey, 0x0F / 255), Colors.blend("#FFFFFF", grey, 0xB3 / 255)],
                  text: ["#FFFFFF", "#E6000000"] },
                { tag: "disabled", state: 1, enabled: false, fill: [Colors.blend("#FFFFFF", grey, 0x0A / 255), Colors.blend("#F9F9F9", grey, 0x4D / 255)],
                  text: ["#5EFFFFFF", "#5E000000"] },
                { tag: "focused", state: 2, focus: true, fill: [Colors.blend("#1E1E1E", grey, 0xB3 / 255), "#FFFFFF"],
                  text: ["#FFFFFF", "#E6000000"] },
            ]
        }
        function test_colours_by_visual_state(data) {
            field.enabled = data.enabled !== false
            if (data.focus) field.focus_input()
            compare(field.visual_state, data.state)
            verify(Colors.near(pixel(field, 6, 16), Colors.pick(data.fill, ThemeFonts.dark)), "fill")
            verify(Colors.near(pixel(field, 100, 0), Colors.blend(ThemeFonts.dark ? "#FFFFFF" : "#000000", "#808080",
                                                                  (ThemeFonts.dark ? 0x14 : 0x0F) / 255)), "frame")
            compare(field.text_color, Qt.color(Colors.pick(data.text, ThemeFonts.dark)))
            const underline = pixel(field, 100, field.height - 1)
            const accent = ThemeFonts.dark ? "#60CDFF" : "#005FB8"
            compare(Colors.near(underline, accent), data.state === 2)
        }

        function test_minimum_size_is_160_by_32_unless_the_owner_lowers_the_height() {
            compare(other.implicitWidth, 160)
            compare(other.implicitHeight, 32)
            compare(other.Layout.minimumWidth, 160)
            compare(variant.implicitHeight, 28)
            compare(variant.base.font.pixelSize, 12)
        }

        function test_return_raises_accepted_with_the_text() {
            field.text = "host"
            field.focus_input()
            keyClick(Qt.Key_Return)
            compare(accepts.count, 1)
            compare(accepts.signalArguments[0][0], "host")
        }

        function test_typing_reports_each_edit_and_a_number_field_takes_digits_only() {
            field.focus_input()
            keyClick("a")
            keyClick("b")
            compare(edits.count, 2)
            compare(edits.signalArguments[1][0], "ab")
            field.text = ""
            field.input_type = TextFieldBase.Number
            for (const key of ["1", "x", "2"]) keyClick(key)
            compare(field.text, "12")
            verify(!field.base.replace_text("3a"))
            compare(field.text, "12")
        }

        function test_the_text_scrolls_to_keep_the_cursor_clear_of_the_edges() {
            const input = field.base.text_input
            field.text = "short"
            field.focus_input()
            keyClick(Qt.Key_End)
            compare(input.x, 0)
            field.text = "x".repeat(120)
            keyClick(Qt.Key_End)
            // At the end the text's end meets the right edge.
            compare(input.x + input.width, field.base.width - 1)
            keyClick(Qt.Key_Home)
            compare(input.x, 0)
            // Moving right keeps the cursor the margin and its own width from the right edge.
            while (input.x === 0) keyClick(Qt.Key_Right)
            compare(input.x + input.cursorRectangle.x, field.base.width - 24 - 1)
            // Moving back left keeps it the margin from the left edge.
            keyClick(Qt.Key_End)
            for (let i = 0; i < 40; ++i) keyClick(Qt.Key_Left)
            compare(input.x + input.cursorRectangle.x, 24)
        }

        function test_selection_offsets_are_utf8_bytes() {
            field.text = "abc"
            field.set_selection_offsets(-5, 1000)
            compare(field.base.text_input.selectedText, "abc")
            field.text = "a\u00E9b"
            field.set_selection_offsets(1, 2)
            compare(field.base.text_input.selectedText, "\u00E9")
        }

        function test_the_placeholder_shows_only_while_empty() {
            field.placeholder_text = "Host name"
            const placeholder = field.base.children[0].children[0]
            compare(placeholder.text, "Host name")
            field.text = "x"
            compare(placeholder.text, "")
        }
    }
}
