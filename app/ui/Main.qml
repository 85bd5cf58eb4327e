import QtQuick
import Velmarquin.Sessions
import Velmarquin.Shell
import Velmarquin.View

// The program's window: the shell's window with its inputs bound to the sessions and its signals
// sent to their receivers, and the shown tab's picture, which the program moves into the session
// area.
ShellWindow {
    id: root
    visible: false

    session_tabs: SessionTabs.session_tabs
    active_tab: SessionTabs.active_tab
    session_view: SessionTabs.session_view
    display_names: SessionTabs.display_names
    session_statistics: SessionTabs.session_statistics

    onTab_selected: (t) => SessionTabs.tab_selected(t)
    onTab_close_requested: (t) => SessionTabs.tab_close_requested(t)
    onSession_close_requested: (t) => SessionTabs.current_tab_close_requested(t)
    onReconnect_requested: (t) => SessionTabs.reconnect_requested(t)
    onSign_in_answered: (t, m, a, p, s) => SessionTabs.sign_in_answered(t, m, a, p, s)
    onSign_in_cancelled: (t) => SessionTabs.sign_in_cancelled(t)
    onSession_choice_answered: (t, k) => SessionTabs.session_choice_answered(t, k)
    onSession_choice_cancelled: (t) => SessionTabs.session_choice_cancelled(t)
    onCertificate_answered: (t, a) => SessionTabs.certificate_answered(t, a)
    onCertificate_cancelled: (t) => SessionTabs.certificate_cancelled(t)
    onReceive_files_answered: (t, a) => SessionTabs.receive_files_answered(t, a)
    onSave_dragged_files_cancelled: (t) => SessionTabs.save_dragged_files_cancelled(t)
    onTransfer_cancel: (t, i) => SessionTabs.transfer_cancel(t, i)
    onReserved_combination: (t) => SessionTabs.reserved_combination(t)
    onCurtain_switched: (t, on) => SessionTabs.curtain_switched(t, on)
    onView_only_switched: (t, on) => SessionTabs.view_only_switched(t, on)
    onDisplay_chosen: (t, i) => SessionTabs.display_chosen(t, i)
    onQuality_chosen: (t, i) => SessionTabs.quality_chosen(t, i)
    onKeyboard_chosen: (t, i) => SessionTabs.keyboard_chosen(t, i)
    onSession_view_resized: SessionTabs.session_view_resized()
    onSession_view_area_changed: (x, y, w, h) => SessionTabs.session_view_area_changed(x, y, w, h)
    onSession_view_area_cleared: SessionTabs.session_view_area_cleared()
    onSession_viewport_changed: (x, y, w, h) => SessionTabs.session_viewport_changed(x, y, w, h)
    onSidebar_changed: (open, w) => Shell.sidebar_changed(open, w)
    onCaption_button: (c) => Shell.caption_button(c)
    onWindow_shell_request: Shell.window_shell_request()
    onFull_screen_requested: Shell.full_screen_requested()
    onCaption_geometry: (a, b, c, d, e) => Shell.caption_geometry(a, b, c, d, e)
    onLayout_changed: Shell.layout_changed()
    onTab_strip_changed: Shell.tab_strip_changed()

    SessionPicture {
        objectName: "session_picture"
        anchors.fill: parent
        // Shown while a tab's session is attached to it.
        visible: false
    }
}
