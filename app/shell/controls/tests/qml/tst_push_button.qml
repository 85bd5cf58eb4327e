import QtQuick
import QtTest
import Velmarquin.Theme
import Velmarquin.Controls
import "colors.js" as Colors

Rectangle {
    id: top
    width: 400
    height: 200
    color: "#808080"

    property int escapes: 0

    Column {
        x: 10
        y: 10
        spacing: 10
        Keys.onEscapePressed: top.escapes++

        TextField { id: before }
        Row {
            spacing: 10
            PushButton { id: disabledButton; text: "Off"; enabled: false }
            PushButton { id: button; width: 80 }
        }
    }

    SignalSpy { id: clicks; target: button; signalName: "clicked" }

    TestCase {
        name: "PushButton"
        when: windowShown

        function init() {
            button.text = ""
            button.primary = false
            button.destructive = false
            button.compact = false
            button.enabled = true
            before.focus_input()
            mouseMove(top, 390, 190)
            clicks.clear()
            top.escapes = 0
        }

        // grabImage crops by the item's position in its parent, so grab the whole scene.
        function pixel(x, y) {
            wait(20)
            const p = button.mapToItem(top, x, y)
            return grabImage(top).pixel(p.x, p.y)
        }

        // Background (sampled at the centre) and border (the middle of the top edge) by state,
        // first matching row of the tables; [dark, light] pairs.
        function test_colours_by_state_data() {
            const grey = "#808080"
            return [
                { tag: "disabled", enabled: false, fill: [grey, grey], border: ["#2E3036", "#E0E0DB"] },
                { tag: "primary hovered", primary: true, hover: true, fill: ["#6A71EE", "#6A71EE"], border: ["#6A71EE", "#6A71EE"] },
                { tag: "primary", primary: true, fill: ["#5B62E8", "#5B62E8"], border: ["#5B62E8", "#5B62E8"] },
                { tag: "primary beats destructive", primary: true, destructive: true, hover: true,
                  fill: ["#6A71EE", "#6A71EE"], border: ["#6A71EE", "#6A71EE"] },
                { tag: "destructive hovered", destructive: true, hover: true,
                  fill: [Colors.blend("#E5636A", grey, 0.12), Colors.blend("#C9434B", grey, 0.12)], border: ["#3D4047", "#CDCDC7"] },
                { tag: "destructive at rest", destructive: true, fill: ["#2A2C32", "#FFFFFF"], border: ["#3D4047", "#CDCDC7"] },
                { tag: "hovered", hover: true, fill: ["#26282D", "#E8E8E4"], border: ["#3D4047", "#CDCDC7"] },
                { tag: "at rest", fill: ["#2A2C32", "#FFFFFF"], border: ["#3D4047", "#CDCDC7"] },
                { tag: "focused", focus: true, fill: ["#2A2C32", "#FFFFFF"], border: ["#9AA0FF", "#4A50D4"] },
                { tag: "focused primary", focus: true, primary: true, fill: ["#5B62E8", "#5B62E8"], border: ["#ECEDF0", "#1C1D21"] },
            ]
        }
        function test_colours_by_state(data) {
            button.enabled = data.enabled !== false
            button.primary = !!data.primary
            button.destructive = !!data.destructive
            if (data.focus) button.focus_button()
            if (data.hover) mouseMove(button, 40, 14)
            const fill = pixel(40, 14)
            verify(Colors.near(fill, Colors.pick(data.fill, ThemeFonts.dark)), "fill " + fill)
            const border = pixel(40, 0)
            verify(Colors.near(border, Colors.pick(data.border, ThemeFonts.dark)), "border " + border)
            compare(button.border.width, data.focus ? 2 : 1)
        }

        function test_label_colour_by_state_data() {
            return [
                { tag: "disabled", enabled: false, primary: true, label: ["#868A93", "#6B6F77"] },
                { tag: "primary", primary: true, destructive: true, label: ["#FFFFFF", "#FFFFFF"] },
                { tag: "destructive", destructive: true, label: ["#E5636A", "#C9434B"] },
                { tag: "plain", label: ["#ECEDF0", "#1C1D21"] },
            ]
        }
        function test_label_colour_by_state(data) {
            button.text = "Save"
            button.enabled = data.enabled !== false
            button.primary = !!data.primary
            button.destructive = !!data.destructive
            compare(button.children[0].color, Qt.color(Colors.pick(data.label, ThemeFonts.dark)))
        }

        function test_minimum_width_is_the_padding_alone_when_empty() {
            compare(button.min_width, 28)
            compare(button.implicitHeight, 28)
            compare(button.radius, 7)
            button.compact = true
            compare(button.min_width, 20)
            compare(button.implicitHeight, 20)
            compare(button.radius, 5)
            button.text = "Connect"
            compare(button.min_width, Math.ceil(button.children[0].implicitWidth) + 20)
            button.compact = false
            compare(button.min_width, Math.ceil(button.children[0].implicitWidth) + 28)
        }

        function test_tab_focuses_and_a_click_does_not() {
            mouseClick(button)
            compare(clicks.count, 1)
            verify(!button.has_focus)
            verify(before.has_focus)
            // The disabled button between them is not in the chain.
            keyClick(Qt.Key_Tab)
            verify(button.has_focus)
            verify(!disabledButton.activeFocus)
        }

        function test_return_enter_and_space_click_once_each_and_other_keys_pass_data() {
            return [
                { tag: "Return", key: Qt.Key_Return, clicks: 1 },
                { tag: "Enter", key: Qt.Key_Enter, clicks: 1 },
                { tag: "Space", key: Qt.Key_Space, clicks: 1 },
                { tag: "Escape", key: Qt.Key_Escape, clicks: 0, escapes: 1 },
                { tag: "letter", key: Qt.Key_A, clicks: 0 },
            ]
        }
        function test_return_enter_and_space_click_once_each_and_other_keys_pass(data) {
            button.focus_button()
            keyClick(data.key)
            compare(clicks.count, data.clicks)
            compare(top.escapes, data.escapes || 0)
        }

        function test_a_disabled_button_takes_no_click() {
            button.enabled = false
            mouseClick(button)
            compare(clicks.count, 0)
        }
    }
}
