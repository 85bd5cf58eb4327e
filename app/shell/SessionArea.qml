import QtQuick
import Velmarquin.Shell

// The area below the caption, as far as the window needs it: its inputs, its outputs and its
// callbacks. The session picture, toolbar, prompts and transfers fill it later. While the caption
// is hidden, the pointer at the area's top edge asks for it back.
Item {
    id: area

    property var display_names: []
    property bool has_active_tab: false
    property var picture: null
    property var pointer_rect: ({})
    property var pointer_image: null
    property var session_view: ({})
    property var active_tab_row: ({})
    property TransferRowModel transfers: null
    // The transfers card's closing and dragged place, kept here so that they outlive the card.
    property bool transfers_dismissed: false
    property bool transfers_moved: false
    property real transfers_x: 0
    property real transfers_y: 0
    property real caption_overlap: 0
    property real caption_inset: 34
    property bool custom_title_bar: false
    property var session_statistics: ({})
    property bool native_video: false
    property bool statistics_visible: false

    // The prompt the shown session waits on: 1 sign-in, 2 console choice, 3 error, 4 certificate,
    // 5 save dragged files; while one of those shows, the picture takes no input.
    readonly property int prompt: has_active_tab && session_view && session_view.prompt !== undefined ? session_view.prompt : 0
    readonly property bool prompt_open: prompt >= 1 && prompt <= 5
    readonly property bool reveal_caption: reveal_hover.hovered

    signal session_choice_answered(string key)
    signal certificate_answered(bool accepted)
    signal session_choice_cancelled()
    signal sign_in_cancelled()
    signal save_dragged_files_cancelled()
    signal transfer_cancel(int index)
    signal certificate_cancelled()
    signal close_requested()
    signal reconnect_requested()
    signal view_resized()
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

    // In the bottom-right corner of the picture's visible part, growing to the left and upwards.
    Loader {
        id: statistics_layer
        objectName: "StatisticsLayer"
        // Over the session picture, which the window puts into the area as its last child.
        z: 1
        readonly property var view: area.session_view || ({})
        readonly property real picture_right: (view.picture_x || 0) + (view.picture_width || 0)
        readonly property real picture_bottom: (view.picture_y || 0) + (view.picture_height || 0)
        active: area.has_active_tab && view.live === true && area.statistics_visible
                && area.session_statistics && (area.session_statistics.kind || 0) !== 0
        x: item ? (isNaN(area.width) ? picture_right : Math.min(picture_right, area.width)) - item.width - 12 : 0
        y: item ? (isNaN(area.height) ? picture_bottom : Math.min(picture_bottom, area.height)) - item.height - 12 : 0
        sourceComponent: StatisticsPanel {
            statistics: area.session_statistics
            native_video: area.native_video
        }
    }

    Loader {
        objectName: "SignInDialogLayer"
        z: 2
        anchors.fill: parent
        active: area.prompt === 1
        sourceComponent: SignInDialog {
            session: area.session_view
            onAnswered: (method, account, password, save) => area.sign_in_answered(method, account, password, save)
            onCancelled: area.sign_in_cancelled()
        }
    }

    Loader {
        objectName: "JoinSessionDialogLayer"
        z: 2
        anchors.fill: parent
        active: area.prompt === 2
        sourceComponent: JoinSessionDialog {
            session: area.session_view
            onAnswered: (key) => area.session_choice_answered(key)
            onCancelled: area.session_choice_cancelled()
        }
    }

    Loader {
        objectName: "SessionErrorLayer"
        z: 2
        anchors.fill: parent
        active: area.prompt === 3
        sourceComponent: SessionErrorOverlay {
            session: area.session_view
            onClose_requested: area.close_requested()
            onReconnect_requested: area.reconnect_requested()
        }
    }

    Loader {
        objectName: "CertificateDialogLayer"
        z: 2
        anchors.fill: parent
        active: area.prompt === 4
        sourceComponent: CertificateMismatchDialog {
            session: area.session_view
            onAnswered: (accept) => area.certificate_answered(accept)
            onCancelled: area.certificate_cancelled()
        }
    }

    Loader {
        objectName: "SaveDialogLayer"
        z: 2
        anchors.fill: parent
        active: area.prompt === 5
        sourceComponent: SaveDraggedFilesDialog {
            session: area.session_view
            onAnswered: (choose_folder) => area.receive_files_answered(choose_folder)
            onCancelled: area.save_dragged_files_cancelled()
        }
    }

    Loader {
        objectName: "TransfersLayer"
        z: 3
        active: area.has_active_tab && area.transfers !== null && area.transfers.count > 0 && !area.transfers_dismissed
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
