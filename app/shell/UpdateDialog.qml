import QtQuick
import QtQuick.Controls
import Velmarquin.Shell

// The update dialog: the status line of UpdateTexts, the release notes, the download progress, a
// failure's detail, and the buttons that fit the state: Later or Close, and Update and Relaunch
// while a release is on offer. Open sessions are said to close before the update installs.
Item {
    id: dialog

    property bool sessions_open: false
    readonly property int state_code: UpdateTexts.state
    readonly property bool busy: state_code === 4 || state_code === 5

    implicitHeight: content.y + content.implicitHeight + 24

    Text {
        id: status
        objectName: "update_status"
        x: 24
        y: 24
        width: dialog.width - 48
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.family: ThemeFonts.ui_font
        font.pixelSize: 14
        font.weight: 600
        color: ThemeFonts.text_primary
        text: UpdateTexts.status_text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Column {
        id: content
        x: 24
        y: status.y + status.height + 10
        width: dialog.width - 48
        spacing: 10

        Text {
            objectName: "update_notes"
            visible: dialog.state_code === 3 && text !== ""
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ThemeFonts.text_primary
            text: UpdateTexts.notes
        }

        ProgressBar {
            objectName: "update_progress"
            visible: dialog.state_code === 4
            width: parent.width
            from: 0
            to: 100
            indeterminate: UpdateTexts.progress < 0
            value: UpdateTexts.progress >= 0 ? UpdateTexts.progress : 0
        }

        Text {
            objectName: "update_failure_detail"
            visible: dialog.state_code === 6 && text !== ""
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ThemeFonts.danger_text
            text: UpdateTexts.failure_detail
        }

        Text {
            objectName: "update_sessions_note"
            visible: dialog.state_code === 3 && dialog.sessions_open
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ThemeFonts.warning_text
            text: qsTr("Open sessions are closed before the update is installed.")
        }

        Row {
            spacing: 8
            Button {
                objectName: "update_later"
                visible: !dialog.busy
                text: dialog.state_code === 3 ? qsTr("Later") : qsTr("Close")
                onClicked: UpdateTexts.update_dialog_dismissed()
            }
            Button {
                objectName: "update_relaunch"
                visible: dialog.state_code === 3
                text: qsTr("Update and Relaunch")
                highlighted: true
                onClicked: UpdateTexts.update_download()
            }
        }
    }
}
