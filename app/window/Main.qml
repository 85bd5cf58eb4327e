import QtQuick
import Velmarquin.Sessions
import Velmarquin.Shell
import Velmarquin.View
import Velmarquin.Window

// The program's window: the shell's window bound to the sessions and to the window's state, and
// the shown tab's picture, which the program moves into the session area. Each of the window's
// signals is sent on to its receiver here.
ShellWindow {
    id: root
    visible: false

    session_tabs: SessionTabs.session_tabs
    active_tab: SessionTabs.active_tab
    session_view: SessionTabs.session_view
    display_names: SessionTabs.display_names
    // Pictures are decoded here by FFmpeg.
    native_video: true

    sidebar_open: ShellState.sidebar_open
    sidebar_width: ShellState.sidebar_width
    sidebar_min_width: ShellState.sidebar_min_width
    sidebar_max_width: ShellState.sidebar_max_width
    full_screen: ShellState.full_screen
    window_focused: ShellState.window_focused
    custom_title_bar: ShellState.custom_title_bar
    is_macos: ShellState.is_macos

    Binding { target: ShellState; property: "session_area"
              value: Qt.rect(root.session_area_x, root.session_area_y, root.session_area_width, root.session_area_height) }
    Binding { target: ShellState; property: "caption_revealed"; value: root.caption_revealed }
    Binding { target: ShellState; property: "caption_height"; value: root.caption_height }
    Binding { target: ShellState; property: "session_prompt_open"; value: root.session_prompt_open }
    Binding { target: ShellState; property: "transfers_dismissed"; value: root.transfers_dismissed }

    onSidebar_changed: (open, width) => ShellState.sidebar_changed(open, width)
    onCaption_button: (code) => ShellState.caption_button(code)
    onWindow_shell_request: ShellState.window_shell_request()
    onFull_screen_requested: ShellState.full_screen_requested()
    onCaption_geometry: (sidebar_extent, drag_start, drag_end, buttons_start, caption_height) =>
        ShellState.caption_geometry(sidebar_extent, drag_start, drag_end, buttons_start, caption_height)
    onLayout_changed: ShellState.layout_changed()
    onTab_strip_changed: ShellState.tab_strip_changed()

    onTab_selected: (t) => SessionTabs.tab_selected(t)
    onTab_close_requested: (t) => SessionTabs.tab_close_requested(t)
    onSession_close_requested: (t) => SessionTabs.current_tab_close_requested(t)
    onReconnect_requested: (t) => SessionTabs.reconnect_requested(t)
    onSign_in_answered: (t, method, account, password, save) =>
        SessionTabs.sign_in_answered(t, method, account, password, save)
    onSign_in_cancelled: (t) => SessionTabs.sign_in_cancelled(t)
    onSession_choice_answered: (t, key) => SessionTabs.session_choice_answered(t, key)
    onSession_choice_cancelled: (t) => SessionTabs.session_choice_cancelled(t)
    onCertificate_answered: (t, accepted) => SessionTabs.certificate_answered(t, accepted)
    onCertificate_cancelled: (t) => SessionTabs.certificate_cancelled(t)
    onReceive_files_answered: (t, accepted) => SessionTabs.receive_files_answered(t, accepted)
    onSave_dragged_files_cancelled: (t) => SessionTabs.save_dragged_files_cancelled(t)
    onTransfer_cancel: (t, index) => SessionTabs.transfer_cancel(t, index)
    onReserved_combination: (t) => SessionTabs.reserved_combination(t)
    onCurtain_switched: (t, on) => SessionTabs.curtain_switched(t, on)
    onView_only_switched: (t, on) => SessionTabs.view_only_switched(t, on)
    onDisplay_chosen: (t, index) => SessionTabs.display_chosen(t, index)
    onQuality_chosen: (t, index) => SessionTabs.quality_chosen(t, index)
    onKeyboard_chosen: (t, index) => SessionTabs.keyboard_chosen(t, index)
    onSession_view_resized: SessionTabs.session_view_resized()
    onSession_view_area_changed: (x, y, width, height) => SessionTabs.session_view_area_changed(x, y, width, height)
    onSession_view_area_cleared: SessionTabs.session_view_area_cleared()
    onSession_viewport_changed: (x, y, width, height) => SessionTabs.session_viewport_changed(x, y, width, height)

    SessionPicture {
        objectName: "session_picture"
        anchors.fill: parent
        // Shown while a tab's session is attached to it, and drawn only while that picture is
        // live: before the first picture and after a failure the area's own colour shows.
        visible: false
        opacity: SessionTabs.session_view.live ? 1 : 0
    }
}
