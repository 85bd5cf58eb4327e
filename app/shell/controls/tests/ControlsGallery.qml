import QtQuick
import QtQuick.Window
import Velmarquin.Controls

// One of each control, for what assistive technology sees of them.
Window {
    id: gallery
    width: 640
    height: 480
    visible: true

    property int clicks: 0
    property int edits: 0
    property string last_edit: ""
    property bool logging: false
    property int toggles: 0

    Column {
        spacing: 4
        PushButton { text: "Save"; primary: true; onClicked: gallery.clicks++ }
        TextField {
            objectName: "name_field"
            accessible_name: "Name"
            placeholder_text: "Host name"
            text: "alpha"
            onEdited: (text) => { gallery.edits++; gallery.last_edit = text }
        }
        TextField {
            objectName: "password_field"
            accessible_name: "Password"
            input_type: TextFieldBase.Password
            placeholder_text: "Password"
            text: "hunter2"
        }
        TextField {
            objectName: "search_field"
            accessible_name: "Search"
            placeholder_text: "Search or IP"
        }
        ToggleSwitch {
            text: "Verbose logging"
            checked: gallery.logging
            onToggled: { gallery.toggles++; gallery.logging = checked }
        }
        ToggleSwitch {
            text: "Refused"
            checked: false
            onToggled: gallery.toggles++
        }
        ChoiceBox {
            width: 160
            model: ["Automatic", "Always", "Never"]
            currentIndex: 1
        }
        ToolbarMenuButton {
            objectName: "quality_menu"
            width: 160
            title: "Quality"
            entries: ["B&W", "Gray", "Adaptive"]
            current_index: 1
        }
        ToolbarButton { width: 60; text: "Pin" }
        ToolbarButton { width: 60; text: "Fit"; icon: "plus" }
        IconButton { glyph: "\u00D7" }
        IconButton { icon: "gear" }
        SidebarFilterTab { text: "Saved"; selected: true }
        SectionCaption { text: "Connection" }
    }
}
