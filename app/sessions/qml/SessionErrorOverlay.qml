import QtQuick
import Velmarquin.Sessions
import Velmarquin.Controls
import Velmarquin.Theme
import Velmarquin.Shell

// What the shown session's failure says: its title, the sentence of its cause, the raw text of
// the error, and Close and Reconnect. Escape does nothing here: closing a tab takes a click.
SessionPanelCard {
    id: overlay

    property SessionViewState session: SessionTabs.empty_view
    readonly property int error_title: session.prompt_state.error_title
    readonly property int error_cause: session.prompt_state.error_cause
    readonly property string error_message: session.prompt_state.error_message
    readonly property string error_detail: session.prompt_state.error_detail
    readonly property bool reconnecting: session.prompt_state.reconnecting

    signal close_requested()
    signal reconnect_requested()

    title: StatusTexts.session_error_title(error_title)

    Loader {
        objectName: "detail_line"
        active: overlay.error_cause !== 0
        visible: active
        width: parent ? parent.width : 0
        sourceComponent: DialogBodyText {
            text: StatusTexts.session_error_detail(overlay.error_cause, overlay.error_message)
        }
    }

    Loader {
        objectName: "raw_line"
        active: overlay.error_detail !== ""
        visible: active
        width: parent ? parent.width : 0
        sourceComponent: Text {
            font.family: ThemeFonts.mono_font
            font.pixelSize: 11
            color: ThemeFonts.section_caption
            // A server's reason need not have spaces.
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            textFormat: Text.PlainText
            text: overlay.error_detail
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    buttons: [
        PushButton {
            objectName: "close_button"
            text: qsTr("Close")
            onClicked: overlay.close_requested()
        },
        PushButton {
            objectName: "reconnect_button"
            text: qsTr("Reconnect")
            primary: true
            enabled: !overlay.reconnecting
            onClicked: overlay.reconnect_requested()
        }
    ]
}
