import QtQuick
import QtTest
import Velmarquin.Hosts
import Velmarquin.Theme
import Velmarquin.Shell
import Velmarquin.Sessions
import Velmarquin.Window
import Velmarquin.ShellTest

Item {
    id: top
    width: 100
    height: 100

    Component {
        id: shellComponent
        ShellWindow {
            width: 1280
            height: 800
            visible: true
        }
    }

    SignalSpy { id: sidebarSpy; signalName: "sidebar_changed" }
    SignalSpy { id: geometrySpy; signalName: "caption_geometry" }
    SignalSpy { id: closeSpy; signalName: "session_close_requested" }
    SignalSpy { id: tabSpy; signalName: "tab_selected" }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        id: test
        name: "ShellWindow"
        when: windowShown

        property var win: null

        function init() {
            Fake.reset()
            UpdateTexts.state = 0
            UpdateTexts.version = ""
            UpdateTexts.dialog_visible = false
            win = createTemporaryObject(shellComponent, top)
            verify(win)
            for (const spy of [sidebarSpy, geometrySpy, closeSpy, tabSpy]) {
                spy.clear()
                spy.target = win
            }
            win.requestActivate()
            tryCompare(win, "active", true)
        }

        function item(name) {
            const found = findChild(win.contentItem, name)
            verify(found, name)
            return found
        }

        function pane(name) {
            return findChild(win.contentItem, name).item
        }

        function drag_handle(from_x, to_x) {
            mousePress(win.contentItem, from_x, 200)
            mouseMove(win.contentItem, (from_x + to_x) / 2, 200)
            mouseMove(win.contentItem, to_x, 200)
        }

        function test_sidebar_resize_stops_at_its_limits_and_reports_on_release() {
            compare(win.sidebar_width, 300)
            drag_handle(302, 1000)
            compare(win.sidebar_width, 560)
            compare(item("SidebarPane").item.width, 560)
            compare(win.content_width, 1280 - 565)
            mouseMove(win.contentItem, 100, 200)
            compare(win.sidebar_width, 230)
            compare(sidebarSpy.count, 0)
            // Back over the point where the handle was pressed, it follows the pointer again.
            mouseMove(win.contentItem, 402, 200)
            compare(win.sidebar_width, 400)
            mouseRelease(win.contentItem, 402, 200)
            compare(sidebarSpy.count, 1)
            compare(sidebarSpy.signalArguments[0][0], true)
            compare(sidebarSpy.signalArguments[0][1], 400)
        }

        function test_release_past_the_limit_still_reports_the_width() {
            drag_handle(302, 1100)
            mouseRelease(win.contentItem, 1100, 200)
            compare(sidebarSpy.count, 1)
            compare(sidebarSpy.signalArguments[0][1], 560)
        }

        function test_click_on_handle_reports_the_unchanged_width() {
            mouseClick(win.contentItem, 302, 300)
            compare(sidebarSpy.count, 1)
            compare(sidebarSpy.signalArguments[0][0], true)
            compare(sidebarSpy.signalArguments[0][1], 300)
        }

        function test_closed_sidebar_has_no_panes_and_keeps_its_width() {
            win.sidebar_width = 420
            win.sidebar_open = false
            compare(pane("SidebarPane"), null)
            compare(pane("SidebarHandlePane"), null)
            compare(item("content_area").x, 0)
            compare(win.content_width, 1280)
            win.sidebar_open = true
            verify(pane("SidebarPane"))
            compare(pane("SidebarPane").width, 420)
            compare(pane("SidebarHandlePane").x, 420)
            compare(item("content_area").x, 425)
        }

        function show_session_full_screen() {
            win.session_tabs = [{ title: "studio" }]
            win.active_tab = 0
            win.sidebar_open = false
            win.full_screen = true
        }

        function test_full_screen_slides_the_caption_away_and_hover_brings_it_back() {
            const caption = item("CaptionBar")
            const area = item("SessionArea")
            mouseMove(win.contentItem, 600, 500)
            show_session_full_screen()
            verify(win.immersive)
            verify(!win.caption_overlay)
            compare(area.y, 0)
            compare(area.height, 800)
            compare(area.caption_inset, 0)
            tryCompare(caption, "y", -34, 1000)

            mouseMove(win.contentItem, 600, 0)
            tryCompare(win, "caption_overlay", true)
            tryCompare(caption, "y", 0, 1000)
            compare(area.y, 0)
            compare(area.caption_overlap, 34)

            // Resting on the revealed caption keeps it; leaving both lets it slide away again.
            mouseMove(win.contentItem, 600, 20)
            verify(win.caption_overlay)
            mouseMove(win.contentItem, 600, 500)
            tryCompare(win, "caption_overlay", false)
            tryCompare(caption, "y", -34, 1000)

            win.full_screen = false
            tryCompare(caption, "y", 0, 1000)
            compare(area.y, 34)
            compare(area.height, 800 - 34)
        }

        function test_caption_stays_in_full_screen_with_the_sidebar_or_without_a_shown_tab() {
            const caption = item("CaptionBar")
            win.full_screen = true
            verify(!win.immersive)
            win.sidebar_open = false
            verify(!win.immersive)
            win.session_tabs = [{}, {}]
            win.active_tab = 3
            verify(!win.has_active_tab)
            verify(!win.immersive)
            compare(item("SessionArea").active_tab_row, ({}))
            win.active_tab = 1
            verify(win.immersive)
            win.sidebar_open = true
            verify(!win.immersive)
            compare(caption.y, 0)
            compare(item("SessionArea").y, 34)
        }

        ListModel {
            id: tabModel
            ListElement { title: "first" }
            ListElement { title: "second" }
        }

        function test_session_area_gets_the_shown_tab_row_from_an_array_or_a_list_model() {
            const area = item("SessionArea")
            for (const tabs of [[{ title: "first" }, { title: "second" }], tabModel]) {
                win.active_tab = -1
                win.session_tabs = tabs
                verify(!area.has_active_tab)
                compare(area.active_tab_row, ({}))
                win.active_tab = 1
                verify(area.has_active_tab)
                compare(area.active_tab_row.title, "second")
                win.active_tab = 2
                verify(!area.has_active_tab)
            }
        }

        function test_statistics_are_switched_in_the_area_and_read_through_the_window() {
            const area = item("SessionArea")
            win.statistics_open = true
            verify(area.statistics_open)
            area.statistics_open = false
            verify(!win.statistics_open)
        }

        function test_caption_keeps_no_leading_inset_while_the_sidebar_is_open() {
            const caption = item("CaptionBar")
            win.leading_inset = 70
            compare(caption.leading_inset, 0)
            win.sidebar_open = false
            compare(caption.leading_inset, 70)
        }

        function test_session_callbacks_carry_the_shown_tab() {
            const area = item("SessionArea")
            area.close_requested()
            compare(closeSpy.count, 1)
            compare(closeSpy.signalArguments[0][0], -1)
            win.session_tabs = [{}, {}]
            win.active_tab = 1
            area.close_requested()
            compare(closeSpy.signalArguments[1][0], 1)
        }

        function test_session_prompts_are_hosted_and_answer_with_the_shown_tab() {
            const area = item("SessionArea")
            const answers = createTemporaryObject(spyComponent, top, { target: win, signalName: "sign_in_answered" })
            const choices = createTemporaryObject(spyComponent, top, { target: win, signalName: "session_choice_answered" })
            win.session_tabs = [{}, {}]
            win.active_tab = 1
            const cases = [[0, "", false], [1, "SignInDialogLayer", true], [2, "JoinSessionDialogLayer", true],
                           [3, "SessionErrorLayer", true], [6, "", false]]
            for (const c of cases) {
                win.session_view = Records.make({ prompt: c[0], sign_in_method: 1, offers_vnc_password: true, offers_virtual_display: true })
                compare(win.session_prompt_open, c[2], "prompt " + c[0])
                for (const layer of ["SignInDialogLayer", "JoinSessionDialogLayer", "SessionErrorLayer"])
                    compare(!!findChild(area, layer).item, layer === c[1], "prompt " + c[0] + " " + layer)
            }
            win.session_view = Records.make({ prompt: 1, sign_in_method: 1, offers_vnc_password: true })
            findChild(area, "SignInDialogLayer").item.answered(1, "", "pw", false)
            compare(Array.from(answers.signalArguments[0]), [1, 1, "", "pw", false])
            win.session_view = Records.make({ prompt: 2, offers_virtual_display: true })
            mouseClick(findChild(findChild(area, "JoinSessionDialogLayer").item, "join_button"))
            compare(Array.from(choices.signalArguments[0]), [1, "virtual_display"])
        }

        function test_only_a_primary_press_drags_the_window() {
            const caption = item("CaptionBar")
            const drags = createTemporaryObject(spyComponent, top, { target: caption, signalName: "window_shell_request" })
            const spacer = findChild(caption, "drag_spacer")
            for (const button of [Qt.RightButton, Qt.MiddleButton]) {
                mousePress(spacer, 20, 10, button)
                mouseRelease(spacer, 20, 10, button)
            }
            compare(drags.count, 0)
            mousePress(spacer, 20, 10, Qt.LeftButton)
            mouseRelease(spacer, 20, 10, Qt.LeftButton)
            compare(drags.count, 1)
        }

        function test_caption_sidebar_button_toggles_and_reports_twice() {
            const toggle = findChild(item("CaptionBar"), "toggle_sidebar")
            mouseClick(toggle)
            mouseClick(toggle)
            compare(sidebarSpy.count, 2)
            compare(sidebarSpy.signalArguments[0][0], false)
            compare(sidebarSpy.signalArguments[1][0], true)
            compare(sidebarSpy.signalArguments[0][1], 300)
            compare(sidebarSpy.signalArguments[1][1], 300)
        }

        function test_geometry_is_reported_on_request_and_when_the_sidebar_changes() {
            compare(geometrySpy.count, 0)
            win.custom_title_bar = true
            geometrySpy.clear()
            win.report_title_bar_geometry()
            compare(geometrySpy.count, 1)
            const g = geometrySpy.signalArguments[0]
            compare(g[0], 300)
            compare(g[1], 305 + 34)
            compare(g[2], 1280 - 4 * 46)
            compare(g[3], 1280 - 3 * 46)
            compare(g[4], 34)

            geometrySpy.clear()
            win.sidebar_open = false
            tryCompare(geometrySpy, "count", 1)
            const closed = geometrySpy.signalArguments[0]
            compare(closed[0], 0)
            compare(closed[1], 34)
            compare(closed[3], 1280 - 3 * 46)
            geometrySpy.clear()
            win.sidebar_width = 350
            tryCompare(geometrySpy, "count", 1)
            compare(geometrySpy.signalArguments[0][0], 0)
            wait(50)
            compare(geometrySpy.count, 1)
            geometrySpy.clear()
            win.sidebar_open = true
            tryCompare(geometrySpy, "count", 1)
            compare(geometrySpy.signalArguments[0][0], 350)
            compare(geometrySpy.signalArguments[0][1], 355 + 34)
        }

        // The native hit test reads the last report, so every move of the drag spacer or the
        // window buttons sends one; a move the window makes at once sends one report.
        function test_geometry_is_reported_again_when_tabs_or_the_window_width_move_it_data() {
            return [
                { tag: "two tabs", tabs: 2, width: 1280, drag_start: 305 + 34 + 2 * 240, moves: 1 },
                { tag: "narrower window", tabs: 0, width: 1000, drag_start: 305 + 34, moves: 1 },
                { tag: "two tabs, narrower window", tabs: 2, width: 1000, drag_start: 305 + 34 + 2 * (200 + (1000 - 305 - 34 - 4 * 46 - 400) / 3), moves: 2 },
            ]
        }
        function test_geometry_is_reported_again_when_tabs_or_the_window_width_move_it(data) {
            win.custom_title_bar = true
            wait(0)
            geometrySpy.clear()
            win.session_tabs = Array.from({ length: data.tabs }, (_, i) => ({ title: "host " + i }))
            win.width = data.width
            const last = () => geometrySpy.count > 0 ? geometrySpy.signalArguments[geometrySpy.count - 1] : []
            tryVerify(() => Math.abs(last()[1] - data.drag_start) < 0.01 && last()[3] === data.width - 3 * 46)
            wait(50)
            verify(geometrySpy.count <= data.moves, "reports: " + geometrySpy.count)
            const g = last()
            compare(g[0], 300)
            compare(g[2], data.width - 4 * 46)
            compare(g[4], 34)

            geometrySpy.clear()
            win.session_tabs = []
            if (data.tabs > 0) {
                tryCompare(geometrySpy, "count", 1)
                compare(geometrySpy.signalArguments[0][1], 305 + 34)
            } else {
                wait(50)
                compare(geometrySpy.count, 0)
            }
        }

        function test_caption_tabs_keep_between_120_and_240_and_push_the_drag_spacer() {
            const caption = item("CaptionBar")
            win.custom_title_bar = true
            // The room for tabs: the caption less the toggle and the four buttons.
            const room = 1280 - 305 - 34 - 4 * 46
            for (const [count, width] of [[0, 0], [1, 240], [3, 200 + (room - 600) / 4], [6, room / 6], [8, 120]]) {
                win.session_tabs = Array.from({ length: count }, (_, i) => ({ title: "host " + i }))
                fuzzyCompare(caption.tab_width, width, 0.001, "tabs: " + count)
                fuzzyCompare(caption.drag_spacer_x, 34 + count * width, 0.001, "tabs: " + count)
            }
            win.session_tabs = [{ title: "a" }, { title: "b" }]
            geometrySpy.clear()
            win.report_title_bar_geometry()
            compare(geometrySpy.signalArguments[0][1], 305 + 34 + 2 * 240)
        }

        function test_caption_buttons_close_up_in_full_screen() {
            const caption = item("CaptionBar")
            const group = item("caption_buttons")
            win.custom_title_bar = true
            const faces = () => Array.from(group.children).filter(f => f.visible)
                .map(f => [f.label, group.x + f.x, group.x + f.x + f.width])
            for (const [full, labels] of [[false, ["Minimize", "Maximize", "Close"]], [true, ["Minimize", "Close"]]]) {
                win.full_screen = full
                const shown = faces()
                compare(shown.map(f => f[0]), labels, "full screen: " + full)
                compare(shown[shown.length - 1][2], caption.width, "Close ends at the right edge")
                for (let i = 1; i < shown.length; ++i)
                    compare(shown[i][1], shown[i - 1][2], "no gap before " + shown[i][0])
                compare(item("full_screen").x + item("full_screen").width, group.x)
                compare(caption.buttons_x, caption.width - 46 * labels.length)
            }
        }

        function test_caption_tab_selects_closes_and_shows_its_status() {
            const caption = item("CaptionBar")
            const closeTabSpy = createTemporaryObject(spyComponent, test, { target: win, signalName: "tab_close_requested" })
            win.session_tabs = [{ title: "studio", connection_status: 1 },
                                { title: "a title far too long for the room a caption tab has for it", connection_status: 0 },
                                { title: "lab", connection_status: 3 }]
            win.active_tab = 0
            const first = findChild(caption, "session_tab_0")
            const second = findChild(caption, "session_tab_1")
            compare(first.color, ThemeFonts.field_background)
            compare(findChild(first, "tab_title").color, ThemeFonts.text_primary)
            compare(findChild(second, "tab_title").color, ThemeFonts.divider_active)
            verify(findChild(second, "tab_title").truncated)
            compare(findChild(first, "status_dot").color, ThemeFonts.success_text)
            compare(findChild(second, "status_dot").color, ThemeFonts.warning_text)
            compare(findChild(findChild(caption, "session_tab_2"), "status_dot").color, ThemeFonts.danger_text)

            mouseClick(second, 60, 17)
            compare(tabSpy.count, 1)
            compare(tabSpy.signalArguments[0][0], 1)
            mouseClick(findChild(second, "tab_close"))
            compare(closeTabSpy.count, 1)
            compare(closeTabSpy.signalArguments[0][0], 1)
            compare(tabSpy.count, 1)
            // Selection follows the application's active_tab, never the click itself.
            compare(first.color, ThemeFonts.field_background)
            win.active_tab = -1
            verify(Qt.colorEqual(first.color, "transparent"))
        }

        function test_detail_pane_follows_the_editor_rows_and_the_settings() {
            compare(pane("DetailPane"), null)
            Fake.editor_open = true
            verify(pane("DetailPane"))
            Fake.settings_open = true
            verify(pane("DetailPane"))
            Fake.settings_open = false
            verify(pane("DetailPane"))
            Fake.editor_open = false
            compare(pane("DetailPane"), null)
            Fake.settings_open = true
            verify(pane("DetailPane"))
        }

        function test_detail_card_is_centred_and_at_most_540_wide() {
            win.width = 1000
            Fake.editor_open = true
            const detail = pane("DetailPane")
            compare(detail.card_width, 540)
            compare(detail.card_x, 230)
            compare(detail.card_y, (800 - detail.card_height) / 2)
            win.width = 720
            tryCompare(detail, "card_x", 90)
            compare(detail.card_width, 540)
        }

        function test_detail_card_scrolls_when_content_is_taller_than_the_window() {
            win.height = 420
            Fake.settings_open = true
            Fake.host_file_problems = Array.from({ length: 40 }, (_, i) => ({ file: "host" + i + ".json", kind: 1, detail: "unreadable" }))
            const detail = pane("DetailPane")
            tryCompare(win, "height", 420)
            tryVerify(() => detail.viewport_height > 380)
            compare(detail.card_height, 380)
            compare(detail.card_y, 20)
            verify(detail.scroll_view.contentHeight > detail.card_height)
            verify(detail.vertical_bar_size < 1)
        }

        function test_scrim_click_closes_the_settings_before_the_editor() {
            Fake.editor_open = true
            Fake.settings_open = true
            const detail = pane("DetailPane")
            mouseClick(win.contentItem, 10, 10)
            compare(Fake.calls, ["settings_closed"])
            // A click inside the card closes nothing.
            mouseClick(win.contentItem, detail.card_x + detail.card_width - 5, detail.card_y + detail.card_height - 5)
            compare(Fake.calls, ["settings_closed"])
            mouseClick(win.contentItem, 10, 10)
            compare(Fake.calls, ["settings_closed", "host_editor_closed"])
            compare(pane("DetailPane"), null)
        }

        function test_folder_button_label_follows_the_platform_flag() {
            Fake.settings_open = true
            const button = findChild(pane("DetailPane"), "folder_button")
            compare(button.text, "Show folder")
            Fake.mac_conventions = true
            compare(button.text, "Reveal in Finder")
            mouseClick(button)
            compare(Fake.calls, ["show_log_folder"])
        }

        function test_update_layer_follows_the_flag_and_a_scrim_click_asks_to_dismiss() {
            compare(pane("UpdateDialogLayer"), null)
            UpdateTexts.version = "1.2.0"
            UpdateTexts.state = 3
            UpdateTexts.dialog_visible = true
            const layer = pane("UpdateDialogLayer")
            verify(layer)
            compare(layer.card_width, 440)
            compare(findChild(layer, "update_status").text, "Velmarquin 1.2.0 is available")
            mouseClick(win.contentItem, layer.card_x + 5, layer.card_y + layer.card_height - 5)
            compare(Fake.calls, [])
            mouseClick(win.contentItem, 5, 5)
            compare(Fake.calls, ["update_dialog_dismissed"])
            compare(pane("UpdateDialogLayer"), null)

            UpdateTexts.state = 4
            UpdateTexts.dialog_visible = true
            mouseClick(win.contentItem, 5, 5)
            verify(pane("UpdateDialogLayer"))
        }

        function test_update_card_stops_at_the_window_height_and_scrolls() {
            win.height = 420
            UpdateTexts.version = "9".repeat(4000)
            UpdateTexts.state = 3
            UpdateTexts.dialog_visible = true
            const layer = pane("UpdateDialogLayer")
            tryCompare(win, "height", 420)
            tryVerify(() => layer.dialog_height > 380)
            compare(layer.card_height, 380)
            compare(layer.card_y, 20)
            verify(layer.scroll_view.contentHeight > layer.card_height)
            verify(layer.vertical_bar_size < 1)
        }

        function test_update_dialog_knows_whether_sessions_are_open() {
            UpdateTexts.dialog_visible = true
            const dialog = findChild(pane("UpdateDialogLayer"), "update_dialog")
            compare(dialog.sessions_open, false)
            win.session_tabs = [{}]
            compare(dialog.sessions_open, true)
        }

        function test_save_refuses_a_port_that_is_not_a_whole_number() {
            AppBridge.new_host()
            AppBridge.editor_name = "Studio"
            AppBridge.editor_host = "studio.local"
            AppBridge.editor_port = "22.5"
            const detail = pane("DetailPane")
            const save = findChild(detail, "save_button")
            const problem = findChild(detail, "port_problem")
            verify(save.enabled)
            verify(!problem.visible)
            mouseClick(save)
            compare(Fake.calls, ["new_host"])
            verify(problem.visible)
            compare(problem.text, "The port must be a whole number from 1 to 65535.")
            AppBridge.editor_port = "22"
            mouseClick(save)
            compare(Fake.calls, ["new_host", "host_editor_saved"])
            verify(!problem.visible)
        }

        function test_save_is_disabled_until_the_fields_are_complete() {
            AppBridge.new_host()
            const save = findChild(pane("DetailPane"), "save_button")
            verify(!save.enabled)
            AppBridge.editor_name = "Studio"
            AppBridge.editor_host = "studio.local"
            for (const port of ["0", "65536", "abc", ""]) {
                AppBridge.editor_port = port
                verify(!save.enabled, port)
            }
            AppBridge.editor_port = "65535"
            verify(save.enabled)
        }

        function test_escape_closes_the_topmost_layer_first() {
            Fake.settings_open = true
            UpdateTexts.dialog_visible = true
            keyClick(Qt.Key_Escape)
            compare(Fake.calls, ["update_dialog_dismissed"])
            keyClick(Qt.Key_Escape)
            compare(Fake.calls, ["update_dialog_dismissed", "settings_closed"])
        }

        function test_sidebar_shortcut_toggles_and_reports() {
            keyClick(Qt.Key_S, Qt.ControlModifier | Qt.ShiftModifier)
            compare(win.sidebar_open, false)
            keyClick(Qt.Key_S, Qt.ControlModifier | Qt.ShiftModifier)
            compare(win.sidebar_open, true)
            compare(sidebarSpy.count, 2)
            compare(sidebarSpy.signalArguments[0][0], false)
            compare(sidebarSpy.signalArguments[1][0], true)
            keyClick(Qt.Key_S, Qt.ControlModifier)
            compare(win.sidebar_open, true)
        }

        function test_search_shortcut_opens_the_sidebar_and_focuses_its_field() {
            win.sidebar_open = false
            keyClick(Qt.Key_K, Qt.ControlModifier)
            compare(win.sidebar_open, true)
            compare(sidebarSpy.count, 1)
            compare(win.search_focus_requested, false)
            tryVerify(() => pane("SidebarPane").search_field.has_focus)
            // With the sidebar open it also closes what the detail card shows.
            Fake.settings_open = true
            win.contentItem.forceActiveFocus()
            keyClick(Qt.Key_K, Qt.ControlModifier)
            compare(sidebarSpy.count, 1)
            tryCompare(win, "search_focus_requested", false)
            compare(Fake.calls, ["settings_closed", "host_editor_closed"])
            verify(pane("SidebarPane").search_field.has_focus)
        }

        function test_tab_shortcuts_read_the_key_not_its_text() {
            win.session_tabs = [{}, {}, {}]
            win.active_tab = 1
            keyClick(Qt.Key_3, Qt.ControlModifier)
            keyClick(Qt.Key_4, Qt.ControlModifier)
            keyClick(Qt.Key_BracketLeft, Qt.ControlModifier | Qt.ShiftModifier)
            keyClick(Qt.Key_BraceRight, Qt.ControlModifier | Qt.ShiftModifier)
            compare(tabSpy.count, 3)
            compare(tabSpy.signalArguments[0][0], 2)
            compare(tabSpy.signalArguments[1][0], 0)
            compare(tabSpy.signalArguments[2][0], 2)
        }

        function test_new_and_edit_shortcuts_reach_the_bridge() {
            Fake.selected_host = "h-7"
            keyClick(Qt.Key_E, Qt.ControlModifier | Qt.AltModifier)
            keyClick(Qt.Key_N, Qt.ControlModifier)
            compare(Fake.calls, ["host_edit:h-7", "new_host"])
            verify(pane("DetailPane"))
        }

        function test_light_scheme_colours_and_english_texts() {
            verify(!ThemeFonts.dark)
            compare(win.color, Qt.color("#FBFBFA"))
            compare(ThemeFonts.panel_background, Qt.color("#F1F1EE"))
            compare(StatusTexts.language_index, 0)
            compare(StatusTexts.unreadable_host_files(1), "1 host file could not be read")
            compare(findChild(win.contentItem, "full_screen").Accessible.name, "Full screen")
            UpdateTexts.state = 6
            UpdateTexts.failure = 0
            compare(UpdateTexts.status_text, "The check for updates failed")
        }

        function test_window_cannot_shrink_below_720_by_420() {
            compare(win.minimumWidth, 720)
            compare(win.minimumHeight, 420)
        }
    }
}
