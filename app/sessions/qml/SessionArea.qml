import QtQuick
import Velmarquin.Sessions
import Velmarquin.Theme
import Velmarquin.Shell
import Velmarquin.View

// The area below the caption: the shown tab's picture and pointer, and stacked over them its
// statistics, the notices, the prompts, the transfers and the toolbar, each a part that exists
// only while its condition holds (a later part draws above an earlier one). The area decides
// nothing about sessions: it reads the shown tab's record and raises the callbacks of its parts.
// While the caption is hidden, the pointer at the area's top edge asks for it back.
Rectangle {
    id: area

    property list<string> display_names: []
    property bool has_active_tab: false
    property SessionPicture picture: null
    property var pointer_rect: ({})
    property url pointer_image
    property SessionViewState session_view: SessionTabs.empty_view
    property var active_tab_row: ({})
    // The shown tab's own; a test may hand the area a model of its own.
    property TransferRowModel transfers: session.transfers
    // The transfers card's closing and dragged place, kept here so that they outlive the card.
    property bool transfers_dismissed: false
    property bool transfers_moved: false
    property real transfers_x: 0
    property real transfers_y: 0
    property real caption_overlap: 0
    property real caption_inset: 34
    property bool custom_title_bar: false
    property bool native_video: false
    // Switched by the toolbar's statistics button and by the window's test control.
    property bool statistics_open: false
    property bool on_windows: true
    // The session toolbar: its centre as a fraction of the width, its offset below a caption laid
    // over the area, whether it is engaged and whether one of its menus has its list open.
    property real toolbar_position: 0.5
    property real toolbar_top: 0
    property bool toolbar_engaged: false
    property bool toolbar_open: false

    readonly property bool session_shown: has_active_tab
    // No tab shown: the all-empty record, whatever the window still holds.
    readonly property SessionViewState session: session_shown && session_view !== null ? session_view : SessionTabs.empty_view
    readonly property bool live: session_shown && session.live
    // The prompt the shown session waits on: 1 sign-in, 2 console choice, 3 error, 4 certificate,
    // 5 save dragged files.
    readonly property real prompt_value: session_shown ? session.prompt : 0
    readonly property int prompt: [1, 2, 3, 4, 5].find((n) => is(prompt_value, n)) || 0
    readonly property bool prompt_open: prompt !== 0
    // While chrome lies over the picture the whole area is its overlay: no click and no key
    // reaches the host.
    readonly property bool picture_input_blocked: prompt_open || toolbar_open
    readonly property int transfer_count: transfers ? transfers.count : 0
    readonly property bool reveal_caption: reveal_hover.hovered
    // A toolbar made afresh starts collapsed, whatever the last one was.
    onSession_shownChanged: {
        toolbar_open = false
        toolbar_engaged = false
    }

    signal session_choice_answered(string key)
    signal certificate_answered(bool accepted)
    signal session_choice_cancelled()
    signal sign_in_cancelled()
    signal save_dragged_files_cancelled()
    signal transfer_cancel(int index)
    signal certificate_cancelled()
    signal close_requested()
    signal reconnect_requested()
    signal session_view_resized()
    signal receive_files_answered(bool accepted)
    signal reserved_combination()
    signal curtain_switched(bool on)
    signal display_chosen(int index)
    signal keyboard_chosen(int index)
    signal quality_chosen(int index)
    signal view_only_switched(bool on)
    signal sign_in_answered(int method, string account, string password, bool save)
    signal session_view_area_cleared()
    signal session_view_area_changed(real x, real y, real width, real height)
    signal viewport_changed(real x, real y, real width, real height)

    // Record numbers are compared as the controller's floats are: within a millionth.
    function is(value, n) { return Math.abs(value - n) < 1e-6 }
    function nonzero(value) { return typeof value === "number" && Math.abs(value) >= 1e-6 }

    // The application re-fits the remote desktop to the view after each change of either side.
    onWidthChanged: session_view_resized()
    onHeightChanged: session_view_resized()

    color: live ? "#000000" : ThemeFonts.window_background

    Item {
        id: clip_frame
        objectName: "session_clip"
        x: 0
        y: 0
        width: area.width
        height: area.height
        clip: true

        // The program moves its one picture item in here; the area only places and shows it.
        Item {
            objectName: "SessionPicture"
            x: area.session.picture_x || 0
            y: area.session.picture_y || 0
            width: area.session.picture_width || 0
            height: area.session.picture_height || 0
            visible: area.live
        }

        Loader {
            objectName: "RemotePointer"
            readonly property var rect: area.pointer_rect || ({})
            active: area.live && rect.visible === true
            x: rect.x || 0
            y: rect.y || 0
            width: rect.width || 0
            height: rect.height || 0
            sourceComponent: Image {
                source: area.pointer_image
                Accessible.role: Accessible.Graphic
            }
        }

        // In the bottom-right corner of the picture's visible part, growing to the left and upwards.
        Loader {
            id: statistics_layer
            objectName: "StatisticsLayer"
            readonly property real picture_right: (area.session.picture_x || 0) + (area.session.picture_width || 0)
            readonly property real picture_bottom: (area.session.picture_y || 0) + (area.session.picture_height || 0)
            active: area.live && area.statistics_open && area.nonzero(area.session.statistics.kind)
            x: item ? Math.min(picture_right, area.width) - item.width - 12 : 0
            y: item ? Math.min(picture_bottom, area.height) - item.height - 12 : 0
            // The panel is never narrower than 250 of its own accord.
            sourceComponent: StatisticsPanel {
                statistics: area.session.statistics
                native_video: area.native_video
            }
        }

        Loader {
            objectName: "NoSessionsNotice"
            active: !area.session_shown
            sourceComponent: NoSessionsNotice {
                area_width: area.width
                area_height: area.height
            }
        }

        Loader {
            objectName: "ConnectionProgressNotice"
            active: area.session_shown && !area.live && area.nonzero(area.session.progress_stage)
                    && area.is(area.prompt_value, 0)
            sourceComponent: ConnectionProgressNotice {
                session: area.session
                area_width: area.width
                area_height: area.height
            }
        }

        Loader {
            objectName: "SignInDialogLayer"
            anchors.fill: parent
            active: area.prompt === 1
            sourceComponent: SignInDialog {
                session: area.session
                onAnswered: (method, account, password, save) => area.sign_in_answered(method, account, password, save)
                onCancelled: area.sign_in_cancelled()
            }
        }

        Loader {
            objectName: "JoinSessionDialogLayer"
            anchors.fill: parent
            active: area.prompt === 2
            sourceComponent: JoinSessionDialog {
                session: area.session
                onAnswered: (key) => area.session_choice_answered(key)
                onCancelled: area.session_choice_cancelled()
            }
        }

        Loader {
            objectName: "SessionErrorLayer"
            anchors.fill: parent
            active: area.prompt === 3
            sourceComponent: SessionErrorOverlay {
                session: area.session
                onClose_requested: area.close_requested()
                onReconnect_requested: area.reconnect_requested()
            }
        }

        Loader {
            objectName: "CertificateDialogLayer"
            anchors.fill: parent
            active: area.prompt === 4
            sourceComponent: CertificateMismatchDialog {
                session: area.session
                onAnswered: (accept) => area.certificate_answered(accept)
                onCancelled: area.certificate_cancelled()
            }
        }

        Loader {
            objectName: "SaveDialogLayer"
            anchors.fill: parent
            active: area.prompt === 5
            sourceComponent: SaveDraggedFilesDialog {
                session: area.session
                onAnswered: (choose_folder) => area.receive_files_answered(choose_folder)
                onCancelled: area.save_dragged_files_cancelled()
            }
        }

        Loader {
            objectName: "TransfersLayer"
            active: area.session_shown && area.transfer_count > 0 && !area.transfers_dismissed
            sourceComponent: TransfersPanel {
                transfers: area.transfers
                area_width: area.width
                area_height: area.height
                moved: area.transfers_moved
                stored_x: area.transfers_x
                stored_y: area.transfers_y
                onDragged: (x, y) => {
                    area.transfers_x = x
                    area.transfers_y = y
                    area.transfers_moved = true
                }
                onClose_clicked: {
                    area.transfers_dismissed = true
                    area.session_view_area_cleared()
                }
                onCancel_clicked: (transfer_id) => area.transfer_cancel(transfer_id)
                onArea_changed: (x, y, width, height) => area.session_view_area_changed(x, y, width, height)
            }
            // A transfer the user has not seen brings a closed card back.
            Connections {
                target: area.transfers
                function onTransfer_added() { area.transfers_dismissed = false }
            }
        }

        Loader {
            objectName: "ToolbarLayer"
            active: area.session_shown
            sourceComponent: SessionToolbar {
                session: area.session
                displays: area.display_names
                position: area.toolbar_position
                top_offset: area.toolbar_top
                area_width: area.width
                on_windows: area.on_windows
                tab_reachable: !area.prompt_open
                statistics_shown: area.statistics_open
                onEngagedChanged: area.toolbar_engaged = engaged
                onMenu_openChanged: area.toolbar_open = menu_open
                onPosition_dragged: (position) => area.toolbar_position = position
                onStatistics_switched: (on) => area.statistics_open = on
                onRectangle_changed: (x, y, width, height) => area.viewport_changed(x, y, width, height)
                onReserved_combination: area.reserved_combination()
                onCurtain_switched: (on) => area.curtain_switched(on)
                onDisplay_chosen: (index) => area.display_chosen(index)
                onKeyboard_chosen: (index) => area.keyboard_chosen(index)
                onQuality_chosen: (index) => area.quality_chosen(index)
                onView_only_switched: (on) => area.view_only_switched(on)
            }
        }
    }

    Item {
        id: reveal_zone
        objectName: "reveal_zone"
        // The revealed caption lies over the area; the zone grows with it so that the pointer
        // moving onto the caption keeps it shown.
        x: 0
        y: 0
        width: area.width
        height: area.caption_inset === 0 ? Math.max(2, area.caption_overlap) : 0
        HoverHandler { id: reveal_hover }
    }
}
