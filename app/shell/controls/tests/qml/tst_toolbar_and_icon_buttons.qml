import QtQuick
import QtTest
import Velmarquin.Theme
import Velmarquin.Controls
import "colors.js" as Colors

Rectangle {
    id: top
    width: 300
    height: 200
    color: "#808080"

    ToolbarButton { id: toolbar; x: 10; y: 10; width: 60 }
    IconButton { id: iconButton; x: 100; y: 10; width: 24; height: 24 }
    IconButton { id: closeButton; x: 140; y: 10; width: 20; height: 20; glyph: "\u00D7" }

    SignalSpy { id: toggles; target: toolbar; signalName: "toggled" }
    SignalSpy { id: iconClicks; target: iconButton; signalName: "clicked" }

    TestCase {
        name: "ToolbarAndIconButtons"
        when: windowShown

        function init() {
            toolbar.text = "Pin"
            toolbar.icon = ""
            toolbar.checked = false
            toolbar.enabled = true
            iconButton.icon = ""
            iconButton.glyph = "+"
            mouseMove(top, 290, 190)
            toggles.clear()
            iconClicks.clear()
        }

        // grabImage crops by the item's position in its parent, so grab the whole scene.
        function pixel(item, x, y) {
            wait(20)
            const p = item.mapToItem(top, x, y)
            return grabImage(top).pixel(p.x, p.y)
        }
        function is_icon(item) { return item.drawing !== undefined }
        function is_text(item) { return item.textFormat !== undefined }
        function part(item, type) {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.sourceComponent !== undefined && child.item && type(child.item)) return child.item
            }
            return null
        }

        function test_a_click_asks_for_the_opposite_of_checked() {
            mouseClick(toolbar)
            toolbar.checked = true
            mouseClick(toolbar)
            compare(toggles.count, 2)
            compare(toggles.signalArguments[0][0], true)
            compare(toggles.signalArguments[1][0], false)
            // The owner decides: the button changed nothing itself.
            verify(toolbar.checked)
            toolbar.enabled = false
            mouseClick(toolbar)
            compare(toggles.count, 2)
        }

        function test_toolbar_background_by_state_data() {
            const grey = "#808080"
            return [
                { tag: "disabled and checked", enabled: false, checked: true, fill: [grey, grey], content: ["#868A93", "#6B6F77"] },
                { tag: "checked and hovered", checked: true, hover: true, fill: ["#333547", "#E2E3F8"], content: ["#9AA0FF", "#4A50D4"] },
                { tag: "hovered", hover: true, fill: ["#26282D", "#E8E8E4"], content: ["#ECEDF0", "#1C1D21"] },
                { tag: "at rest", fill: [grey, grey], content: ["#AEB2BB", "#4F535A"] },
            ]
        }
        function test_toolbar_background_by_state(data) {
            toolbar.text = ""
            toolbar.enabled = data.enabled !== false
            toolbar.checked = !!data.checked
            if (data.hover) mouseMove(toolbar, 30, 14)
            verify(Colors.near(pixel(toolbar, 30, 14), Colors.pick(data.fill, ThemeFonts.dark)))
            compare(toolbar.content_color, Qt.color(Colors.pick(data.content, ThemeFonts.dark)))
        }

        function test_an_icon_replaces_the_label_and_sets_the_minimum_to_28() {
            toolbar.text = ""
            compare(toolbar.min_width, 20)
            toolbar.text = "A rather long label"
            const label_width = toolbar.min_width - 20
            verify(label_width > 40)
            toolbar.icon = "plus"
            compare(toolbar.min_width, 28)
            const icon = part(toolbar, is_icon)
            verify(icon)
            const at = icon.mapToItem(toolbar, 0, 0)
            compare(at.x, (toolbar.width - 16) / 2)
            compare(at.y, 6)
            compare(icon.width, 16)
            verify(!toolbar.children[0].visible)
            toolbar.icon = ""
            verify(toolbar.children[0].visible)
            compare(part(toolbar, is_icon), null)
        }

        function test_icon_button_shows_a_glyph_or_a_centred_icon() {
            verify(part(iconButton, is_text))
            compare(part(iconButton, is_icon), null)
            iconButton.icon = "gear"
            compare(part(iconButton, is_text), null)
            const icon = part(iconButton, is_icon)
            const at = icon.mapToItem(iconButton, 0, 0)
            compare(at.x, 4)
            compare(at.y, 4)
            compare(icon.width, 16)
            // The 20 × 20 close button still centres its 14 px glyph.
            const glyph = part(closeButton, is_text)
            compare(glyph.font.pixelSize, 14)
            compare(glyph.width, 20)
            compare(glyph.horizontalAlignment, Text.AlignHCenter)
            compare(glyph.verticalAlignment, Text.AlignVCenter)
        }

        // The gear's outline (the path before its centre circle) reaches its extent on both axes.
        function test_gear_outline_spans_its_extent() {
            iconButton.icon = "gear"
            const path = part(iconButton, is_icon).drawing.path
            const outline = path.substring(0, path.indexOf("M", 1))
            const numbers = outline.match(/[0-9.]+/g).map(Number)
            const xs = numbers.filter((_, i) => i % 2 === 0)
            const ys = numbers.filter((_, i) => i % 2 === 1)
            for (const axis of [xs, ys]) {
                fuzzyCompare(Math.min(...axis), 1.37, 0.005)
                fuzzyCompare(Math.max(...axis), 14.63, 0.005)
            }
        }

        function test_icon_button_highlights_under_the_pointer_and_clicks() {
            iconButton.icon = "plus"
            verify(Colors.near(pixel(iconButton, 2, 12), "#808080"))
            compare(iconButton.foreground, Qt.color(ThemeFonts.dark ? "#AEB2BB" : "#4F535A"))
            mouseMove(iconButton, 12, 12)
            verify(Colors.near(pixel(iconButton, 2, 12), ThemeFonts.dark ? "#26282D" : "#E8E8E4"))
            compare(iconButton.foreground, Qt.color(ThemeFonts.dark ? "#ECEDF0" : "#1C1D21"))
            mouseClick(iconButton)
            compare(iconClicks.count, 1)
        }
    }
}
