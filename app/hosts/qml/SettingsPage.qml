import QtQuick
import QtQuick.Layouts
import Velmarquin.Controls
import Velmarquin.Theme
import Velmarquin.Shell
import Velmarquin.Hosts

// The settings page: the header with Done, the note of a failed save, the "General" switches with
// the log folder button, the running version with the update check, and one row per host file
// that could not be loaded. The switches show what the application reports and hand each flip to
// it at once; the page stores nothing.
Item {
    id: page

    property var settings: null
    property HostFileProblemModel host_file_problems: null
    property string log_folder_label: ""

    implicitHeight: content.implicitHeight + 24

    function flag(name) {
        return !!page.settings && page.settings[name]
    }

    Column {
        id: content
        x: 12
        y: 12
        width: page.width - 24
        spacing: 8

        RowLayout {
            objectName: "settings_header"
            width: content.width
            height: Math.max(title.implicitHeight, 28)
            spacing: 0
            Text {
                id: title
                objectName: "settings_title"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: ThemeFonts.ui_font
                font.pixelSize: 15
                font.weight: ThemeFonts.weight_semibold
                color: ThemeFonts.text_primary
                text: qsTr("Settings")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            PushButton {
                objectName: "settings_done"
                text: qsTr("Done")
                onClicked: AppBridge.settings_closed()
            }
        }

        Loader {
            objectName: "settings_note"
            active: page.settings ? page.settings.note !== "" : false
            visible: active
            width: content.width
            sourceComponent: Text {
                width: content.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.family: ThemeFonts.ui_font
                font.pixelSize: 11
                color: ThemeFonts.danger_text
                text: page.settings ? page.settings.note : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        SectionCaption {
            objectName: "settings_general_caption"
            width: content.width
            text: qsTr("General")
        }

        ToggleSwitch {
            objectName: "discovery_switch"
            width: content.width
            text: qsTr("Browse the local network for Macs and Windows PCs")
            checked: page.flag("discovery_enabled")
            onToggled: AppBridge.discovery_switched(checked)
        }
        ToggleSwitch {
            objectName: "rdp_port_check_switch"
            width: content.width
            enabled: page.flag("discovery_enabled")
            text: qsTr("List a Windows PC only when Remote Desktop answers")
            checked: page.flag("check_rdp_port")
            onToggled: AppBridge.rdp_port_check_switched(checked)
        }

        RowLayout {
            objectName: "settings_logging_row"
            width: content.width
            spacing: 8
            ToggleSwitch {
                objectName: "verbose_logging_switch"
                Layout.fillWidth: true
                text: qsTr("Verbose logging")
                checked: page.flag("verbose_logging")
                onToggled: AppBridge.verbose_logging_switched(checked)
            }
            PushButton {
                objectName: "folder_button"
                compact: true
                text: page.log_folder_label
                onClicked: AppBridge.show_log_folder()
            }
        }

        ToggleSwitch {
            objectName: "force_h264_switch"
            width: content.width
            text: qsTr("Use H.264 for High Performance video")
            checked: page.flag("force_h264")
            onToggled: AppBridge.force_h264_switched(checked)
        }

        SectionCaption {
            objectName: "settings_updates_caption"
            width: content.width
            height: 28
            verticalAlignment: Text.AlignBottom
            text: qsTr("Updates")
        }

        RowLayout {
            objectName: "settings_version_row"
            width: content.width
            height: 20
            spacing: 8
            Text {
                objectName: "settings_version"
                Layout.fillWidth: true
                Layout.preferredHeight: 20
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: ThemeFonts.ui_font
                font.pixelSize: 12
                color: ThemeFonts.text_primary
                text: qsTr("Version %1").arg(UpdateTexts.running_version)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Loader {
                objectName: "settings_check_for_updates"
                active: UpdateTexts.checks_enabled
                visible: active
                Layout.preferredWidth: item ? item.implicitWidth : 0
                Layout.preferredHeight: 20
                sourceComponent: PushButton {
                    objectName: "check_updates_button"
                    compact: true
                    text: qsTr("Check for Updates…")
                    onClicked: UpdateTexts.check_for_updates()
                }
            }
        }

        Repeater {
            objectName: "settings_problem_rows"
            model: page.host_file_problems
            delegate: Text {
                required property int index
                required property string file
                required property string detail
                required property int kind
                objectName: "settings_problem_row"
                width: content.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.family: ThemeFonts.ui_font
                font.pixelSize: 11
                color: ThemeFonts.warning_text
                text: StatusTexts.host_file_problem({ file: file, detail: detail, kind: kind })
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
