import QtQuick
import QtQuick.Controls
import Velmarquin.Shell

// The host editor, as far as the window needs it: the header (title, Cancel, Save) and the name,
// host and port fields bound to AppBridge. Saving checks the port is a whole number first and
// says so under the fields when it is not. The remaining sections fill it later.
Item {
    id: editor

    property var form: ({})
    readonly property bool busy: !!(form && form.busy)
    property string save_problem: ""

    implicitHeight: content.implicitHeight + 24

    function bridge_text(name) {
        return typeof AppBridge !== "undefined" && AppBridge[name] !== undefined ? String(AppBridge[name]) : ""
    }
    readonly property bool fields_complete:
        HostForm.fields_complete(bridge_text("editor_name"), bridge_text("editor_host"), bridge_text("editor_port"))

    function save() {
        save_problem = HostForm.save_problem(bridge_text("editor_port"))
        if (save_problem === "")
            AppBridge.host_editor_saved()
    }

    Column {
        id: content
        x: 12
        y: 12
        width: editor.width - 24
        spacing: 8

        Row {
            width: parent.width
            height: 28
            spacing: 6
            Text {
                width: parent.width - cancel.width - saveButton.width - 12
                height: 28
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: ThemeFonts.ui_font
                font.pixelSize: 15
                font.weight: 600
                color: ThemeFonts.text_primary
                text: editor.form && editor.form.title ? editor.form.title : StatusTexts.new_host_title()
            }
            Button {
                id: cancel
                height: 28
                text: qsTr("Cancel")
                enabled: !editor.busy
                onClicked: AppBridge.host_editor_closed()
            }
            Button {
                id: saveButton
                objectName: "save_button"
                height: 28
                text: qsTr("Save")
                highlighted: true
                // The accent look.
                palette.dark: ThemeFonts.accent_fill
                palette.brightText: ThemeFonts.on_accent
                enabled: !editor.busy && editor.fields_complete
                onClicked: editor.save()
            }
        }

        component LabeledField: Row {
            property alias label: caption.text
            default property alias fields: slot.data
            spacing: 8
            Text {
                id: caption
                width: 90
                height: slot.height
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                font.family: ThemeFonts.ui_font
                font.pixelSize: 13
                color: ThemeFonts.section_caption
            }
            Row {
                id: slot
                spacing: 8
            }
        }

        LabeledField {
            label: qsTr("Name")
            TextField {
                objectName: "name_field"
                width: content.width - 98
                text: editor.bridge_text("editor_name")
                onTextEdited: AppBridge.editor_name = text
            }
        }
        LabeledField {
            label: qsTr("Host")
            TextField {
                objectName: "host_field"
                width: content.width - 98 - 78
                text: editor.bridge_text("editor_host")
                onTextEdited: AppBridge.editor_host = text
            }
            TextField {
                objectName: "port_field"
                width: 70
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                text: editor.bridge_text("editor_port")
                onTextEdited: {
                    AppBridge.editor_port = text
                    editor.save_problem = ""
                }
            }
        }

        Text {
            objectName: "port_problem"
            visible: editor.save_problem !== ""
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.family: ThemeFonts.ui_font
            font.pixelSize: 12
            color: ThemeFonts.danger_text
            text: editor.save_problem
        }
    }
}
