import QtQuick
import QtQuick.Layouts
import QtTest
import Velmarquin.Theme
import Velmarquin.Controls

Item {
    id: top
    width: 500
    height: 500

    property bool model_flag: false

    RowLayout {
        id: chips
        x: 10
        y: 10
        spacing: 3
        SidebarFilterTab { id: chip; text: "Saved" }
        SidebarFilterTab { id: empty_chip; text: "" }
    }
    ToggleSwitch {
        id: accepting
        x: 10
        y: 50
        text: "Accepting"
        checked: top.model_flag
        onToggled: top.model_flag = checked
    }
    ToggleSwitch {
        id: refusing
        x: 10
        y: 80
        text: "Refusing"
        checked: false
    }
    ChoiceBox {
        id: choice
        x: 10
        y: 120
        width: 200
        model: ["one", "two", "three", "four", "five", "six", "seven", "eight"]
    }
    Row {
        x: 300
        y: 10
        Repeater {
            id: dots
            model: [0, 1, 2, 3, 4, -1]
            SmallRoundedRect { required property int modelData; kind: modelData }
        }
    }

    SignalSpy { id: chipClicks; target: chip; signalName: "clicked" }
    SignalSpy { id: refusals; target: refusing; signalName: "toggled" }
    SignalSpy { id: selections; target: choice; signalName: "selected" }

    TestCase {
        name: "SmallParts"
        when: windowShown

        function init() {
            chip.selected = false
            top.model_flag = false
            mouseMove(top, 490, 490)
            chipClicks.clear()
            refusals.clear()
            selections.clear()
        }

        function test_chip_keeps_its_size_and_reports_clicks() {
            tryCompare(chip, "width", Math.ceil(chip.children[0].implicitWidth) + 16)
            compare(chip.height, 22)
            compare(empty_chip.min_width, 16)
            compare(empty_chip.Layout.minimumWidth, 16)
            compare(empty_chip.height, 22)
            compare(chip.border.width, 0)
            mouseMove(chip, 5, 5)
            compare(chip.border.width, 0)
            compare(chip.color, Qt.color(ThemeFonts.dark ? "#26282D" : "#E8E8E4"))
            chip.selected = true
            compare(chip.border.width, 1)
            compare(chip.border.color, Qt.color(ThemeFonts.dark ? "#2E3036" : "#E0E0DB"))
            // Selected and hovered keeps the selected look.
            compare(chip.color, Qt.color(ThemeFonts.dark ? "#2A2C32" : "#FFFFFF"))
            mouseClick(chip)
            compare(chipClicks.count, 1)
            verify(chip.selected)
        }

        function test_switch_reads_the_new_state_in_its_handler_and_snaps_back_when_refused() {
            mouseClick(accepting)
            verify(top.model_flag)
            verify(accepting.checked)
            mouseClick(accepting)
            verify(!top.model_flag)
            // The owner keeps its binding: a change of the flag still reaches the switch.
            top.model_flag = true
            verify(accepting.checked)

            mouseClick(refusing)
            compare(refusals.count, 1)
            verify(!refusing.checked)
        }

        function test_switch_keys_toggle_while_focused_data() {
            return [
                { tag: "Space", key: Qt.Key_Space },
                { tag: "Return", key: Qt.Key_Return },
            ]
        }
        function test_switch_keys_toggle_while_focused(data) {
            accepting.focus_switch()
            keyClick(data.key)
            verify(top.model_flag)
            accepting.enabled = false
            keyClick(data.key)
            verify(top.model_flag)
            accepting.enabled = true
        }

        function test_choice_shows_six_rows_then_scrolls_and_reports_the_text() {
            mouseClick(choice)
            tryCompare(choice.popup, "opened", true)
            compare(choice.popup.height, 6 * 40 + 8)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            compare(choice.currentIndex, 2)
            compare(selections.count, 1)
            compare(selections.signalArguments[0][0], "three")
        }

        function test_status_dot_colours_by_kind() {
            const expected = ThemeFonts.dark ? ["#D9A441", "#5FBF8A", "#9AA0FF", "#E5636A", "#D9A441", "#D9A441"]
                                             : ["#A9750F", "#2E8F5E", "#4A50D4", "#C9434B", "#A9750F", "#A9750F"]
            for (let i = 0; i < dots.count; ++i) {
                compare(dots.itemAt(i).color, Qt.color(expected[i]))
                compare(dots.itemAt(i).radius, 3.5)
            }
        }
    }
}
