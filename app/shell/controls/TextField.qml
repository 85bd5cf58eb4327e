import QtQuick
import QtQuick.Layouts
import Velmarquin.Theme

// The single-line text field: a rounded frame around the editing core, a clear button while
// a focused, editable, non-password field holds text, a reveal button while a focused password
// field does, and the accent underline while focused. Return raises `accepted`. A revealed
// password is masked again as soon as the field loses the focus.
Item {
    id: field
    property alias text: core.text
    property alias placeholder_text: core.placeholder_text
    // TextFieldBase.Text, TextFieldBase.Password or TextFieldBase.Number.
    property alias input_type: core.input_type
    property alias read_only: core.read_only
    property alias revealed: core.revealed
    property real font_size: 13
    property real min_height: 32
    // The name assistive technology reads; the field has no label of its own.
    property string accessible_name: ""
    readonly property bool has_focus: core.has_focus
    // 1 disabled, 2 focused, 0 at rest: disabled wins over focus.
    readonly property int visual_state: !enabled ? 1 : has_focus ? 2 : 0
    readonly property bool clear_shown: text !== "" && input_type !== TextFieldBase.Password && enabled
                                        && !read_only && has_focus
    readonly property bool reveal_shown: input_type === TextFieldBase.Password && text !== "" && has_focus
    readonly property color text_color: visual_state === 1 ? (ThemeFonts.dark ? "#5EFFFFFF" : "#5E000000")
                                      : (ThemeFonts.dark ? "#FFFFFF" : "#E6000000")
    // The editing core, for hosts that need its operations.
    readonly property TextFieldBase base: core

    signal edited(string text)
    signal accepted(string text)

    function focus_input() { core.focus_input() }
    function set_selection_offsets(start, end) { core.set_selection_offsets(start, end) }

    implicitWidth: 160
    implicitHeight: Math.max(min_height, core.preferred_height)
    Layout.minimumWidth: 160
    Layout.minimumHeight: implicitHeight

    onHas_focusChanged: if (!has_focus) core.revealed = false

    // What assistive technology reads and sets: the shown text (never a masked password), and a
    // new value from it as one edit of the field.
    FocusScope {
        id: access
        anchors.fill: parent
        property string text: ""
        property bool syncing: false

        function sync() {
            syncing = true
            text = core.display_text
            syncing = false
        }
        Component.onCompleted: sync()
        onTextChanged: {
            if (syncing) return
            if (field.enabled && !field.read_only) core.replace_text(text)
            sync()
        }
        Connections {
            target: core
            function onDisplay_textChanged() { access.sync() }
        }

        Accessible.role: Accessible.EditableText
        Accessible.name: field.accessible_name
        Accessible.description: field.placeholder_text
        Accessible.passwordEdit: core.is_password && !field.revealed
        Accessible.readOnly: field.read_only
        Accessible.editable: !field.read_only

        Rectangle {
            anchors.fill: parent
            radius: 4
            border.width: 1
            border.color: ThemeFonts.control_border
            color: field.visual_state === 1 ? (ThemeFonts.dark ? "#0AFFFFFF" : "#4DF9F9F9")
                 : field.visual_state === 2 ? (ThemeFonts.dark ? "#B31E1E1E" : "#FFFFFF")
                 : (ThemeFonts.dark ? "#0FFFFFFF" : "#B3FFFFFF")
        }
        // The control-border brush's last stop: the bottom line of the frame.
        Rectangle {
            x: 4
            y: field.height - 1
            width: field.width - 8
            height: 1
            color: ThemeFonts.control_border_bottom
        }

        TextFieldBase {
            id: core
            x: 12
            width: Math.max(1, field.width - 24 - (field.clear_shown ? 16 : 0) - (field.reveal_shown ? 16 : 0))
            height: Math.max(field.height, core.preferred_height)
            scroll_margin: 24
            font.pixelSize: field.font_size
            text_color: field.text_color
            placeholder_color: field.visual_state === 1 ? (ThemeFonts.dark ? "#5EFFFFFF" : "#5E000000")
                             : (ThemeFonts.dark ? "#C9FFFFFF" : "#99000000")
            selected_text_color: field.visual_state === 1 ? (ThemeFonts.dark ? "#87FFFFFF" : "#FFFFFF")
                               : (ThemeFonts.dark ? "#000000" : "#FFFFFF")
            selection_color: ThemeFonts.selection_background
            onEdited: (text) => field.edited(text)
            onAccepted: (text) => field.accepted(text)
        }

        Loader {
            active: field.clear_shown
            x: core.x + core.width
            width: 16
            height: field.height
            sourceComponent: TextFieldClearButton {}
        }
        Loader {
            active: field.reveal_shown
            x: core.x + core.width + (field.clear_shown ? 16 : 0)
            width: 16
            height: field.height
            sourceComponent: TextFieldRevealButton {}
        }

        component TextFieldClearButton: TextFieldClearIcon {
            image: "dismiss"
            icon_color: field.text_color
            onClicked: {
                core.clear_text()
                core.focus_input()
            }
        }
        component TextFieldRevealButton: TextFieldRevealIcon {
            id: reveal
            revealed_image: "eye_off"
            hidden_image: "eye"
            icon_color: field.text_color
            onRevealedChanged: core.revealed = revealed
            Binding {
                target: reveal
                property: "revealed"
                value: core.revealed
            }
        }

        Rectangle {
            x: 4
            y: field.height - 2
            width: field.width - 8
            height: 2
            color: field.visual_state === 2 ? ThemeFonts.focus_accent : "transparent"
        }
    }
}
