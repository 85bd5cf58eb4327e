import QtQuick
import Velmarquin.Sessions
import Velmarquin.Controls
import Velmarquin.Shell

// The host dragged files out of its screen: what is being saved, from which host, and where to
// put it. "Choose folder…" is the primary button until a folder used before is offered, which
// then comes last as "Save to “…”".
SessionPanelCard {
    id: dialog

    property SessionViewState session: SessionTabs.empty_view
    readonly property int item_count: session.prompt_state.save_item_count
    readonly property string item_name: session.prompt_state.save_item_name
    readonly property string host_name: session.prompt_state.host_name
    readonly property string folder_name: session.prompt_state.save_folder_name

    signal answered(bool choose_folder)
    signal cancelled()

    title: item_count === 1 ? qsTr("Save “%1”").arg(item_name) : qsTr("Save %1 items").arg(item_count)

    DialogBodyText {
        objectName: "message"
        width: parent.width
        text: qsTr("Dragged out of %1. Choose where to save.").arg(dialog.host_name)
    }

    buttons: [
        PushButton {
            objectName: "cancel_button"
            text: qsTr("Cancel")
            onClicked: dialog.cancelled()
        },
        PushButton {
            objectName: "choose_folder_button"
            text: qsTr("Choose folder…")
            primary: dialog.folder_name === ""
            onClicked: dialog.answered(true)
        },
        Loader {
            objectName: "SaveToFolderButton"
            active: dialog.folder_name !== ""
            visible: active
            sourceComponent: PushButton {
                objectName: "save_to_folder_button"
                text: qsTr("Save to “%1”").arg(dialog.folder_name)
                primary: true
                onClicked: dialog.answered(false)
            }
        }
    ]
}
