import QtQuick
import Velmarquin.Hosts

// The settings page inside the detail card, fed from AppBridge.
SettingsPage {
    property real window_width: 0
    property bool is_macos: false

    x: 0
    width: Math.min(window_width - 40, 540)
    settings_form: AppBridge.settings_form
    host_file_problems: AppBridge.host_file_problems
    folder_label: is_macos ? qsTr("Reveal in Finder") : qsTr("Show folder")
}
