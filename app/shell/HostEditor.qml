import QtQuick
import QtQuick.Controls
import Velmarquin.Hosts
import Velmarquin.Shell

// The host editor: the header (title, Cancel, Save), the connection fields bound to AppBridge, the
// password, the session options, the remembered certificate and the two-step delete. Saving checks
// the port is a whole number first and says so under the fields when it is not. Switches and
// choices report at once; the texts reach the host when it is saved.
Item {
    id: editor

    // The row of AppBridge.host_editor_forms this editor shows.
    required property var form
    readonly property bool busy: form.busy
    readonly property bool is_new: form.is_new
    readonly property bool rdp: AppBridge.host_protocol === 1
    property string save_problem: ""

    implicitHeight: content.implicitHeight + 24

    readonly property bool fields_complete:
        HostForm.fields_complete(AppBridge.editor_name, AppBridge.editor_host, AppBridge.editor_port)

    function save() {
        save_problem = HostForm.save_problem(AppBridge.editor_port)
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
                text: editor.form.title ? editor.form.title : StatusTexts.new_host_title()
            }
            Button {
                id: cancel
                objectName: "cancel_button"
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

        Text {
            objectName: "editor_notice"
            visible: text !== ""
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.family: ThemeFonts.ui_font
            font.pixelSize: 12
            color: ThemeFonts.danger_text
            text: editor.form.notice
        }

        component LabeledField: Row {
            property alias label: caption.text
            default property alias fields: slot.data
            spacing: 8
            Text {
                id: caption
                width: 108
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

        // A text field bound both ways to one AppBridge text.
        component BridgeField: TextField {
            property string bridge_name
            text: AppBridge[bridge_name]
            onTextEdited: AppBridge[bridge_name] = text
        }

        component OptionSwitch: Switch {
            property string key
            property string role
            checked: editor.form[role]
            enabled: !editor.busy
            onToggled: AppBridge.host_option_switched(key, checked)
        }

        // Width × height of a fixed resolution, bound both ways to two AppBridge texts.
        component SizeRow: LabeledField {
            property string width_name
            property string height_name
            property string width_hint
            property string height_hint
            label: qsTr("Size")
            BridgeField {
                width: 80
                bridge_name: width_name
                placeholderText: width_hint
                inputMethodHints: Qt.ImhDigitsOnly
            }
            Text {
                height: 30
                verticalAlignment: Text.AlignVCenter
                color: ThemeFonts.section_caption
                text: "\u00d7"
            }
            BridgeField {
                width: 80
                bridge_name: height_name
                placeholderText: height_hint
                inputMethodHints: Qt.ImhDigitsOnly
            }
        }

        component OptionChoice: LabeledField {
            property string key
            property string role
            property alias choices: box.model
            ComboBox {
                id: box
                width: content.width - 116
                currentIndex: editor.form[role]
                enabled: !editor.busy
                onActivated: (index) => AppBridge.host_option_chosen(key, index)
            }
        }

        LabeledField {
            label: qsTr("Name")
            BridgeField {
                objectName: "name_field"
                width: content.width - 116
                bridge_name: "editor_name"
            }
        }
        LabeledField {
            label: qsTr("Protocol")
            ComboBox {
                objectName: "protocol_choice"
                width: content.width - 116
                model: ["VNC", "RDP"]
                currentIndex: editor.rdp ? 1 : 0
                onActivated: (index) => {
                    AppBridge.host_protocol = index
                    AppBridge.host_protocol_chosen(index)
                }
            }
        }
        LabeledField {
            label: qsTr("Host")
            BridgeField {
                objectName: "host_field"
                width: content.width - 116 - 78
                bridge_name: "editor_host"
            }
            TextField {
                objectName: "port_field"
                width: 70
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                text: AppBridge.editor_port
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

        LabeledField {
            label: qsTr("Account")
            BridgeField {
                objectName: "account_field"
                width: content.width - 116
                bridge_name: "editor_account"
            }
        }
        LabeledField {
            id: passwordRow
            label: qsTr("Password")
            readonly property bool saved: editor.form.password_saved
            TextField {
                objectName: "password_field"
                width: content.width - 116 - (remove.visible ? remove.width + 8 : 0)
                echoMode: TextInput.Password
                placeholderText: passwordRow.saved ? "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022" : qsTr("Not saved")
                text: AppBridge.editor_password
                onTextEdited: AppBridge.editor_password = text
            }
            Button {
                id: remove
                objectName: "remove_password_button"
                visible: passwordRow.saved
                text: qsTr("Remove")
                enabled: !editor.busy
                onClicked: AppBridge.host_editor_edited()
            }
        }

        Column {
            width: parent.width
            spacing: 4
            visible: !editor.rdp
            OptionChoice {
                label: qsTr("Session")
                key: "session"
                role: "apple_session"
                choices: [qsTr("Ask every time"), qsTr("New virtual display"), qsTr("Share the console, asking first"),
                          qsTr("Take the console without asking")]
            }
            OptionChoice {
                id: appleResolution
                label: qsTr("Resolution")
                key: "apple-resolution"
                role: "apple_resolution"
                choices: [qsTr("Autofit, follows the window"), qsTr("Window, the size at connect"), qsTr("Fixed size")]
            }
            SizeRow {
                visible: editor.form.apple_resolution === 2
                width_name: "host_apple_width"
                height_name: "host_apple_height"
                width_hint: "2560"
                height_hint: "1600"
            }
            OptionSwitch {
                objectName: "high_performance_switch"
                text: qsTr("High performance")
                key: "high-performance"
                role: "high_performance"
            }
            OptionSwitch {
                objectName: "shared_switch"
                text: qsTr("Keep other viewers connected")
                key: "shared"
                role: "keep_other_viewers"
            }
        }

        Column {
            width: parent.width
            spacing: 4
            visible: editor.rdp
            OptionChoice {
                label: qsTr("Resolution")
                key: "resolution"
                role: "rdp_resolution"
                choices: [qsTr("Autofit, follows the window"), qsTr("Window, the size at connect"), qsTr("Fixed size")]
            }
            SizeRow {
                visible: editor.form.rdp_resolution === 2
                width_name: "host_rdp_width"
                height_name: "host_rdp_height"
                width_hint: "1280"
                height_hint: "800"
            }
            OptionChoice {
                label: qsTr("Scale")
                key: "scale"
                role: "rdp_scale"
                choices: [qsTr("Automatic, the display's"), "100 %", "125 %", "150 %", "175 %", "200 %", "250 %", "300 %"]
            }
            OptionChoice {
                label: qsTr("Colours")
                key: "colors"
                role: "rdp_colors"
                choices: [qsTr("32 bits"), qsTr("24 bits"), qsTr("16 bits"), qsTr("15 bits")]
            }
            OptionSwitch {
                text: qsTr("Desktop background")
                key: "wallpaper"
                role: "wallpaper"
            }
            OptionSwitch {
                text: qsTr("Font smoothing")
                key: "font-smoothing"
                role: "font_smoothing"
            }
            OptionSwitch {
                text: qsTr("Visual styles")
                key: "visual-styles"
                role: "visual_styles"
            }
            OptionSwitch {
                text: qsTr("Desktop composition")
                key: "composition"
                role: "composition"
            }
            OptionSwitch {
                text: qsTr("Window contents while dragging")
                key: "window-drag"
                role: "window_drag"
            }
            OptionSwitch {
                text: qsTr("Menu and window animation")
                key: "animations"
                role: "animations"
            }
            LabeledField {
                label: qsTr("Start")
                BridgeField {
                    objectName: "program_field"
                    width: content.width - 116
                    placeholderText: qsTr("The desktop")
                    bridge_name: "host_rdp_program"
                }
            }
            LabeledField {
                label: qsTr("Folder")
                BridgeField {
                    objectName: "folder_field"
                    width: content.width - 116
                    bridge_name: "host_rdp_folder"
                }
            }
            OptionChoice {
                label: qsTr("Play")
                key: "sound"
                role: "rdp_sound"
                choices: [qsTr("On this computer"), qsTr("Off")]
            }
        }

        OptionSwitch {
            objectName: "view_only_switch"
            text: qsTr("Start view only")
            key: "view-only"
            role: "view_only"
        }
        OptionSwitch {
            objectName: "clipboard_switch"
            text: qsTr("Share the clipboard")
            key: "clipboard"
            role: "sync_clipboard"
        }
        OptionSwitch {
            objectName: "reconnect_switch"
            text: qsTr("Reconnect automatically")
            key: "reconnect"
            role: "auto_reconnect"
        }

        LabeledField {
            visible: editor.form.remembered_certificate !== ""
            label: qsTr("Certificate")
            Text {
                width: content.width - 116 - forget.width - 8
                height: forget.height
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WrapAnywhere
                textFormat: Text.PlainText
                font.family: ThemeFonts.mono_font
                font.pixelSize: 11
                color: ThemeFonts.text_primary
                text: editor.form.remembered_certificate
            }
            Button {
                id: forget
                text: qsTr("Forget")
                enabled: !editor.busy
                onClicked: AppBridge.host_certificate_forget()
            }
        }

        // The delete button, then its confirmation in its place.
        Button {
            objectName: "delete_button"
            visible: !editor.is_new && !editor.form.confirming_delete
            text: qsTr("Delete")
            palette.buttonText: ThemeFonts.danger_text
            enabled: !editor.busy
            onClicked: AppBridge.host_delete_asked()
        }
        Column {
            objectName: "delete_confirmation"
            visible: editor.form.confirming_delete
            width: parent.width
            spacing: 6
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ThemeFonts.text_primary
                text: qsTr("Delete %1? The host file and its saved password are removed. Sessions stay open.")
                      .arg(editor.form.title ? editor.form.title : AppBridge.editor_name)
            }
            Row {
                spacing: 6
                Button {
                    text: qsTr("Cancel")
                    onClicked: AppBridge.host_delete_dismissed()
                }
                Button {
                    objectName: "confirm_delete_button"
                    text: qsTr("Delete")
                    palette.buttonText: ThemeFonts.danger_text
                    enabled: !editor.busy
                    onClicked: AppBridge.host_delete_confirmed()
                }
            }
        }
    }
}
