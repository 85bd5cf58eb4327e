import QtQuick
import QtQuick.Controls
import Velmarquin.Hosts
import Velmarquin.Shell
import Velmarquin.Shell

// The settings page: the four switches, the note of a failed save, the host-file problems, the
// log folder button and the update check. The switches show what the application reports and
// report each flip at once.
Item {
    id: page

    property var settings_form: null
    property var host_file_problems: null
    property string folder_label: ""

    implicitHeight: content.implicitHeight + 24

    function flag(name) {
        return !!page.settings_form && page.settings_form[name]
    }

    Column {
        id: content
        x: 12
        y: 12
        width: page.width - 24
        spacing: 8

        Row {
            width: parent.width
            height: 28
            Text {
                width: parent.width - done.width
                height: 28
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                font.family: ThemeFonts.ui_font
                font.pixelSize: 15
                font.weight: 600
                color: ThemeFonts.text_primary
                text: qsTr("Settings")
            }
            Button {
                id: done
                objectName: "settings_done"
                height: 28
                text: qsTr("Done")
                onClicked: AppBridge.settings_closed()
            }
        }

        Text {
            objectName: "settings_note"
            visible: text !== ""
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.family: ThemeFonts.ui_font
            font.pixelSize: 12
            color: ThemeFonts.warning_text
            text: page.settings_form ? page.settings_form.note : ""
        }

        component SettingSwitch: Switch {
            property string flag_name
            width: content.width
            checked: page.flag(flag_name)
            font.family: ThemeFonts.ui_font
            font.pixelSize: 13
        }

        SettingSwitch {
            objectName: "discovery_switch"
            text: qsTr("Browse the local network for Macs and Windows PCs")
            flag_name: "discovery_enabled"
            onToggled: AppBridge.discovery_switched(checked)
        }
        SettingSwitch {
            objectName: "rdp_port_check_switch"
            text: qsTr("List a Windows PC only when Remote Desktop answers")
            flag_name: "check_rdp_port"
            onToggled: AppBridge.rdp_port_check_switched(checked)
        }
        SettingSwitch {
            objectName: "force_h264_switch"
            text: qsTr("Use H.264 for High Performance video")
            flag_name: "force_h264"
            onToggled: AppBridge.force_h264_switched(checked)
        }
        SettingSwitch {
            objectName: "verbose_logging_switch"
            text: qsTr("Verbose logging")
            flag_name: "verbose_logging"
            onToggled: AppBridge.verbose_logging_switched(checked)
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
                required property string file
                required property string detail
                required property int kind
                text: StatusTexts.host_file_problem({ file: file, detail: detail, kind: kind })
            }
        }

        Row {
            spacing: 8
            Button {
                objectName: "folder_button"
                text: page.folder_label
                onClicked: AppBridge.show_log_folder()
            }
            Button {
                objectName: "check_updates_button"
                visible: UpdateTexts.checks_enabled
                text: qsTr("Check for Updates…")
                onClicked: UpdateTexts.check_for_updates()
            }
        }
    }
}
