import QtQuick
import QtQuick.Controls
import Velmarquin.Shell

// The settings page, as far as the window needs it: its note, its host-file problems and the
// folder button. The switches fill it later.
Item {
    id: page

    property var settings_form: ({})
    property var host_file_problems: []
    property string folder_label: ""

    implicitHeight: content.implicitHeight + 24

    Column {
        id: content
        x: 12
        y: 12
        width: page.width - 24
        spacing: 8

        Text {
            objectName: "settings_note"
            visible: text !== ""
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.family: ThemeFonts.ui_font
            font.pixelSize: 12
            color: ThemeFonts.warning_text
            text: page.settings_form && page.settings_form.note ? page.settings_form.note : ""
        }

        Repeater {
            model: page.host_file_problems
            delegate: Text {
                width: content.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.family: ThemeFonts.ui_font
                font.pixelSize: 12
                color: ThemeFonts.danger_text
                readonly property var problem: Array.isArray(page.host_file_problems) ? modelData : model
                text: StatusTexts.host_file_problem({ file: problem.file, detail: problem.detail, kind: problem.kind })
            }
        }

        Button {
            objectName: "folder_button"
            text: page.folder_label
            onClicked: AppBridge.show_log_folder()
        }
    }
}
