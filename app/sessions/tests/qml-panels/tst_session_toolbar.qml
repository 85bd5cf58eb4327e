import QtQuick
import QtQuick.Layouts
import QtTest
import Velmarquin.Controls
import Velmarquin.Theme
import Velmarquin.Shell
import Velmarquin.Sessions
import Velmarquin.PanelsTest

Item {
    id: scene
    width: 1000
    height: 600

    // A known colour under the bar, for its translucency.
    Rectangle {
        anchors.fill: parent
        color: "#FF0000"
    }

    property var reports: []

    readonly property var vnc_record: ({
        title: "studio", connected: true, vnc_session: true, has_displays: true, display_index: 2,
        quality_offered: true, quality_changeable: true, quality_index: 1, curtain_offered: true, curtained: true,
        observing: false, ctrl_alt_del_available: true, security_note: 2
    })

    Component {
        id: barComponent
        SessionToolbar {
            area_width: 1000
            displays: ["1 (main)", "2", "3"]
            onPosition_dragged: (p) => position = p
            onRectangle_changed: (x, y, width, height) => scene.reports = scene.reports.concat([[x, y, width, height]])
        }
    }

    Component {
        id: areaComponent
        SessionArea {
            width: 1000
            height: 600
            has_active_tab: true
            display_names: ["1 (main)", "2"]
            session_view: Records.make(scene.vnc_record)
        }
    }

    TestCase {
        name: "SessionToolbar"
        when: windowShown

        readonly property bool russian: StatusTexts.language_index === 1

        function make(properties) {
            scene.reports = []
            return createTemporaryObject(barComponent, scene, properties || {})
        }
        function part(bar, name) {
            const slot = findChild(bar, name)
            return slot ? slot.item : null
        }
        function settle(bar) {
            tryCompare(bar, "height", bar.engaged ? 36 : 14)
            const row = findChild(bar, "toolbar_row")
            tryCompare(bar, "width", bar.engaged ? Math.min(row.implicitWidth + 20, bar.area_width) : 160)
            // The row is laid out again a frame after its width settled.
            if (bar.engaged) {
                const stats = findChild(bar, "statistics_button")
                tryVerify(() => Math.abs(stats.x + stats.width - row.width) < 0.5, 1000, "the row fills the bar")
            }
        }
        // A compact bar's row need not end at the statistics button (it may wrap). The row learns
        // its new width when it is laid out, the bar's width then animates to it, and the row is
        // laid out once more at the end: on busy cores each step can come frames later.
        function settle_compact(bar, area) {
            const rows = [findChild(bar, "toolbar_row"), findChild(bar, "toolbar_second_row")]
            rows.forEach(row => waitForItemPolished(row))
            tryVerify(() => bar.compact && bar.height === (bar.wrapped ? 68 : 36), 3000, "the bar is compact")
            tryVerify(() => Math.abs(bar.width - Math.min(bar.row_width, area)) < 0.01, 3000, "the bar is as wide as its row")
            rows.forEach(row => waitForItemPolished(row))
        }
        function move_off() {
            mouseMove(scene, 500, 500)
        }

        function init() {
            move_off()
        }

        function test_engaged_data() {
            return [
                { tag: "at rest", props: {}, engaged: false },
                { tag: "pinned", props: { pinned: true }, engaged: true },
                { tag: "lingering", props: { revealed: true }, engaged: true },
                { tag: "display list open", props: { display_menu_open: true }, engaged: true },
                { tag: "quality list open", props: { quality_menu_open: true }, engaged: true },
                { tag: "keyboard list open", props: { keyboard_menu_open: true }, engaged: true },
                { tag: "hovered", props: {}, hover: true, engaged: true },
            ]
        }
        function test_engaged(data) {
            const bar = make(Object.assign({ session: Records.make(scene.vnc_record) }, data.props))
            if (data.hover)
                mouseMove(bar, 20, 7)
            compare(bar.engaged, data.engaged)
            settle(bar)
            compare(findChild(bar, "toolbar_row").visible, data.engaged)
            compare(part(bar, "CollapsedToolbarMark") !== null, !data.engaged)
            if (data.engaged) {
                // Padding 10 on either side, 4 above and below.
                const pin = findChild(bar, "pin_button")
                compare(pin.mapToItem(bar, 0, 0), Qt.point(10, 4))
                const stats = findChild(bar, "statistics_button")
                compare(stats.mapToItem(bar, stats.width, 0).x, bar.width - 10)
            } else {
                const mark = part(bar, "CollapsedToolbarMark")
                compare(mark.mapToItem(bar, 0, 0), Qt.point(76, 3))
            }
        }

        // The pointer returning within the linger time keeps the bar open; it collapses the
        // linger time after the last exit.
        function test_linger() {
            const bar = make({ session: Records.make(scene.vnc_record) })
            mouseMove(bar, 20, 7)
            verify(bar.engaged)
            move_off()
            verify(bar.revealed && bar.linger_running)
            wait(1500)
            mouseMove(bar, 20, 7)
            verify(bar.engaged && !bar.revealed && !bar.linger_running)
            move_off()
            wait(2200)
            verify(bar.engaged, "still lingering 2.2 s after the last exit")
            tryVerify(() => !bar.engaged, 1500)
            verify(!bar.linger_running, "the timer fires once per start")
        }

        function test_pinned_bar_outlasts_the_linger() {
            const bar = make({ session: Records.make(scene.vnc_record), linger_interval: 50 })
            mouseMove(bar, 20, 7)
            settle(bar)
            mouseMove(findChild(bar, "pin_button"))
            mouseClick(findChild(bar, "pin_button"))
            verify(bar.pinned)
            move_off()
            tryVerify(() => !bar.revealed)
            verify(bar.engaged)
            mouseMove(findChild(bar, "pin_button"))
            mouseClick(findChild(bar, "pin_button"))
            verify(!bar.pinned && bar.engaged, "unpinned under the pointer")
            move_off()
            tryVerify(() => !bar.engaged)
        }

        function test_placement_data() {
            return [
                { tag: "centred", area: 1000, position: 0.5, x: 420 },
                { tag: "left edge", area: 1000, position: 0, x: 0 },
                { tag: "right edge", area: 1000, position: 1, x: 840 },
                { tag: "narrower than the bar", area: 100, position: 0.7, x: 0 },
                { tag: "no width", area: 0, position: 0.5, x: 0 },
            ]
        }
        function test_placement(data) {
            const bar = make({ area_width: data.area, position: data.position })
            compare(bar.x, data.x)
        }

        function test_drag_position_data() {
            return [
                { tag: "a step", area: 1000, dx: 10, position: 0.51 },
                { tag: "past the left", area: 1000, dx: -5000, position: 0 },
                { tag: "past the right", area: 1000, dx: 5000, position: 1 },
                { tag: "no width keeps it", area: 0, dx: 40, position: 0.5 },
                { tag: "bar wider than the area", area: 100, dx: 0, position: 0.8 },
            ]
        }
        function test_drag_position(data) {
            const bar = make({ area_width: data.area })
            fuzzyCompare(bar.dragged_position(data.dx), data.position, 1e-9)
        }

        function test_drag_follows_the_pointer_and_stops_at_the_edges() {
            const bar = make()
            mousePress(bar, 20, 7)
            mouseMove(bar, 120, 7)
            fuzzyCompare(bar.position, 0.6, 1e-9)
            compare(bar.x, 520)
            // The bar moved under the pointer: the press point is where the pointer is again.
            mouseMove(bar, -3000, 7)
            compare(bar.position, 0)
            compare(bar.x, 0)
            mouseRelease(bar, 20, 7)
        }

        function test_the_last_report_is_the_geometry() {
            const bar = make({ session: Records.make(scene.vnc_record), top_offset: 0 })
            compare(scene.reports[0], [420, 0, 160, 14], "reported at creation")
            bar.pinned = true
            bar.top_offset = 34
            settle(bar)
            tryCompare(bar, "y", 34)
            wait(50)
            compare(scene.reports[scene.reports.length - 1], [bar.x, bar.y, bar.width, bar.height])
            verify(bar.width > 160)
        }

        function test_background_is_translucent() {
            const bar = make()
            waitForRendering(bar)
            const pixel = grabImage(scene).pixel(bar.x + 20, 7)
            const fill = ThemeFonts.panel_background
            const alpha = 0xF5 / 255
            fuzzyCompare(pixel.r, fill.r * alpha + (1 - alpha), 2.5 / 255)
            fuzzyCompare(pixel.g, fill.g * alpha, 2.5 / 255)
            fuzzyCompare(pixel.b, fill.b * alpha, 2.5 / 255)
        }

        function test_parts_per_record_data() {
            const all = ["DisplayMenu", "QualityMenu", "KeyboardMenu", "CurtainButton", "ControlViewSwitch",
                         "CtrlAltDelButton", "SecurityDot", "SecurityNote"]
            return [
                { tag: "VNC", record: scene.vnc_record, on_windows: true,
                  parts: ["DisplayMenu", "QualityMenu", "CurtainButton", "ControlViewSwitch", "CtrlAltDelButton", "SecurityDot", "SecurityNote"] },
                { tag: "RDP", record: { title: "box", connected: true, is_rdp: true, security_note: 0 }, on_windows: true,
                  parts: ["KeyboardMenu"] },
                { tag: "not on Windows", record: { ctrl_alt_del_available: true }, on_windows: false, parts: [] },
                { tag: "no record", record: undefined, on_windows: true, parts: [] },
            ].map(row => Object.assign(row, { all: all }))
        }
        function test_parts_per_record(data) {
            const bar = make({ session: Records.make(data.record), on_windows: data.on_windows, pinned: true })
            settle(bar)
            const present = data.all.filter(name => part(bar, name) !== null)
            compare(present, data.parts)
            compare(findChild(bar, "toolbar_title").text, data.record ? data.record.title || "" : "")
            // An absent part takes no cell: the row is the present parts and their spacing.
            const row = findChild(bar, "toolbar_row")
            let width = 0
            let cells = 0
            for (let i = 0; i < row.children.length; ++i) {
                const child = row.children[i]
                if (child.visible) {
                    width += child.width
                    cells += 1
                }
            }
            fuzzyCompare(row.width, width + 6 * (cells - 1), 0.01)
        }

        function test_menu_values_data() {
            return [
                { tag: "display k", part: "DisplayMenu", field: "display_index", value: 2, text: "2" },
                { tag: "display all", part: "DisplayMenu", field: "display_index", value: 0, text: russian ? "Все" : "All" },
                { tag: "display not listed", part: "DisplayMenu", field: "display_index", value: -1, text: "" },
                { tag: "quality", part: "QualityMenu", field: "quality_index", value: 1, text: russian ? "Серое" : "Gray" },
                { tag: "keyboard", part: "KeyboardMenu", field: "keyboard_index", value: 1, text: russian ? "Удалённая" : "Remote" },
            ]
        }
        function test_menu_values(data) {
            const record = Object.assign({ connected: true, has_displays: true, quality_offered: true, is_rdp: true }, {})
            record[data.field] = data.value
            const bar = make({ session: Records.make(record), pinned: true })
            const menu = part(bar, data.part)
            compare(findChild(menu, "value").text, data.text)
            verify(menu.enabled)
        }

        // A choice goes out even when it is the current one; the shown value waits for the record.
        function test_choices_reach_the_signals() {
            const bar = make({ session: Records.make(scene.vnc_record), pinned: true })
            settle(bar)
            const spy = createTemporaryObject(signalSpyComponent, scene, { target: bar, signalName: "quality_chosen" })
            const quality = part(bar, "QualityMenu")
            mouseClick(quality)
            verify(bar.quality_menu_open && bar.menu_open)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            compare(spy.signalArguments[0][0], 1)
            verify(!bar.quality_menu_open)

            const display = part(bar, "DisplayMenu")
            const displays = createTemporaryObject(signalSpyComponent, scene, { target: bar, signalName: "display_chosen" })
            display.open_menu()
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Return)
            compare(displays.signalArguments[0][0], 2)
            compare(findChild(display, "value").text, "2")

            const views = createTemporaryObject(signalSpyComponent, scene, { target: bar, signalName: "view_only_switched" })
            const view_switch = part(bar, "ControlViewSwitch")
            mouseClick(findChild(view_switch, "control_segment"))
            mouseClick(findChild(view_switch, "view_segment"))
            compare(views.signalArguments.map(args => args[0]), [false, true])

            const curtain = createTemporaryObject(signalSpyComponent, scene, { target: bar, signalName: "curtain_switched" })
            mouseClick(part(bar, "CurtainButton"))
            compare(curtain.signalArguments.map(args => args[0]), [false])
            verify(part(bar, "CurtainButton").checked, "the button shows the record, not the click")

            const combination = createTemporaryObject(signalSpyComponent, scene, { target: bar, signalName: "reserved_combination" })
            mouseClick(part(bar, "CtrlAltDelButton"))
            compare(combination.count, 1)
        }

        // The Quality menu stays where the bar shows it; its entries take a choice only from a host
        // that acts on one, and say why not otherwise.
        function test_quality_entries_follow_whether_the_host_changes_quality() {
            const bar = make({ session: Records.make(scene.vnc_record), pinned: true })
            const quality = part(bar, "QualityMenu")
            verify(quality.entries_enabled)
            bar.session = Records.make(Object.assign({}, scene.vnc_record, { quality_changeable: false }))
            verify(part(bar, "QualityMenu") === quality, "the menu stays")
            verify(quality.enabled && !quality.entries_enabled)
            compare(quality.entries_note, russian ? "Этот узел сам выбирает качество изображения"
                                                  : "This host keeps its own picture quality")
        }

        function test_disconnected_controls_are_grey_and_inert() {
            const record = Object.assign({}, scene.vnc_record, { connected: false })
            const bar = make({ session: Records.make(record), pinned: true })
            settle(bar)
            const spies = ["quality_chosen", "view_only_switched", "curtain_switched"].map(name =>
                createTemporaryObject(signalSpyComponent, scene, { target: bar, signalName: name }))
            const quality = part(bar, "QualityMenu")
            verify(!quality.enabled)
            mouseClick(quality)
            compare(quality.open_popup, null)
            verify(!bar.menu_open)
            const view_segment = findChild(part(bar, "ControlViewSwitch"), "view_segment")
            mouseMove(view_segment)
            mouseClick(view_segment)
            compare(view_segment.children[0].color, ThemeFonts.text_disabled)
            mouseClick(part(bar, "CurtainButton"))
            for (const spy of spies)
                compare(spy.count, 0, spy.signalName)
        }

        function test_control_view_switch_never_cuts_its_labels() {
            const bar = make({ session: Records.make(scene.vnc_record), pinned: true })
            const view_switch = part(bar, "ControlViewSwitch")
            const control = findChild(view_switch, "control_segment")
            const view = findChild(view_switch, "view_segment")
            compare(view_switch.Layout.minimumWidth, control.Layout.minimumWidth + 1 + view.Layout.minimumWidth + 4)
            // Squeezed to its minimum, each label keeps 11 px on either side.
            view_switch.width = view_switch.Layout.minimumWidth
            for (const segment of [control, view]) {
                const label = segment.children[0]
                verify(segment.width >= label.implicitWidth + 22, segment.objectName)
                compare(segment.height, 24)
                compare(segment.mapToItem(view_switch, 0, 0).y, 2)
            }
            compare(view_switch.radius, 8)
            compare(control.radius, 6)
        }

        // The row's cells are made only once the bar opens, and kept when it collapses again.
        function test_cells_are_made_when_the_bar_first_opens_data() {
            return [
                { tag: "made collapsed, then revealed", props: {}, open: (bar) => bar.revealed = true,
                  close: (bar) => bar.revealed = false },
                { tag: "made pinned", props: { pinned: true }, open: (bar) => {}, close: (bar) => bar.pinned = false },
            ]
        }
        function test_cells_are_made_when_the_bar_first_opens(data) {
            const bar = make(Object.assign({ session: Records.make(scene.vnc_record) }, data.props))
            if (!bar.engaged) {
                compare(part(bar, "QualityMenu"), null)
                compare(part(bar, "ControlViewSwitch"), null)
                compare(part(bar, "SecurityNote"), null)
            }
            data.open(bar)
            verify(bar.engaged)
            const quality = part(bar, "QualityMenu")
            verify(quality !== null && part(bar, "ControlViewSwitch") !== null && part(bar, "SecurityNote") !== null)
            data.close(bar)
            verify(!bar.engaged)
            verify(part(bar, "QualityMenu") === quality, "the cells outlive the bar's collapse")
            settle(bar)
        }

        // A menu that goes with its list open leaves the bar free to collapse.
        function test_a_removed_menu_clears_its_flag() {
            const bar = make({ session: Records.make(scene.vnc_record) })
            bar.revealed = true
            bar.revealed = false
            part(bar, "QualityMenu").open_menu()
            verify(bar.quality_menu_open && bar.engaged)
            bar.session = Records.make(Object.assign({}, scene.vnc_record, { quality_offered: false }))
            compare(part(bar, "QualityMenu"), null)
            verify(!bar.quality_menu_open)
            verify(!bar.engaged)
        }

        function test_security_note_and_dot() {
            const bar = make({ session: Records.make(scene.vnc_record), pinned: true })
            compare(part(bar, "SecurityNote").text, russian ? "Пароль VNC: экран и буфер обмена не зашифрованы"
                                                            : "VNC password: screen and clipboard not encrypted")
            compare(part(bar, "SecurityNote").color, ThemeFonts.warning_text)
            compare(part(bar, "SecurityNote").font.pixelSize, 11)
            settle(bar)
            const dot = findChild(part(bar, "SecurityDot"), "security_dot")
            compare(dot.color, ThemeFonts.warning_text)
            compare(dot.mapToItem(bar, 0, 0).y, (36 - 7) / 2)
            compare(part(bar, "CtrlAltDelButton").text, "Ctrl+Alt+Del")
        }

        // An engaged bar is as wide as its row while the area holds it; in a narrower area the
        // security note gives way, so the statistics button at the end stays inside.
        function test_engaged_bar_fits_the_area_data() {
            return [
                { tag: "wide", area: 1400 },
                { tag: "the default area", area: 975 },
                { tag: "narrow", area: 830 },
            ]
        }
        function test_engaged_bar_fits_the_area(data) {
            const bar = make({ session: Records.make(scene.vnc_record), pinned: true, area_width: data.area })
            settle(bar)
            const row = findChild(bar, "toolbar_row")
            const note = part(bar, "SecurityNote")
            const fits = row.implicitWidth + 20 <= data.area
            compare(bar.width, fits ? row.implicitWidth + 20 : data.area)
            compare(note.truncated, !fits)
            const stats = findChild(bar, "statistics_button")
            compare(stats.mapToItem(bar, stats.width, 0).x, bar.width - 10)
            verify(bar.x + bar.width <= data.area)
            // The other cells keep their widths: only the note is shortened.
            const cells = ["pin_button", "toolbar_title", "statistics_button"].map(name => findChild(bar, name))
                .concat(["DisplayMenu", "QualityMenu", "CurtainButton", "ControlViewSwitch", "CtrlAltDelButton"]
                        .map(name => part(bar, name)))
            for (const cell of cells)
                verify(cell.width >= cell.implicitWidth - 0.01, cell.objectName + " is " + cell.width + " wide")
        }

        // The session area beside an open sidebar at window widths 720 (the minimum), 960 and 1280:
        // every control lies whole inside the area, so the pointer reaches each.
        function test_every_control_inside_the_area_data() {
            return [{ tag: "720", area: 415 }, { tag: "960", area: 655 }, { tag: "1280", area: 975 }]
        }
        function test_every_control_inside_the_area(data) {
            const bar = make({ session: Records.make(scene.vnc_record), pinned: true, area_width: data.area })
            tryVerify(() => bar.height === (bar.wrapped ? 68 : 36) && bar.width === Math.min(bar.row_width, data.area))
            wait(50)
            const controls = ["pin_button", "statistics_button"].map(name => findChild(bar, name))
                .concat(["DisplayMenu", "QualityMenu", "CurtainButton", "CtrlAltDelButton"].map(name => part(bar, name)))
                .concat(["control_segment", "view_segment"].map(name => findChild(part(bar, "ControlViewSwitch"), name)))
            for (const control of controls) {
                const left = control.mapToItem(scene, 0, 0).x
                const right = control.mapToItem(scene, control.width, 0).x
                verify(control.visible && control.width >= control.implicitWidth - 0.01,
                       control.objectName + " is " + control.width + " of " + control.implicitWidth + " wide")
                verify(left >= bar.x - 0.01 && right <= Math.min(bar.x + bar.width, data.area) + 0.01,
                       control.objectName + " spans " + left + " to " + right + " in an area of " + data.area)
                const top = control.mapToItem(bar, 0, 0).y
                verify(top >= 0 && top + control.height <= bar.height, control.objectName + " lies below the bar")
            }
            const stats = findChild(bar, "statistics_button")
            tryVerify(() => Math.abs(stats.mapToItem(bar, stats.width, 0).x - (bar.width - 10)) < 0.5, 1000,
                      "the statistics toggle ends the bar")
            // Tab still walks them in their order, from one line to the next.
            const order = controls.slice(0, 1).concat(controls.slice(2, 5), controls.slice(6), controls.slice(5, 6),
                                                      controls.slice(1, 2))
            order[0].forceActiveFocus(Qt.TabFocusReason)
            for (let i = 1; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                verify(order[i].activeFocus, "Tab " + i + " lands on " + order[i].objectName)
            }
        }

        // A row that changes width under the pointer keeps the bar's left edge, so the control just
        // used stays under the pointer until the bar collapses; then the bar is centred again.
        function test_the_used_control_stays_under_the_pointer_data() {
            return [
                { tag: "View drops Ctrl+Alt+Del", part: "ControlViewSwitch", child: "view_segment",
                  change: { observing: true, ctrl_alt_del_available: false } },
                { tag: "a wider quality", part: "QualityMenu", change: { quality_index: 2 } },
                { tag: "a narrower quality", part: "QualityMenu", base: { quality_index: 3 }, change: { quality_index: 0 } },
                // Too narrow for the titles: the shortened session title keeps its width.
                { tag: "View in a compact bar", part: "ControlViewSwitch", child: "view_segment", area: 520,
                  change: { observing: true, ctrl_alt_del_available: false } },
            ]
        }
        function test_the_used_control_stays_under_the_pointer(data) {
            // Without the note, so that the bar has room to move in either language.
            const start = Object.assign({}, scene.vnc_record, { security_note: 0 }, data.base || {})
            const area = data.area || 1000
            const bar = make({ session: Records.make(start), linger_interval: 200, area_width: area })
            mouseMove(bar, 80, 7)
            if (data.area)
                settle_compact(bar, area)
            else
                settle(bar)
            const control = data.child ? findChild(part(bar, data.part), data.child) : part(bar, data.part)
            const under = control.mapToItem(scene, control.width / 2, control.height / 2)
            const left = control.mapToItem(scene, 0, 0).x
            mouseMove(scene, under.x, under.y)
            const row = findChild(bar, "toolbar_row")
            const was = row.implicitWidth
            bar.session = Records.make(Object.assign({}, start, data.change))
            tryVerify(() => data.area ? !part(bar, "CtrlAltDelButton") : row.implicitWidth !== was, 2000,
                      "the row changes width")
            if (data.area) {
                settle_compact(bar, area)
            } else {
                settle(bar)
                verify(Math.abs(bar.x + bar.width / 2 - 500) > 1, "the row changed width and the bar did not centre")
            }
            fuzzyCompare(control.mapToItem(scene, 0, 0).x, left, 0.5)
            move_off()
            tryVerify(() => !bar.engaged, 3000)
            mouseMove(bar, 80, 7)
            if (!data.area)
                settle(bar)
            tryVerify(() => Math.abs(bar.x - Math.max(0, area / 2 - bar.width / 2)) < 0.5, 2000, "centred again")
        }

        // A pinned bar stays engaged after the pointer has gone; the held edge goes with the pointer.
        function test_a_pinned_bar_centres_again_when_the_pointer_leaves() {
            const start = Object.assign({}, scene.vnc_record, { security_note: 0 })
            const bar = make({ session: Records.make(start), pinned: true })
            mouseMove(bar, 80, 7)
            settle(bar)
            const segment = findChild(part(bar, "ControlViewSwitch"), "view_segment")
            const under = segment.mapToItem(scene, segment.width / 2, segment.height / 2)
            mouseMove(scene, under.x, under.y)
            const row = findChild(bar, "toolbar_row")
            const was = row.implicitWidth
            bar.session = Records.make(Object.assign({}, start, { observing: true, ctrl_alt_del_available: false }))
            tryVerify(() => row.implicitWidth !== was, 2000, "the row changes width")
            settle(bar)
            verify(Math.abs(bar.x + bar.width / 2 - 500) > 1, "the bar kept its edge under the pointer")
            move_off()
            tryVerify(() => Math.abs(bar.x + bar.width / 2 - 500) < 0.5, 2000, "the bar is centred again")
            verify(bar.engaged)
        }

        // The controls that the pointer's arrival opened under it take no click until it moves: a
        // click meant for the handle reaches nothing.
        function test_a_click_on_the_handle_reaches_no_control() {
            const bar = make({ session: Records.make(scene.vnc_record), linger_interval: 100 })
            const spot = bar.mapToItem(scene, 80, 7)
            const names = ["reserved_combination", "view_only_switched", "quality_chosen", "display_chosen",
                           "curtain_switched", "statistics_switched"]
            const spies = names.map(name =>
                createTemporaryObject(signalSpyComponent, scene, { target: bar, signalName: name }))
            for (const x of [spot.x - 60, spot.x, spot.x + 60]) {
                move_off()
                tryVerify(() => !bar.engaged, 4000)
                mouseMove(scene, x, spot.y)
                settle(bar)
                mouseClick(scene, x, spot.y)
                compare(spies.map(spy => spy.count), names.map(() => 0), "a click at " + x)
                verify(!bar.pinned && !bar.menu_open)
            }
            // Once the pointer moved, the control under it takes the click.
            const pin = findChild(bar, "pin_button")
            mouseMove(pin, 6, 14)
            mouseClick(pin, 6, 14)
            verify(bar.pinned)
        }

        // Tab opens the collapsed bar at its handle and walks its controls in their order; Space
        // or Return works the one it is on, and Tab out of the last lets the bar collapse.
        function test_tab_reaches_every_control() {
            const stop = createTemporaryObject(tabStopComponent, scene)
            const bar = make({ session: Records.make(scene.vnc_record), linger_interval: 100 })
            settle(bar)
            verify(!bar.engaged)
            stop.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            tryVerify(() => findChild(bar, "pin_button").activeFocus, 2000, "Tab opens the bar on its first control")
            verify(bar.engaged)
            const view_switch = part(bar, "ControlViewSwitch")
            const order = [findChild(bar, "pin_button"), part(bar, "DisplayMenu"), part(bar, "QualityMenu"),
                           part(bar, "CurtainButton"), findChild(view_switch, "control_segment"),
                           findChild(view_switch, "view_segment"), part(bar, "CtrlAltDelButton"),
                           findChild(bar, "statistics_button")]
            for (let i = 1; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                verify(order[i].activeFocus, "Tab " + i + " lands on " + order[i])
            }
            const views = createTemporaryObject(signalSpyComponent, scene, { target: bar, signalName: "view_only_switched" })
            order[5].forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            compare(views.signalArguments.map(args => args[0]), [true])
            order[2].forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Return)
            verify(bar.quality_menu_open, "Return opens the list")
            keyClick(Qt.Key_Escape)
            order[0].forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            verify(bar.pinned)
            keyClick(Qt.Key_Space)
            verify(!bar.pinned)
            order[7].forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Tab)
            verify(!bar.keyboard_inside)
            tryVerify(() => !bar.engaged, 2000, "the bar collapses once the focus left it")
        }

        // A shortened note shows its whole text as a tool tip under the pointer, a whole one none;
        // where the note has gone, the dot shows it.
        function test_a_shortened_note_shows_its_text_as_tool_tip() {
            const bar = make({ session: Records.make(scene.vnc_record), pinned: true, area_width: 1600 })
            settle(bar)
            const note = part(bar, "SecurityNote")
            const tip = findChild(note, "security_note_tip")
            verify(!note.truncated)
            mouseMove(note, 4, note.height / 2)
            wait(700)
            verify(!tip.visible, "a whole note needs no tool tip")
            move_off()

            // Room for the row with half of the note.
            const without_note = bar.row_width - note.implicitWidth - 6
            bar.area_width = bar.row_width - note.implicitWidth / 2
            settle(bar)
            verify(note.truncated && !bar.compact)
            mouseMove(note, 4, note.height / 2)
            tryVerify(() => tip.visible, 3000, "no tool tip over the shortened note")
            compare(tip.text, note.text)
            move_off()
            tryVerify(() => !tip.visible)

            bar.area_width = without_note - 20
            tryVerify(() => bar.compact && !findChild(bar, "SecurityNote").visible, 2000, "the note gives way")
            compare(part(bar, "SecurityDot").note, note.text, "the dot carries the note as its tool tip")
        }

        // The area keeps the bar's state: mirrors, the statistics switch both ways, the dragged
        // place, and a fresh start when a tab is shown again.
        function test_area_state() {
            const area = createTemporaryObject(areaComponent, scene)
            const layer = findChild(area, "ToolbarLayer")
            const bar = layer.item
            verify(bar)
            compare(bar.x, 420)
            bar.pinned = true
            verify(area.toolbar_engaged)
            settle(bar)
            part(bar, "QualityMenu").open_menu()
            verify(area.toolbar_open && area.picture_input_blocked)
            keyClick(Qt.Key_Escape)
            verify(!area.toolbar_open && !area.picture_input_blocked)

            // A real click: the button lies inside the area in either language.
            mouseClick(findChild(bar, "statistics_button"))
            verify(area.statistics_open)
            area.statistics_open = false
            verify(!findChild(bar, "statistics_button").checked)

            bar.position_dragged(0.25)
            compare(area.toolbar_position, 0.25)

            part(bar, "QualityMenu").open_menu()
            area.has_active_tab = false
            verify(!layer.item)
            verify(!area.toolbar_open && !area.toolbar_engaged)
            area.has_active_tab = true
            verify(!layer.item.engaged && !layer.item.pinned)
            compare(area.toolbar_position, 0.25, "the place outlives the bar")
        }
    }

    Component {
        id: tabStopComponent
        Item { width: 10; height: 10; activeFocusOnTab: true }
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}
