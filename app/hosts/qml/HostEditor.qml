import QtQuick
import QtQuick.Layouts
import Velmarquin.Controls
import Velmarquin.Theme
import Velmarquin.Shell
import Velmarquin.Hosts

// The host editor: the header (title, Cancel, Save), the connection rows bound to AppBridge, the
// options of the chosen protocol, the session switches and, for a saved host, the delete area.
// Parts that do not apply are not created, so they take no room. Saving checks the port is a
// whole number first and says so under the fields when it is not. Switches and choices report at
// once; the texts reach the host when it is saved.
Item {
    id: hostEditor

    // The row of AppBridge.host_editor_forms this editor shows.
    required property var form
    readonly property bool busy: form.busy
    readonly property int protocol: AppBridge.host_protocol
    property string save_problem: ""

    readonly property bool fields_complete:
        HostForm.fields_complete(AppBridge.editor_name, AppBridge.editor_host, AppBridge.editor_port)
    readonly property real content_width: width - 24

    implicitWidth: content.implicitWidth + 24
    implicitHeight: content.height + 24

    function save() {
        save_problem = HostForm.save_problem(AppBridge.editor_port)
        if (save_problem === "")
            AppBridge.host_editor_saved()
    }

    // Return in a field saves once the fields are complete, even while a save runs (the
    // application ignores that one).
    function return_pressed() {
        if (fields_complete)
            save()
    }

    function focus_first_field() { nameField.focus_input() }

    // A child timer dies with the editor, so an editor closed in the turn it opened takes no
    // focus call into a destroyed context (Qt.callLater would).
    Timer {
        interval: 0
        running: true
        onTriggered: hostEditor.focus_first_field()
    }

    Column {
        id: content
        x: 12
        y: 12
        width: hostEditor.content_width
        spacing: 8

        RowLayout {
            width: content.width
            spacing: 6
            Text {
                objectName: "editor_title"
                Layout.fillWidth: true
                Layout.preferredHeight: 28
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font.family: ThemeFonts.ui_font
                font.pixelSize: 15
                font.weight: 600
                color: ThemeFonts.text_primary
                text: hostEditor.form.is_new ? StatusTexts.new_host_title() : hostEditor.form.title
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PushButton {
                objectName: "cancel_button"
                text: qsTr("Cancel")
                enabled: !hostEditor.busy
                onClicked: AppBridge.host_editor_closed()
            }
            PushButton {
                objectName: "save_button"
                text: qsTr("Save")
                primary: true
                enabled: !hostEditor.busy && hostEditor.fields_complete
                onClicked: hostEditor.save()
            }
        }

        Loader {
            objectName: "editor_notice"
            width: content.width
            active: hostEditor.form.notice !== ""
            visible: active
            sourceComponent: Text {
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.family: ThemeFonts.ui_font
                font.pixelSize: 11
                color: ThemeFonts.danger_text
                text: hostEditor.form.notice
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        SectionCaption {
            objectName: "connection_caption"
            width: content.width
            text: qsTr("Connection")
        }

        HostEditorFormRow {
            width: content.width
            label: qsTr("Name")
            HostEditorTextField {
                id: nameField
                objectName: "name_field"
                editor: hostEditor
                bridge_name: "editor_name"
                accessible_name: qsTr("Name")
            }
        }
        HostEditorFormRow {
            width: content.width
            label: qsTr("Protocol")
            HostEditorChoice {
                objectName: "protocol_choice"
                model: ["VNC", "RDP"]
                form_index: hostEditor.protocol
                onPicked: (index) => {
                    AppBridge.host_protocol = index
                    AppBridge.host_protocol_chosen(index)
                }
            }
        }
        HostEditorFormRow {
            objectName: "host_row"
            width: content.width
            label: qsTr("Host")
            HostEditorTextField {
                objectName: "host_field"
                editor: hostEditor
                bridge_name: "editor_host"
                placeholder_text: "studio.local"
                accessible_name: qsTr("Host")
            }
            TextField {
                objectName: "port_field"
                Layout.minimumWidth: 70
                Layout.maximumWidth: 70
                Layout.preferredWidth: 70
                Layout.minimumHeight: 32
                input_type: TextFieldBase.Number
                accessible_name: qsTr("Port")
                text: AppBridge.editor_port
                onEdited: (value) => {
                    AppBridge.editor_port = value
                    hostEditor.save_problem = ""
                }
                onAccepted: hostEditor.return_pressed()
            }
        }

        Text {
            objectName: "port_problem"
            visible: hostEditor.save_problem !== ""
            width: content.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.family: ThemeFonts.ui_font
            font.pixelSize: 12
            color: ThemeFonts.danger_text
            text: hostEditor.save_problem
        }

        HostEditorFormRow {
            width: content.width
            label: qsTr("Account")
            HostEditorTextField {
                objectName: "account_field"
                editor: hostEditor
                bridge_name: "editor_account"
                placeholder_text: qsTr("macOS account")
                accessible_name: qsTr("Account")
            }
        }
        HostEditorFormRow {
            objectName: "password_row"
            width: content.width
            label: qsTr("Password")
            HostEditorTextField {
                objectName: "password_field"
                editor: hostEditor
                bridge_name: "editor_password"
                input_type: TextFieldBase.Password
                placeholder_text: hostEditor.form.password_saved ? "\u2022".repeat(10) : qsTr("Not saved")
                accessible_name: qsTr("Password")
            }
            Loader {
                objectName: "remove_password_place"
                active: hostEditor.form.password_saved
                visible: active
                Layout.preferredWidth: item ? item.min_width : 0
                Layout.preferredHeight: 28
                Layout.alignment: Qt.AlignVCenter
                sourceComponent: PushButton {
                    objectName: "remove_password_button"
                    text: qsTr("Remove")
                    enabled: !hostEditor.busy
                    onClicked: AppBridge.host_editor_edited()
                }
            }
        }

        Loader {
            objectName: "apple_options"
            width: content.width
            active: hostEditor.protocol === 0
            visible: active
            sourceComponent: HostEditorAppleOptions { editor: hostEditor }
        }
        Loader {
            objectName: "rdp_options"
            width: content.width
            active: hostEditor.protocol === 1
            visible: active
            sourceComponent: HostEditorRdpOptions { editor: hostEditor }
        }

        Column {
            objectName: "session_section"
            width: content.width
            topPadding: 4
            spacing: 6
            SectionCaption {
                width: parent.width
                text: qsTr("Session")
            }
            Loader {
                objectName: "view_only_place"
                width: parent.width
                active: hostEditor.protocol === 0
                visible: active
                sourceComponent: HostEditorSwitch {
                    objectName: "view_only_switch"
                    key: "view-only"
                    text: qsTr("Start view only")
                    checked: hostEditor.form.view_only
                }
            }
            HostEditorSwitch {
                objectName: "clipboard_switch"
                key: "clipboard"
                text: qsTr("Clipboard")
                checked: hostEditor.form.sync_clipboard
            }
            HostEditorSwitch {
                objectName: "reconnect_switch"
                key: "reconnect"
                text: qsTr("Reconnect automatically")
                checked: hostEditor.form.auto_reconnect
            }
        }

        Loader {
            objectName: "delete_area"
            width: content.width
            active: !hostEditor.form.is_new
            visible: active
            sourceComponent: HostEditorDeleteArea { form: hostEditor.form }
        }
    }
}
