import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Velmarquin.Theme
import Velmarquin.Shell
import Velmarquin.Sessions
import Velmarquin.Hosts
import Velmarquin.View

// The program's one window. The application writes the inputs, reads the outputs and handles the
// signals; the host list, the editor and the settings come from the AppBridge singleton, the update
// dialog from the UpdateTexts singleton.
ApplicationWindow {
    id: root

    title: "Velmarquin"
    width: 1280
    height: 800
    minimumWidth: 720
    minimumHeight: 420
    color: ThemeFonts.window_background
    font.family: ThemeFonts.ui_font
    font.pixelSize: 13
    // The toolkit's own widgets (fields, buttons, scroll bars) follow the scheme through the palette.
    palette.window: ThemeFonts.window_background
    palette.windowText: ThemeFonts.text_primary
    palette.base: ThemeFonts.field_background
    palette.alternateBase: ThemeFonts.hover_fill
    palette.text: ThemeFonts.text_primary
    palette.placeholderText: ThemeFonts.text_faint
    palette.button: ThemeFonts.hover_fill
    palette.buttonText: ThemeFonts.text_primary
    palette.brightText: ThemeFonts.on_accent
    palette.highlight: ThemeFonts.accent_fill
    palette.highlightedText: ThemeFonts.on_accent
    palette.light: ThemeFonts.card_background
    palette.midlight: ThemeFonts.divider
    palette.mid: ThemeFonts.card_border
    palette.dark: ThemeFonts.divider_active
    palette.shadow: ThemeFonts.black

    // Inputs.
    property bool sidebar_open: true
    property real sidebar_width: 300
    property real sidebar_min_width: 230
    property real sidebar_max_width: 560
    property real leading_inset: 0
    property bool search_focus_requested: false
    property int active_tab: -1
    property var session_tabs: []
    property list<string> display_names: []
    property SessionViewState session_view: SessionTabs.empty_view
    property SessionPicture session_picture: null
    property var pointer_rect: ({ x: 0, y: 0, width: 0, height: 0, visible: false })
    property url pointer_image
    property bool full_screen: false
    property bool caption_button_pressed: false
    property int caption_button_hovered: 0
    property bool window_focused: false
    property bool custom_title_bar: false
    property bool is_macos: false
    property bool native_video: false
    // Lives in the session area, where the toolbar switches it; the test control sets it here.
    property alias statistics_open: sessionArea.statistics_open

    readonly property real caption_height: 34
    readonly property bool window_maximized: root.visibility === Window.Maximized

    // Outputs.
    readonly property int session_tab_count: tabRows.count
    readonly property bool has_active_tab: active_tab >= 0 && active_tab < session_tab_count
    // Full screen with the sidebar closed and a tab shown: the session area takes the whole
    // height and the caption is drawn over it only while asked for.
    readonly property bool immersive: full_screen && !sidebar_open && has_active_tab
    readonly property bool caption_overlay: immersive && (sessionArea.reveal_caption || captionBar.hovered
                                                          || sessionArea.toolbar_engaged)
    // The names the program reads.
    readonly property bool caption_hidden: immersive
    readonly property bool caption_revealed: caption_overlay
    // Whether the picture takes input at all.
    readonly property bool session_prompt_open: sessionArea.picture_input_blocked
    // One of the session toolbar's lists is open over the picture.
    readonly property bool toolbar_open: sessionArea.toolbar_open
    // The transfers panel was closed by hand; it comes back with the next transfer.
    readonly property bool transfers_dismissed: sessionArea.transfers_dismissed
    readonly property real content_x: sidebar_open ? sidebar_width + 5 : 0
    readonly property real content_width: Math.max(0, root.width - content_x)
    readonly property point session_area_position: Qt.point(contentArea.x + sessionArea.x, contentArea.y + sessionArea.y)
    readonly property real session_area_x: session_area_position.x
    readonly property real session_area_y: session_area_position.y
    readonly property real session_area_width: content_width
    readonly property real session_area_height: sessionArea.height

    // Derived from the globals.
    readonly property int host_editor_form_count: AppBridge.host_editor_forms.count
    readonly property bool detail_open: host_editor_form_count > 0 || AppBridge.settings_open
    readonly property bool update_dialog_open: UpdateTexts.dialog_visible

    signal tab_selected(int tab)
    signal tab_close_requested(int tab)
    signal session_close_requested(int tab)
    signal reconnect_requested(int tab)
    signal sign_in_answered(int tab, int method, string account, string password, bool save)
    signal sign_in_cancelled(int tab)
    signal session_choice_answered(int tab, string key)
    signal session_choice_cancelled(int tab)
    signal certificate_answered(int tab, bool accepted)
    signal certificate_cancelled(int tab)
    signal receive_files_answered(int tab, bool accepted)
    signal save_dragged_files_cancelled(int tab)
    signal transfer_cancel(int tab, int index)
    signal reserved_combination(int tab)
    signal curtain_switched(int tab, bool on)
    signal view_only_switched(int tab, bool on)
    signal display_chosen(int tab, int index)
    signal quality_chosen(int tab, int index)
    signal keyboard_chosen(int tab, int index)
    signal session_view_resized()
    signal session_view_area_changed(real x, real y, real width, real height)
    signal session_view_area_cleared()
    signal session_viewport_changed(real x, real y, real width, real height)
    signal sidebar_changed(bool open, real width)
    signal caption_button(int code)
    signal window_shell_request()
    signal full_screen_requested()
    signal caption_geometry(real sidebar_extent, real drag_start, real drag_end, real buttons_start, real caption_height)
    signal layout_changed()
    signal tab_strip_changed()

    // The application calls this once after installing its caption_geometry handler; the change
    // handlers below call it again when what it reports moves.
    function report_title_bar_geometry() {
        const origin = contentArea.x
        root.caption_geometry(sidebar_open ? sidebar_width : 0,
                              origin + captionBar.drag_spacer_x,
                              origin + captionBar.drag_spacer_x + captionBar.drag_spacer_width,
                              origin + captionBar.buttons_x,
                              caption_height)
    }

    function toggle_sidebar() {
        sidebar_open = !sidebar_open
        sidebar_changed(sidebar_open, sidebar_width)
    }

    // One change moves several of the watched values at once (the sidebar moves the spacer too);
    // the report goes out once, after they all settled.
    // The values settling while the window is built send nothing: the application sends the first
    // report itself.
    property bool _built: false
    Component.onCompleted: _built = true
    function schedule_title_bar_geometry() {
        if (_built)
            Qt.callLater(report_title_bar_geometry)
    }

    onSession_prompt_openChanged: layout_changed()
    onToolbar_openChanged: layout_changed()
    // A closed editor hands the keyboard to the search field, once the detail card is gone.
    onHost_editor_form_countChanged: if (host_editor_form_count === 0) Qt.callLater(() => {
        if (!detail_open && sidebarPane.item)
            sidebarPane.item.search_field.forceActiveFocus()
    })
    onSidebar_openChanged: schedule_title_bar_geometry()
    onSidebar_widthChanged: schedule_title_bar_geometry()
    onCaption_overlayChanged: tab_strip_changed()
    readonly property real _buttons_window_x: contentArea.x + captionBar.buttons_x
    readonly property real _drag_window_x: contentArea.x + captionBar.drag_spacer_x
    readonly property real _drag_end_window_x: _drag_window_x + captionBar.drag_spacer_width
    on_Buttons_window_xChanged: schedule_title_bar_geometry()
    on_Drag_window_xChanged: schedule_title_bar_geometry()
    on_Drag_end_window_xChanged: schedule_title_bar_geometry()

    // The row count of the tabs the window's conditions and the keys read; a list model or a plain
    // array alike.
    Repeater {
        id: tabRows
        model: root.session_tabs
        delegate: Item {
            property var row: model
            visible: false
        }
    }

    function tab_row(i) {
        const item = i >= 0 && i < tabRows.count ? tabRows.itemAt(i) : null
        if (!item)
            return ({})
        // An array row is its element; a list model row is its object of roles.
        return Array.isArray(root.session_tabs) ? item.row.modelData : item.row
    }

    WindowIcon { window: root }

    KeyCommands {
        window: root
        settings_open: AppBridge.settings_open
        host_editor_forms: root.host_editor_form_count
        selected_host: AppBridge.selected_host
        dialog_visible: root.update_dialog_open
        sidebar_open: root.sidebar_open
        sidebar_width: root.sidebar_width
        active_tab: root.active_tab
        session_tabs: root.session_tab_count
        is_macos: root.is_macos
        focus_trap: detailPane.item ? detailPane.item.card : null
        session_prompt: sessionArea.prompt
        onSidebar_open_written: (open) => root.sidebar_open = open
        onSearch_focus_requested_written: root.search_focus_requested = true
        onUpdate_dialog_dismissed: UpdateTexts.update_dialog_dismissed()
        onSettings_closed: AppBridge.settings_closed()
        onSettings_opened: AppBridge.settings_opened()
        onHost_editor_closed: AppBridge.host_editor_closed()
        onNew_host: AppBridge.new_host()
        onHost_edit: (host_id) => AppBridge.host_edit(host_id)
        onSidebar_changed: (open, width) => root.sidebar_changed(open, width)
        onTab_close_requested: (tab) => root.tab_close_requested(tab)
        onTab_selected: (tab) => root.tab_selected(tab)
        onSession_prompt_cancelled: (prompt) => prompt === 4 ? root.certificate_cancelled(root.active_tab)
                                                             : root.save_dragged_files_cancelled(root.active_tab)
    }

    FocusScope {
        id: key_scope
        objectName: "key_scope"
        anchors.fill: parent
        focus: true

        Loader {
            id: sidebarPane
            objectName: "SidebarPane"
            active: root.sidebar_open
            sourceComponent: SidebarPane { shell: root }
        }

        Loader {
            id: sidebarHandlePane
            objectName: "SidebarHandlePane"
            active: root.sidebar_open
            sourceComponent: SidebarHandlePane { shell: root }
        }

        Item {
            id: contentArea
            objectName: "content_area"
            x: root.content_x
            y: 0
            width: root.content_width
            height: root.height

            SessionArea {
                id: sessionArea
                objectName: "SessionArea"
                x: 0
                y: root.immersive ? 0 : root.caption_height
                width: root.content_width
                height: root.height - (root.immersive ? 0 : root.caption_height)
                display_names: root.display_names
                has_active_tab: root.has_active_tab
                picture: root.session_picture
                pointer_rect: root.pointer_rect
                pointer_image: root.pointer_image
                session_view: root.session_view
                active_tab_row: root.tab_row(root.active_tab)
                caption_overlap: root.caption_overlay ? root.caption_height : 0
                caption_inset: root.immersive ? 0 : root.caption_height
                custom_title_bar: root.custom_title_bar
                native_video: root.native_video
                toolbar_top: root.caption_overlay ? root.caption_height : 0

                onSession_choice_answered: (key) => root.session_choice_answered(root.active_tab, key)
                onCertificate_answered: (accepted) => root.certificate_answered(root.active_tab, accepted)
                onSession_choice_cancelled: root.session_choice_cancelled(root.active_tab)
                onSign_in_cancelled: root.sign_in_cancelled(root.active_tab)
                onSave_dragged_files_cancelled: root.save_dragged_files_cancelled(root.active_tab)
                onTransfer_cancel: (index) => root.transfer_cancel(root.active_tab, index)
                onCertificate_cancelled: root.certificate_cancelled(root.active_tab)
                onClose_requested: root.session_close_requested(root.active_tab)
                onReconnect_requested: root.reconnect_requested(root.active_tab)
                onReceive_files_answered: (accepted) => root.receive_files_answered(root.active_tab, accepted)
                onReserved_combination: root.reserved_combination(root.active_tab)
                onCurtain_switched: (on) => root.curtain_switched(root.active_tab, on)
                onDisplay_chosen: (index) => root.display_chosen(root.active_tab, index)
                onKeyboard_chosen: (index) => root.keyboard_chosen(root.active_tab, index)
                onQuality_chosen: (index) => root.quality_chosen(root.active_tab, index)
                onView_only_switched: (on) => root.view_only_switched(root.active_tab, on)
                onSign_in_answered: (method, account, password, save) =>
                    root.sign_in_answered(root.active_tab, method, account, password, save)
                onSession_view_resized: root.session_view_resized()
                onSession_view_area_cleared: root.session_view_area_cleared()
                onSession_view_area_changed: (x, y, width, height) => root.session_view_area_changed(x, y, width, height)
                onViewport_changed: (x, y, width, height) => root.session_viewport_changed(x, y, width, height)
            }

            CaptionBar {
                id: captionBar
                objectName: "CaptionBar"
                x: 0
                y: root.immersive && !root.caption_overlay ? -root.caption_height : 0
                Behavior on y {
                    NumberAnimation {
                        duration: 120
                        easing.type: Easing.Bezier
                        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
                    }
                }
                width: root.content_width
                height: root.caption_height
                window_focused: root.window_focused
                hovered_button: root.caption_button_hovered
                button_pressed: root.caption_button_pressed
                active_tab: root.active_tab
                full_screen: root.full_screen
                leading_inset: root.sidebar_open ? 0 : root.leading_inset
                maximized: root.window_maximized
                sidebar_open: root.sidebar_open
                tabs: root.session_tabs
                is_macos: root.is_macos
                custom_title_bar: root.custom_title_bar

                onTab_selected: (index) => root.tab_selected(index)
                onTab_close_requested: (index) => root.tab_close_requested(index)
                onCaption_button: (code) => root.caption_button(code)
                onFull_screen_requested: root.full_screen_requested()
                onWindow_shell_request: root.window_shell_request()
                onToggle_sidebar: root.toggle_sidebar()
            }
        }

        Loader {
            id: detailPane
            objectName: "DetailPane"
            active: root.detail_open
            sourceComponent: DetailPane { shell: root }
        }

        Loader {
            id: updateDialogLayer
            objectName: "UpdateDialogLayer"
            active: root.update_dialog_open
            sourceComponent: UpdateDialogLayer { shell: root }
        }
    }
}
