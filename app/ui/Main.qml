import QtQuick
import Velmarquin.Shell
import Velmarquin.View

// The program's window: the shell's window with its signals sent to the Shell receiver, and the
// shown tab's picture, which the program moves into the session area.
ShellWindow {
    id: root
    visible: false

    onTab_selected: (t) => Shell.tab_selected(t)
    onTab_close_requested: (t) => Shell.tab_close_requested(t)
    onSession_close_requested: (t) => Shell.current_tab_close_requested(t)
    onReconnect_requested: (t) => Shell.reconnect_requested(t)
    onSign_in_answered: (t, m, a, p, s) => Shell.sign_in_answered(t, m, a, p, s)
    onSign_in_cancelled: (t) => Shell.sign_in_cancelled(t)
    onSession_choice_answered: (t, k) => Shell.session_choice_answered(t, k)
    onSession_choice_cancelled: (t) => Shell.session_choice_cancelled(t)
    onCertificate_answered: (t, a) => Shell.certificate_answered(t, a)
    onCertificate_cancelled: (t) => Shell.certificate_cancelled(t)
    onReceive_files_answered: (t, a) => Shell.receive_files_answered(t, a)
    onSave_dragged_files_cancelled: (t) => Shell.save_dragged_files_cancelled(t)
    onTransfer_cancel: (t, i) => Shell.transfer_cancel(t, i)
    onReserved_combination: (t) => Shell.reserved_combination(t)
    onCurtain_switched: (t, on) => Shell.curtain_switched(t, on)
    onView_only_switched: (t, on) => Shell.view_only_switched(t, on)
    onDisplay_chosen: (t, i) => Shell.display_chosen(t, i)
    onQuality_chosen: (t, i) => Shell.quality_chosen(t, i)
    onKeyboard_chosen: (t, i) => Shell.keyboard_chosen(t, i)
    onSession_view_resized: Shell.session_view_resized()
    onSession_view_area_changed: (x, y, w, h) => Shell.session_view_area_changed(x, y, w, h)
    onSession_view_area_cleared: Shell.session_view_area_cleared()
    onSession_viewport_changed: (x, y, w, h) => Shell.session_viewport_changed(x, y, w, h)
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
